/*
 * Checks how proxy settings are read from and written to config.ini, using a real file on disk. A
 * case writes the file as plain text, calls the config functions, and then compares either the
 * values they return or the exact text left in the file. The path is fixed by the test binary's
 * folder, so cases share it and would disturb each other if run in parallel.
 */
#include "channels/config_store.h"

#include "temp_dir.h"
#include "util/encoding.h"
#include "util/folders.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// config.ini lives in sys/ beside the test binary; every case starts with
// its own file (the cases run one at a time).
class ConfigStore : public testing::Test {
protected:
    // Removing the folder first clears what an aborted run left. It must be created again because
    // a config write does not create sys/ itself.
    void SetUp() override
    {
        sys_ = fs::path(util::wide_to_utf8(util::module_dir()).c_str()) / "sys";
        fs::remove_all(sys_);
        fs::create_directories(sys_);
    }
    void TearDown() override { fs::remove_all(sys_); }

    void write_config(const std::string& text) { testsupport::write_file((sys_ / "config.ini").string(), text); }
    std::string read_config() { return testsupport::read_file((sys_ / "config.ini").string()); }

    fs::path sys_;
};

TEST_F(ConfigStore, ReadsFromSectionProxy)
{
    // Port=1 in another section comes first, so a reader that ignored sections would return 1. The
    // keys absent here give an empty string or 0.
    write_config("[Other]\nPort=1\n[Proxy]\nPort=8080\nAddress=代理.example\n");
    EXPECT_EQ(util::config_read_int("Port"), 8080);
    EXPECT_EQ(util::config_read_string("Address"), util::wide_to_gbk(L"代理.example"));
    EXPECT_EQ(util::config_read_string("User"), util::GbkString());
    EXPECT_EQ(util::config_read_int("Way"), 0);
}

TEST_F(ConfigStore, MissingFileGivesDefaultsAndAWriteCreatesIt)
{
    EXPECT_EQ(util::config_read_int("KCPActive"), 0);
    EXPECT_EQ(util::config_load_proxy().type, ProxyInfo::kNone);
    // 0 is also what a missing key reads as, yet it is still written, together with the section
    // heading.
    util::config_write_int("KCPActive", 0);
    EXPECT_EQ(read_config(), "[Proxy]\nKCPActive=0\n");
}

TEST_F(ConfigStore, WriteWithoutTheSysFolderCreatesNothing)
{
    fs::remove_all(sys_);
    util::config_write_int("KCPActive", 0);
    EXPECT_FALSE(fs::exists(sys_));
}

TEST_F(ConfigStore, WriteKeepsTheProxyKeys)
{
    write_config("[Proxy]\nActive=1\nGreenChannelActive=1\nAddress=h\n");
    // An existing key changes in its place, while a new one goes after the last key; the other
    // lines must stay as they were.
    util::config_write_int("GreenChannelActive", 0);
    util::config_write_int("KCPActive", 1);
    EXPECT_EQ(read_config(), "[Proxy]\nActive=1\nGreenChannelActive=0\nAddress=h\nKCPActive=1\n");
}

TEST_F(ConfigStore, FolderInPlaceOfConfigIniReadsAsMissingAndIsLeftAlone)
{
    // The inner folder shows that a write neither replaces nor empties what stands at config.ini.
    fs::create_directories(sys_ / "config.ini" / "inside");
    EXPECT_EQ(util::config_read_int("Active"), 0);
    EXPECT_EQ(util::config_read_string("Address"), util::GbkString());
    EXPECT_EQ(util::config_load_proxy().type, ProxyInfo::kNone);
    util::config_write_int("KCPActive", 0);
    EXPECT_TRUE(fs::is_directory(sys_ / "config.ini" / "inside"));
}

TEST_F(ConfigStore, QuotedValuesLoseOneMatchingPair)
{
    // Single or double quotes are removed when they stand at both ends, and spaces inside them
    // survive. Address has only an opening quote and keeps it.
    write_config("[Proxy]\nActive=1\nWay='1'\nPort='1080'\nUser='u'\nPassWord=\" p w \"\nAddress=\"h\n");
    ProxyInfo p = util::config_load_proxy();
    EXPECT_EQ(p.port, 1080);
    EXPECT_EQ(p.type, ProxyInfo::kSocks5);
    EXPECT_EQ(p.user, util::GbkString("u"));
    EXPECT_EQ(p.password, util::GbkString(" p w "));
    EXPECT_EQ(p.address, util::GbkString("\"h"));
}

TEST_F(ConfigStore, WriteKeepsAByteOrderMarkAndReadsBack)
{
    const std::string bom = "\xEF\xBB\xBF";
    // Two marks in a row are tried as well: the section must be found behind them, and the write
    // must put back as many as it read.
    for (const std::string& marks : {bom, bom + bom}) {
        write_config(marks + "[Proxy]\nActive=1\nKCPActive=0\n");
        util::config_write_int("KCPActive", 1);
        EXPECT_EQ(util::config_read_int("KCPActive"), 1);
        EXPECT_EQ(read_config(), marks + "[Proxy]\nActive=1\nKCPActive=1\n");
    }
}

struct ProxyCase {
    const char* what;
    std::string config;
    ProxyInfo expected;
};

ProxyInfo proxy(const char* address, int32_t port, bool enabled, const char* user, const char* password, int32_t type)
{
    ProxyInfo p;
    p.address = address;
    p.port = port;
    p.enabled = enabled;
    p.user = user;
    p.password = password;
    p.type = type;
    return p;
}

TEST_F(ConfigStore, LoadingRuleForTheProxy)
{
    // The last argument is the type number: 10 no proxy, 4 SOCKS4, 5 SOCKS5, 0 HTTP. A missing Way
    // reads as 0 and so means SOCKS4, and Active=2 counts as active like 1. Way=3 gives type 10
    // with enabled still true, so enabled alone does not tell that a proxy is in use.
    const ProxyCase cases[] = {
        {"inactive keeps every default", "[Proxy]\nActive=0\nAddress=h\nPort=1\nWay=1\n", proxy("", 0, false, "", "", 10)},
        {"no Way is SOCKS4", "[Proxy]\nActive=1\nPort=1080\nAddress=h\n", proxy("h", 1080, true, "", "", 4)},
        {"Way 1 is SOCKS5", "[Proxy]\nActive=1\nWay=1\nUser=u\nPassWord=p\nAddress=h\n", proxy("h", 0, true, "u", "p", 5)},
        {"Way 2 is HTTP", "[Proxy]\nActive=2\nWay=2\nPort=3128\nAddress=h\n", proxy("h", 3128, true, "", "", 0)},
        {"other Way is no proxy, fields still loaded", "[Proxy]\nActive=1\nWay=3\nPort=8\nAddress=h\nUser=u\n",
         proxy("h", 8, true, "u", "", 10)},
        {"port abc reads 0", "[Proxy]\nActive=1\nPort=abc\nWay=1\n", proxy("", 0, true, "", "", 5)},
    };
    for (const auto& c : cases) {
        write_config(c.config);
        ProxyInfo p = util::config_load_proxy();
        EXPECT_EQ(p.address, c.expected.address) << c.what;
        EXPECT_EQ(p.port, c.expected.port) << c.what;
        EXPECT_EQ(p.enabled, c.expected.enabled) << c.what;
        EXPECT_EQ(p.user, c.expected.user) << c.what;
        EXPECT_EQ(p.password, c.expected.password) << c.what;
        EXPECT_EQ(p.type, c.expected.type) << c.what;
    }
}

} // namespace
