// The main window takes the run's proxy from sys/config.ini beside the
// executable when it is constructed. The file is shared by every test of
// this folder, so this binary runs alone (label "serial").
#include "temp_dir.h"

#include "platform/message_queue.h"
#include "ui/main_wnd.h"
#include "util/folders.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

std::string config_folder()
{
    std::wstring dir = util::module_dir() + L"sys";
    return std::string(dir.begin(), dir.end());
}

class ProxySettings : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(config_folder()); }
    void TearDown() override { std::filesystem::remove(config_folder() + "/config.ini"); }
};

TEST_F(ProxySettings, TheConstructorLoadsTheProxyChoice)
{
    ASSERT_TRUE(testsupport::write_file(config_folder() + "/config.ini",
                                        "[Proxy]\nActive=1\nAddress=127.0.0.1\nPort=3128\nWay=0\nUser=u\nPassWord=p\n"));
    CMainWnd wnd;
    EXPECT_TRUE(wnd.GetProxy().enabled);
    EXPECT_EQ(std::string(wnd.GetProxy().address.data(), wnd.GetProxy().address.size()), "127.0.0.1");
    EXPECT_EQ(wnd.GetProxy().port, 3128);
    EXPECT_NE(wnd.GetProxy().type, ProxyInfo::kNone);
}

TEST_F(ProxySettings, WithoutAnActiveProxyTheWindowHasNone)
{
    ASSERT_TRUE(testsupport::write_file(config_folder() + "/config.ini", "[Proxy]\nActive=0\nAddress=127.0.0.1\n"));
    CMainWnd wnd;
    EXPECT_EQ(wnd.GetProxy().type, ProxyInfo::kNone);
    EXPECT_FALSE(wnd.GetProxy().enabled);
}

} // namespace
