// Prints the tool's fixed settings as the process sees them, one
// "name=value" a line; secrets only as "set" or "empty".
#include "util/encoding.h"
#include "util/tool_settings.h"

#include <cstdio>

namespace {

// The value passes through %s as a C string, so output stops at a null character inside it.
void show(const char* name, const std::string& value)
{
    std::printf("%s=%s\n", name, value.c_str());
}

std::string utf8(const std::wstring& s)
{
    // The length is passed along with the pointer, so a null character in the text does not end
    // the copy at this step.
    util::Utf8String u = util::wide_to_utf8(s);
    return std::string(u.data(), u.size());
}

// Goes from GBK to wide text and then through the overload above, so GBK and wide settings both
// reach the output as UTF-8.
std::string utf8(const util::GbkString& s)
{
    return utf8(util::gbk_to_wide(s));
}

// Tells whether a value is present without revealing its text or length.
std::string secret(const util::GbkString& s)
{
    return s.empty() ? "empty" : "set";
}

} // namespace

int main()
{
    const util::ToolSettings& s = util::tool_settings();
    show("installer_base_url", utf8(s.installer_base_url));
    show("relay_server_host", utf8(s.relay_server_host));
    show("relay_server_port", std::to_string(s.relay_server_port));
    show("relay_server_user", utf8(s.relay_server_user));
    show("relay_server_password", secret(s.relay_server_password));
    show("green_channel_address", utf8(s.green_channel_address));
    show("enhanced_channel_address", utf8(s.enhanced_channel_address));
    show("enhanced_channel_password", secret(s.enhanced_channel_password));
    show("channel_logins_refused", s.channel_logins_refused ? "1" : "0");
    show("mail_password", s.mail_password.empty() ? "empty" : "set");
    show("mail_port", std::to_string(s.mail_port));
    show("relay_server_kcp_port", std::to_string(s.relay_server_kcp_port));
    show("relay_server_tls", s.relay_server_tls ? "1" : "0");
    show("relay_server_tls_port", std::to_string(s.relay_server_tls_port));
    std::string rejected;
    // Joins the lines with " | " to keep the list on one output line: entries a and b print as "a
    // | b", and an empty list prints nothing after the "=".
    for (const std::string& line : s.rejected_values)
        rejected += (rejected.empty() ? "" : " | ") + line;
    show("rejected", rejected);
    show("trusted_ca_file", s.trusted_ca_file);
    show("accepted_publisher", s.accepted_publisher);
    // Holds no "=", so it closes the output without looking like a setting.
    std::printf("end\n");
    return 0;
}
