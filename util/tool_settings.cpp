#include "util/tool_settings.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "util/encoding.h"
#include "util/folders.h"

#include <cstdio>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

namespace util {
namespace {

constexpr wchar_t kSection[] = L"Settings";

// One setting: its name (the key in the file, and QUPDATE_<NAME> in the
// environment), whether it is a secret, and where its text goes. `assign`
// answers false when the text is no value of the setting, which then keeps
// what it had.
struct Field {
    const char* name;
    bool secret;
    std::function<bool(ToolSettings&, const std::wstring&)> assign;
    // The number a port setting fills; null for texts.
    int32_t ToolSettings::*port_member = nullptr;
    // The switch a 0-or-1 setting sets; null for the others.
    bool ToolSettings::*flag_member = nullptr;
};

// A value that was not taken: where it came from, for the line that says so.
struct Rejected {
    const Field* field;
    std::string shown;  // "key=value in <file>" or "NAME=value in the environment"
};

template <class String>
String narrow(const std::wstring& value);

template <>
GbkString narrow<GbkString>(const std::wstring& value)
{
    return wide_to_gbk(value);
}

template <>
Utf8String narrow<Utf8String>(const std::wstring& value)
{
    return wide_to_utf8(value);
}

template <>
std::string narrow<std::string>(const std::wstring& value)
{
    Utf8String utf8 = wide_to_utf8(value);
    return std::string(utf8.data(), utf8.size());
}

template <>
std::wstring narrow<std::wstring>(const std::wstring& value)
{
    return value;
}

template <class String>
Field text(const char* name, String ToolSettings::*member, bool secret = false)
{
    return {name, secret, [member](ToolSettings& s, const std::wstring& v) {
                s.*member = narrow<String>(v);
                return true;
            }};
}

// Decimal digits only, 1 to 65535: no sign, no blanks, nothing after. An
// empty value is no value: the setting is not given.
Field port(const char* name, int32_t ToolSettings::*member)
{
    return {name, false, [member](ToolSettings& s, const std::wstring& v) {
                if (v.empty())
                    return true;
                if (v.size() > 5 || v.find_first_not_of(L"0123456789") != std::wstring::npos)
                    return false;
                const long value = std::wcstol(v.c_str(), nullptr, 10);
                if (value < 1 || value > 65535)
                    return false;
                s.*member = static_cast<int32_t>(value);
                return true;
            },
            member};
}

// "0" or "1" (an empty value: not given).
Field flag(const char* name, bool ToolSettings::*member)
{
    return {name, false, [member](ToolSettings& s, const std::wstring& v) {
                if (v.empty())
                    return true;
                if (v != L"0" && v != L"1")
                    return false;
                s.*member = v == L"1";
                return true;
            },
            nullptr, member};
}

const std::vector<Field>& fields()
{
    static const std::vector<Field> all = {
        text("installer_base_url", &ToolSettings::installer_base_url),
        text("relay_server_host", &ToolSettings::relay_server_host),
        port("relay_server_port", &ToolSettings::relay_server_port),
        text("relay_server_user", &ToolSettings::relay_server_user),
        text("relay_server_password", &ToolSettings::relay_server_password, true),
        port("relay_server_kcp_port", &ToolSettings::relay_server_kcp_port),
        text("relay_kcp_key", &ToolSettings::relay_kcp_key, true),
        flag("relay_server_tls", &ToolSettings::relay_server_tls),
        port("relay_server_tls_port", &ToolSettings::relay_server_tls_port),
        text("relay_server_pin_sha256", &ToolSettings::relay_server_pin_sha256),
        text("kcptun_client", &ToolSettings::kcptun_client),
        text("green_channel_address", &ToolSettings::green_channel_address),
        text("green_channel_user", &ToolSettings::green_channel_user),
        text("green_channel_password", &ToolSettings::green_channel_password, true),
        text("enhanced_channel_address", &ToolSettings::enhanced_channel_address),
        text("enhanced_channel_user", &ToolSettings::enhanced_channel_user),
        text("enhanced_channel_password", &ToolSettings::enhanced_channel_password, true),
        text("proxy_test_url", &ToolSettings::proxy_test_url),
        text("mail_server", &ToolSettings::mail_server),
        port("mail_port", &ToolSettings::mail_port),
        text("mail_user", &ToolSettings::mail_user),
        text("mail_password", &ToolSettings::mail_password, true),
        text("mail_from", &ToolSettings::mail_from),
        text("mail_to", &ToolSettings::mail_to),
        text("trusted_ca_file", &ToolSettings::trusted_ca_file),
        text("trusted_ca_path", &ToolSettings::trusted_ca_path),
        text("accepted_publisher", &ToolSettings::accepted_publisher),
    };
    return all;
}

std::string environment_name(const char* field)
{
    std::string name = "QUPDATE_";
    for (const char* c = field; *c; ++c)
        name += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    return name;
}

bool readable_by_others(const std::wstring& path)
{
    std::optional<unsigned> bits = platform::permission_bits(path);
    return bits && (*bits & 0077) != 0;
}

bool holds_secret(const platform::IniDocument& doc)
{
    for (const Field& f : fields()) {
        if (f.secret && doc.get(kSection, gbk_to_wide(GbkString(f.name))))
            return true;
    }
    return false;
}

// What a line shows of a rejected value: enough to find it, never a
// secret, no control characters.
std::string shown_value(const std::wstring& value)
{
    constexpr std::size_t kShown = 40;
    Utf8String utf8 = wide_to_utf8(value.substr(0, kShown));
    std::string out;
    for (char c : std::string_view(utf8.data(), utf8.size()))
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c;
    return value.size() > kShown ? out + "..." : out;
}

void assign(ToolSettings& settings, const Field& field, const std::wstring& value, const std::string& key,
            const std::string& where, std::vector<Rejected>& rejected)
{
    if (!field.assign(settings, value))
        rejected.push_back({&field, key + "=" + (field.secret ? "(hidden)" : shown_value(value)) + " in " + where});
}

// The file's values, or none at all when the file gives its secrets away.
void apply_file(ToolSettings& settings, const std::wstring& path, std::vector<Rejected>& rejected)
{
    platform::IniDocument doc = platform::IniDocument::load(path);
    if (holds_secret(doc) && readable_by_others(path)) {
        Utf8String shown = wide_to_utf8(path);
        std::fprintf(stderr,
                     "QUpdate: ignoring %s: it holds passwords but other users may read it "
                     "(make it readable by its owner only, e.g. chmod 600)\n",
                     shown.c_str());
        return;
    }
    const Utf8String where = wide_to_utf8(path);
    for (const Field& f : fields()) {
        if (auto value = doc.get(kSection, gbk_to_wide(GbkString(f.name))))
            assign(settings, f, *value, f.name, std::string(where.data(), where.size()), rejected);
    }
}

void apply_environment(ToolSettings& settings, std::vector<Rejected>& rejected)
{
    for (const Field& f : fields()) {
        // An empty variable counts as unset, as in most tools' overrides.
        const std::string name = environment_name(f.name);
        std::optional<std::string> value = platform::environment_variable(name);
        if (value && !value->empty())
            assign(settings, f, utf8_to_wide(Utf8String(value->data(), value->size())), name, "the environment",
                   rejected);
    }
}

// One line for each value that was not taken, naming what is used instead
// (after every source, so the line tells what the process really runs with).
void describe_rejected(ToolSettings& settings, const std::vector<Rejected>& rejected)
{
    const ToolSettings defaults;
    for (const Rejected& r : rejected) {
        if (r.field->flag_member) {
            const bool used = settings.*(r.field->flag_member);
            settings.rejected_values.push_back("ignoring " + r.shown + ": not 0 or 1; using " + (used ? "1" : "0") +
                                               (used == defaults.*(r.field->flag_member) ? " (the default)" : ""));
            continue;
        }
        std::string line = "ignoring " + r.shown + ": not a port number (1 to 65535)";
        if (r.field->port_member) {
            const int32_t used = settings.*(r.field->port_member);
            if (used == 0)
                line += "; it stays unset";
            else
                line += "; using " + std::to_string(used) + (used == defaults.*(r.field->port_member) ? " (the default)" : "");
        }
        settings.rejected_values.push_back(std::move(line));
    }
}

// The channels' endpoints are told apart by their logins alone, so two equal
// logins are refused. No login configured at all is no clash: there is
// nothing to tell apart yet.
void refuse_equal_channel_logins(ToolSettings& settings)
{
    bool configured = !settings.green_channel_user.empty() || !settings.green_channel_password.empty();
    if (!configured || settings.green_channel_address != settings.enhanced_channel_address ||
        settings.green_channel_user != settings.enhanced_channel_user ||
        settings.green_channel_password != settings.enhanced_channel_password)
        return;
    settings.channel_logins_refused = true;
    std::fprintf(stderr,
                 "QUpdate: the green and enhanced channels have the same login "
                 "(green_channel_* and enhanced_channel_* give the same address, user and password); "
                 "give the channels different passwords. Neither channel will be started.\n");
}

ToolSettings read_settings()
{
    ToolSettings settings;
    std::vector<Rejected> rejected;
    apply_file(settings, module_dir() + L"sys/settings.ini", rejected);
    apply_environment(settings, rejected);
    describe_rejected(settings, rejected);
    refuse_equal_channel_logins(settings);
    return settings;
}

} // namespace

const ToolSettings& tool_settings()
{
    static const ToolSettings settings = read_settings();
    return settings;
}

} // namespace util
