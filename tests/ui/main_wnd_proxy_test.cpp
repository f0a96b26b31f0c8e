// The main window takes the run's proxy from sys/config.ini beside the
// executable when it is constructed. The file is shared by every test of
// this folder, so this binary runs alone (label "serial").
#include "main_wnd_fixture.h"
#include "temp_dir.h"

#include "platform/files.h"
#include "platform/queue/message_queue.h"
#include "ui/main_wnd.h"
#include "util/cleanup.h"
#include "util/folders.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string config_folder()
{
    std::wstring dir = util::module_dir() + L"sys";
    return platform::native_path(dir);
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

// A proxy on 127.0.0.1 that takes connections and never answers, so a
// transfer through it stalls.
class SilentProxy {
public:
    SilentProxy()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(listener_, 8) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentProxy()
    {
        for (int fd : taken_)
            ::close(fd);
        ::close(listener_);
    }

    int port() const { return port_; }

    // True once a client has connected (the connection is kept open).
    bool has_client()
    {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, 0) == 1)
            taken_.push_back(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
        return !taken_.empty();
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> taken_;
};

// Enter during a job hands the window's proxy over while the worker's
// transfer uses the proxy it took: no shared record, no data race (this
// test runs under ThreadSanitizer). Closing the window and destroying the
// singletons then ends the stalled transfer at once.
TEST_F(ProxySettings, EnterDuringAJobHandsTheProxyOverWithoutRacingTheWorker)
{
    SilentProxy proxy;
    ASSERT_NE(proxy.port(), 0);
    testsupport::TempDir downloads;
    ::setenv("TMPDIR", downloads.path().c_str(), 1);
    ::setenv("QUPDATE_INSTALLER_BASE_URL", "http://127.0.0.1:9/", 1);
    ASSERT_TRUE(testsupport::write_file(config_folder() + "/config.ini",
                                        "[Proxy]\nActive=1\nAddress=127.0.0.1\nPort=" + std::to_string(proxy.port()) +
                                            "\nWay=0\n"));
    {
        uitest::ManualQueue q;
        uitest::TestMainWnd wnd;
        ASSERT_TRUE(wnd.Create({}, L"Qorvane软件下载工具", kit::UI_WNDSTYLE_DIALOG, 0));
        wnd.StartDownload();
        ASSERT_TRUE(uitest::pump_until(q.queue, [&] { return proxy.has_client(); }));
        for (int press = 0; press < 5; ++press) {
            wnd.ResponseDefaultKeyEvent(kit::VK_RETURN);
            q.queue.dispatch_pending();
        }
        EXPECT_TRUE(CDataManager::GetInstance().IsBusy());
        // The window goes with its object: a close request would meet the
        // close guard's box while the job runs.
    }
    util::run_cleanups();
    EXPECT_FALSE(util::LazySingleton<CDataManager>::created());
    ::unsetenv("QUPDATE_INSTALLER_BASE_URL");
    ::unsetenv("TMPDIR");
}

} // namespace
