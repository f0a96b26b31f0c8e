// Reads and writes config.ini the way the tool does, from wherever a copy of
// this program is placed.
//   config_probe                  prints the proxy as config.ini describes
//                                 it, one "name=value" a line, then "end"
//   config_probe write KEY VALUE  writes the integer VALUE to KEY
#include "channels/config_store.h"
#include "util/encoding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void show(const char* name, const std::string& value)
{
    std::printf("%s=%s\n", name, value.c_str());
}

std::string utf8(const util::GbkString& s)
{
    util::Utf8String u = util::wide_to_utf8(util::gbk_to_wide(s));
    return std::string(u.data(), u.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "write") == 0) {
        util::config_write_int(argv[2], std::atoi(argv[3]));
        return 0;
    }
    ProxyInfo proxy = util::config_load_proxy();
    show("enabled", proxy.enabled ? "1" : "0");
    show("type", std::to_string(proxy.type));
    show("port", std::to_string(proxy.port));
    show("address", utf8(proxy.address));
    show("user", utf8(proxy.user));
    show("password", proxy.password.empty() ? "empty" : "set");
    std::printf("end\n");
    return 0;
}
