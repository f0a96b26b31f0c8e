#include "util/tool_settings.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/ini_file.h"
#include "util/encoding.h"
#include "util/folders.h"

#include <cstdio>
#include <functional>

namespace util {
namespace {

constexpr wchar_t kSection[] = L"Settings";

// One setting: its name (the key in the file, and QUPDATE_<NAME> in the
// environment), whether it is a secret, and where its text goes.
struct Field {
    const char* name;
    bool secret;
    std::function<void(ToolSettings&, const std::wstring&)> assign;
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
    return {name, secret, [member](ToolSettings& s, const std::wstring& v) { s.*member = narrow<String>(v); }};
}

Field port(const char* name, int32_t ToolSettings::*member)
{
    return {name, false, [member](ToolSettings& s, const std::wstring& v) {
                wchar_t* end = nullptr;
                long value = std::wcstol(v.c_str(), &end, 10);
                if (end && *end == L'\0' && value > 0 && value < 65536)
                    s.*member = static_cast<int32_t>(value);
            }};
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

// The file's values, or none at all when the file gives its secrets away.
void apply_file(ToolSettings& settings, const std::wstring& path)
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
    for (const Field& f : fields()) {
        if (auto value = doc.get(kSection, gbk_to_wide(GbkString(f.name))))
            f.assign(settings, *value);
    }
}

void apply_environment(ToolSettings& settings)
{
    for (const Field& f : fields()) {
        // An empty variable counts as unset, as in most tools' overrides.
        std::optional<std::string> value = platform::environment_variable(environment_name(f.name));
        if (value && !value->empty())
            f.assign(settings, utf8_to_wide(Utf8String(value->data(), value->size())));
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
    apply_file(settings, module_dir() + L"sys/settings.ini");
    apply_environment(settings);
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
