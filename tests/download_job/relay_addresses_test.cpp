// The job's relay attempt when the relay's name has several addresses: the
// process runs with a hosts file of its own in which the name leads to
// 127.0.0.2 (a firewall that drops), 127.0.0.3 (nothing listens: refused)
// and 127.0.0.9 (the relay, when a case forwards that address to it). The
// resolver puts 127.0.0.1 first whatever the file's order, hence not it.
#include "download/data_manager.h"

#include "download/download_notify.h"
#include "job_fixture.h"
#include "platform/bounded_log_file.h"
#include "platform/stream_address.h"
#include "staged_firewall.h"
#include "test_text.h"
#include "util/support_log.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using jobtest::JobEnvironment;
using jobtest::Notification;

namespace {

// Set, to the hosts file's path, once the program runs with it in place.
constexpr const char* kAppliedVariable = "QU_RELAY_ADDRESSES_HOSTS";

class RelayWithSeveralAddresses : public jobtest::JobFixture {
protected:
    void SetUp() override
    {
        JobFixture::SetUp();
        std::string error;
        dropping_ = testsupport::DroppingListener::start("127.0.0.2", env().relay_port(), error);
        ASSERT_TRUE(dropping_) << error;
        // The order the job's lookup gives is the order this test means.
        std::vector<std::string> found;
        for (const auto& address :
             platform::lookup_stream_addresses(JobEnvironment::kSeveralAddressesName, env().relay_port()))
            found.push_back(address.host_text());
        ASSERT_EQ(found, (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.9"}));
    }

    // The support log's lines of the jobs run in this case.
    std::string support_log() const { return testsupport::read_file(log_path_); }

    bool job_failed(const std::vector<Notification>& got) const
    {
        return std::any_of(got.begin(), got.end(), [](const Notification& n) { return n.code == NOTIFY_FAILED; });
    }

    std::string log_path_ = temp_.file("qupdate.log");
    platform::BoundedLogFile log_{testsupport::wide(log_path_)};
    util::SupportLogScope log_scope_{log_};
    std::optional<testsupport::DroppingListener> dropping_;
};

TEST_F(RelayWithSeveralAddresses, RelayAttemptDeliversThroughTheAddressThatAnswers)
{
    std::string error;
    auto relay = testsupport::DelayedForwarder::start("127.0.0.9", env().relay_port(), env().relay_port(),
                                                      std::chrono::milliseconds(0), error);
    ASSERT_TRUE(relay) << error;
    env().serve_signed_installer();
    env().mark_installer("cut", "0 1");  // the direct attempt's answer breaks

    auto got = run_job();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), (Notification{NOTIFY_DONE, 0, {}})) << support_log();
    EXPECT_EQ(testsupport::read_file(installer()), testsupport::read_file(env().fixtures().signed_image()));
    EXPECT_EQ(peers(), (std::vector<std::string>{"127.0.0.1", testsupport::kMicrosocksSourceAddress}));
    const std::string log = support_log();
    EXPECT_NE(log.find("reached 127.0.0.9:" + std::to_string(env().relay_port())), std::string::npos) << log;
}

TEST_F(RelayWithSeveralAddresses, EveryAddressFailingFailsTheRelayAttemptAndTheJobClimbs)
{
    env().serve_broken_connection();  // nothing forwards 127.0.0.9: it refuses

    auto got = run_job();
    EXPECT_TRUE(job_failed(got)) << support_log();
    EXPECT_EQ(std::count_if(got.begin(), got.end(), [](const auto& n) { return n.code == NOTIFY_FILE_BEGIN; }), 2);
    EXPECT_NE(std::find(got.begin(), got.end(), Notification{NOTIFY_GREEN_CHANNEL, 1, {}}), got.end());
    EXPECT_EQ(peers(), std::vector<std::string>{"127.0.0.1"});  // only the direct attempt reached the server
    const std::string log = support_log();
    EXPECT_NE(log.find("addresses: each failed"), std::string::npos) << log;
}

} // namespace

int main(int argc, char** argv)
{
    // The hosts file is put in place by re-running this program in a
    // mount namespace of its own, before anything resolves a name.
    if (const char* applied = std::getenv(kAppliedVariable)) {
        // Bound in place already: the name is no longer needed.
        ::unlink(applied);
    } else {
        // One file per process: the cases run side by side.
        const std::string hosts_file = "relay_addresses_hosts." + std::to_string(::getpid());
        {
            std::ofstream hosts(hosts_file, std::ios::trunc);
            hosts << "127.0.0.1 localhost\n"
                  << "127.0.0.2 " << JobEnvironment::kSeveralAddressesName << "\n"
                  << "127.0.0.3 " << JobEnvironment::kSeveralAddressesName << "\n"
                  << "127.0.0.9 " << JobEnvironment::kSeveralAddressesName << "\n";
        }
        ::setenv(kAppliedVariable, hosts_file.c_str(), 1);
        std::vector<char*> args{const_cast<char*>(QU_WITH_PRIVATE_HOSTS), const_cast<char*>(hosts_file.c_str())};
        // This program's own path: /proc/self/exe would name the runner.
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        args.push_back(self.data());
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(QU_WITH_PRIVATE_HOSTS, args.data());
        std::perror("execv");
        ::unlink(hosts_file.c_str());
        return 127;
    }
    testing::InitGoogleTest(&argc, argv);
    JobEnvironment::set_up(JobEnvironment::Relay::SeveralAddresses);
    return RUN_ALL_TESTS();
}
