#include "relays/server/server_settings.h"

#include "platform/environment.h"
#include "platform/escaped_utf8.h"
#include "platform/files.h"
#include "platform/ini_file.h"

#include <arpa/inet.h>

#include <charconv>
#include <functional>
#include <type_traits>
#include <vector>

namespace relays {
namespace {

constexpr wchar_t kSection[] = L"Settings";

// One key: its name, whether it is a secret, and how its text is taken
// (false: the value is unusable; a list's parser also says why).
struct Key {
    using Assign = std::function<bool(ServerSettings&, const std::string&, std::string& why)>;

    template <class Function>
    Key(const char* name, bool secret, Function function) : name(name), secret(secret)
    {
        if constexpr (std::is_invocable_r_v<bool, Function, ServerSettings&, const std::string&>)
            assign = [function](ServerSettings& s, const std::string& v, std::string&) { return function(s, v); };
        else
            assign = std::move(function);
    }

    const char* name;
    bool secret;
    Assign assign;
};

template <class Number>
bool parse_number(const std::string& text, Number low, Number high, Number& out)
{
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return false;
    out = value;
    return true;
}

bool parse_milliseconds(const std::string& text, std::chrono::milliseconds& out)
{
    int64_t value = 0;
    if (!parse_number<int64_t>(text, 1, 24LL * 3600 * 1000, value))
        return false;
    out = std::chrono::milliseconds(value);
    return true;
}

// A key holding a list of destination rules, parsed by `parse`.
template <class Rule>
auto rule_list(std::optional<std::vector<Rule>> (*parse)(std::string_view, std::string&),
               std::vector<Rule> ServerSettings::*member)
{
    return [parse, member](ServerSettings& s, const std::string& v, std::string& why) {
        std::optional<std::vector<Rule>> rules = parse(v, why);
        if (rules)
            s.*member = std::move(*rules);
        return rules.has_value();
    };
}

const std::vector<Key>& keys()
{
    static const std::vector<Key> all = {
        {"listen_address", false,
         [](ServerSettings& s, const std::string& v) {
             unsigned char buffer[16];
             if (::inet_pton(AF_INET, v.c_str(), buffer) != 1 && ::inet_pton(AF_INET6, v.c_str(), buffer) != 1)
                 return false;
             s.listen_address = v;
             return true;
         }},
        {"listen_port", false,
         [](ServerSettings& s, const std::string& v) { return parse_number<uint16_t>(v, 0, 65535, s.listen_port); }},
        {"user", false,
         [](ServerSettings& s, const std::string& v) {
             s.login.user = v;
             return v.size() <= 255;
         }},
        {"password", true,
         [](ServerSettings& s, const std::string& v) {
             s.login.password = v;
             return v.size() <= 255;
         }},
        {"max_connections", false,
         [](ServerSettings& s, const std::string& v) {
             return parse_number<size_t>(v, 1, 100000, s.max_connections);
         }},
        {"handshake_timeout_ms", false,
         [](ServerSettings& s, const std::string& v) { return parse_milliseconds(v, s.handshake_timeout); }},
        {"idle_timeout_ms", false,
         [](ServerSettings& s, const std::string& v) { return parse_milliseconds(v, s.idle_timeout); }},
        {"allowed_destinations", false, rule_list(&DestinationRules::parse_names, &ServerSettings::allowed_destinations)},
        {"allowed_networks", false, rule_list(&DestinationRules::parse_networks, &ServerSettings::allowed_networks)},
    };
    return all;
}

std::string environment_name(const char* key)
{
    std::string name = "QUPDATE_RELAY_";
    for (const char* c = key; *c; ++c)
        name += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    return name;
}

std::wstring wide(const char* text)
{
    return platform::decode_escaped_utf8(text);
}

bool apply(ServerSettings& settings, const Key& key, const std::string& value, const std::string& source,
           std::string& error)
{
    std::string why;
    if (key.assign(settings, value, why))
        return true;
    // A secret's value is never repeated back; a list's bad entry is named
    // with what is wrong with it.
    error = source + ": unusable value for " + key.name;
    if (!why.empty())
        error += ": " + why;
    else if (!key.secret)
        error += " (\"" + value + "\")";
    return false;
}

} // namespace

std::optional<ServerSettings> read_server_settings(const std::string& path, std::string& error)
{
    ServerSettings settings;
    std::wstring wide_path = platform::path_from_native(path);
    platform::IniDocument doc = platform::IniDocument::load(wide_path);
    bool holds_secret = false;
    for (const Key& key : keys())
        holds_secret |= key.secret && doc.get(kSection, wide(key.name)).has_value();
    if (holds_secret) {
        std::optional<unsigned> bits = platform::permission_bits(wide_path);
        if (bits && (*bits & 0077) != 0) {
            error = path + " holds the password but other users may read it (make it readable by its owner "
                           "only, e.g. chmod 600)";
            return std::nullopt;
        }
    }
    for (const Key& key : keys()) {
        if (std::optional<std::wstring> value = doc.get(kSection, wide(key.name))) {
            if (!apply(settings, key, platform::encode_escaped_utf8(*value), path, error))
                return std::nullopt;
        }
    }
    for (const Key& key : keys()) {
        std::string name = environment_name(key.name);
        std::optional<std::string> value = platform::environment_variable(name);
        if (value && !value->empty() && !apply(settings, key, *value, name, error))
            return std::nullopt;
    }
    if (settings.login.user.empty() || settings.login.password.empty()) {
        error = "no login configured: set user and password in [Settings] of " + path +
                " (or QUPDATE_RELAY_USER and QUPDATE_RELAY_PASSWORD)";
        return std::nullopt;
    }
    return settings;
}

std::string default_settings_path()
{
    std::string program = platform::encode_escaped_utf8(platform::executable_path());
    size_t slash = program.rfind('/');
    std::string folder = slash == std::string::npos ? std::string("./") : program.substr(0, slash + 1);
    return folder + "sys/relay_server.ini";
}

bool parse_listen_endpoint(const std::string& text, std::string& address, uint16_t& port)
{
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon + 1 == text.size())
        return false;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    unsigned char buffer[16];
    if (::inet_pton(AF_INET, host.c_str(), buffer) != 1 && ::inet_pton(AF_INET6, host.c_str(), buffer) != 1)
        return false;
    if (!parse_number<uint16_t>(text.substr(colon + 1), 0, 65535, port))
        return false;
    address = host;
    return true;
}

} // namespace relays
