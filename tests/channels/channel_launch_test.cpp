// ChannelState with real relay processes: copies of the relay stand-in
// installed beside this binary as greenlink.exe and turbolinkLocal.exe,
// reporting to a window of this process over the cross-process path.
#include "channel_test_settings.h"
#include "channels/channel_state.h"
#include "platform/files.h"
#include "platform/ipc/mailbox.h"
#include "platform/process/spawn.h"
#include "platform/queue/message_queue.h"
#include "platform/queue/message_sender.h"
#include "platform/queue/window_registry.h"
#include "relay_record.h"
#include "temp_dir.h"
#include "util/cleanup.h"
#include "util/folders.h"
#include "util/format.h"
#include "util/lazy_singleton.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using channeltest::process_exists;

namespace {

using Clock = std::chrono::steady_clock;

std::string native(const std::wstring& path)
{
    return platform::native_path(path);
}

// A window of this process receives the reports of real relay programs. A test starts a channel
// with window_, notes the process through green_pid() or enhanced_pid(), and pumps the queue;
// on_message() then hands the reports to target_ and keeps the results that green_up() and
// enhanced_up() wait for.
class ChannelLaunch : public testing::Test {
protected:
    void SetUp() override
    {
        channeltest::use_test_channel_settings();
        ::chmod(runtime_.path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
        ::setenv("QU_STANDIN_MODE", "report", 1);
        ::setenv("QU_STANDIN_PORT", "4711", 1);
        // Opened after XDG_RUNTIME_DIR has been pointed at the temporary folder, and before the
        // window that relays report to exists.
        mailbox_ = platform::ipc::Mailbox::open_for_windows(util::runtime_dir());
        ASSERT_TRUE(mailbox_);
        window_ = platform::register_window([this](platform::WindowHandle, platform::MessageId message,
                                                   platform::WParam wparam, platform::LParam lparam) {
            return on_message(message, wparam, lparam);
        });
        ASSERT_TRUE(window_);
    }

    void TearDown() override
    {
        // Both channels are stopped while the window still exists, and before the check below that
        // no noted process is left.
        state_.StopGreen();
        state_.StopEnhanced();
        platform::destroy_window(window_);
        for (pid_t pid : started_) {
            EXPECT_FALSE(process_exists(pid)) << "process " << pid << " left behind";
            // started_ does not say which program a pid belonged to, so both record names are
            // tried; removing a file that does not exist is no error.
            for (const std::string& program : {green_program(), enhanced_program()})
                std::filesystem::remove(program + "." + std::to_string(pid) + ".record");
        }
    }

    // The window's side of the reports: taken only from the started program.
    platform::LResult on_message(platform::MessageId message, platform::WParam wparam, platform::LParam lparam)
    {
        pid_t sender = platform::current_message_sender();
        if (message == platform::WM_COPYDATA) {
            const auto* data = reinterpret_cast<const platform::CopyDataStruct*>(lparam);
            // target_ decides by process id whether the sender is its own green program. A refused
            // report, or one without data, only raises ignored_ and leaves green_results_ alone.
            if (!target_->IsGreenSender(sender) || !data->lpData) {
                ++ignored_;
                return 0;
            }
            // The text is taken with its given length, so it need not end in a null character.
            green_results_.push_back(
                target_->HandleGreenReport(std::string_view(static_cast<const char*>(data->lpData), data->cbData)));
            return 1;
        }
        if (message == kEnhancedReportMessage) {
            if (!target_->IsEnhancedSender(sender)) {
                ++ignored_;
                return 0;
            }
            // Both numbers travel in the message itself. The second becomes the quit thread: the
            // ChannelStop test passes 88 and later sees the quit message posted to thread 88.
            enhanced_results_.push_back(
                target_->HandleEnhancedReport(static_cast<int32_t>(wparam), static_cast<uint32_t>(lparam)));
            return 0;
        }
        if (message == platform::WM_TIMER)
            timed_out_ = true;
        return 0;
    }

    // Runs the message loop until `done` or `timeout`; the result of `done`.
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s)
    {
        // Cleared first, or a timeout in an earlier call would end this loop at once.
        timed_out_ = false;
        // The timer puts a message in the queue, so the loop wakes and sees timed_out_ even when
        // no report ever comes.
        platform::set_timer(window_, 1, timeout);
        queue_.run_modal_loop([&] { return !done() && !timed_out_; });
        platform::kill_timer(window_, 1);
        // The condition is asked once more instead of returning !timed_out_, so one that came true
        // just as the time ran out still counts.
        return done();
    }

    // Green needs two reports: one for which HandleGreenReport() gives 1, and the quit thread, for
    // which it gives 2. Their order does not matter. Results stay in green_results_ across starts,
    // so a test that starts green again clears them first, or the old ones would satisfy the wait.
    bool green_up()
    {
        return pump_until([&] { return green_results_.size() >= 2; }) &&
               std::find(green_results_.begin(), green_results_.end(), 1) != green_results_.end() &&
               target_->green_quit_thread() != 0;
    }

    // One report is enough here, as it carries the quit thread along with the rest; the latest
    // result must be true.
    bool enhanced_up()
    {
        return pump_until([&] { return !enhanced_results_.empty(); }) && enhanced_results_.back();
    }

    // Also notes the pid for the check in TearDown(), so call it after a start even when the value
    // is not needed. It has to come before the stop, which empties the process record; a pid of 0
    // is not noted.
    pid_t green_pid()
    {
        pid_t pid = state_.green_process().child.pid();
        if (pid)
            started_.push_back(pid);
        return pid;
    }

    pid_t enhanced_pid()
    {
        pid_t pid = state_.enhanced_process().child.pid();
        if (pid)
            started_.push_back(pid);
        return pid;
    }

    // The file name is appended directly, so util::module_dir() has to end with a separator.
    std::string green_program() const { return native(util::module_dir()) + "greenlink.exe"; }
    std::string enhanced_program() const { return native(util::module_dir()) + "turbolinkLocal.exe"; }
    std::string window_hex() const { return native(util::format_wide(L"0x%x", window_.value)); }

    // Members are destroyed from the last to the first, so state_ goes before the window handle,
    // the mailbox and the queue, and the runtime folder goes last.
    testsupport::TempDir runtime_;
    platform::MessageQueue queue_;
    std::unique_ptr<platform::ipc::Mailbox> mailbox_;
    platform::WindowHandle window_;
    ChannelState state_;
    // The object the window hands the reports to.
    ChannelState* target_ = &state_;
    std::vector<int> green_results_;
    std::vector<bool> enhanced_results_;
    int ignored_ = 0;
    bool timed_out_ = false;
    std::vector<pid_t> started_;
};

// Kind and port are fixed; the port comes back as "-d 1080" in the arguments the tests expect.
ProxyInfo upstream_proxy(const char* user, const char* password, const char* address)
{
    ProxyInfo proxy;
    proxy.type = ProxyInfo::kSocks5;
    proxy.enabled = true;
    proxy.port = 1080;
    proxy.user = user;
    proxy.password = password;
    proxy.address = address;
    return proxy;
}

TEST_F(ChannelLaunch, GreenStartsFromTheInstallationFolderReportsAndEndsOnItsQuitMessage)
{
    ASSERT_TRUE(state_.StartGreen(window_, false));
    pid_t pid = green_pid();
    ASSERT_NE(pid, 0);
    std::string tool = std::to_string(::getpid());
    // The two spaces before -g are intended: the upstream arguments belong between them, and this
    // start has none.
    EXPECT_EQ(state_.green_process().command_line,
              util::format_wide(L"\"%lsgreenlink.exe\" -z 0x%x  -g %d", util::module_dir().c_str(), window_.value,
                                static_cast<int>(::getpid())));
    auto record = channeltest::read_relay_record(green_program(), pid);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->arguments, (std::vector<std::string>{green_program(), "-z", window_hex(), "-g", tool}));
    EXPECT_FALSE(record->fd3);
    // Just the three standard descriptors: nothing else this process has open, such as its
    // mailbox, reaches the program.
    EXPECT_EQ(record->descriptors, "0 1 2 ");

    ASSERT_TRUE(green_up());
    EXPECT_EQ(state_.green_port(), 4711);
    ProxyInfo endpoint;
    state_.GreenEndpoint(endpoint);
    EXPECT_EQ(endpoint.type, ProxyInfo::kSocks5);
    EXPECT_EQ(endpoint.port, 4711);
    EXPECT_EQ(endpoint.password, channeltest::kGreenPassword);

    auto before = Clock::now();
    state_.StopGreen();
    // A program that does not quit is given at least 1000 ms before it is killed, as later tests
    // measure, so a shorter stop means the quit message worked.
    EXPECT_LT(Clock::now() - before, 1000ms) << "the program should have ended on its quit message";
    EXPECT_FALSE(process_exists(pid));
    EXPECT_TRUE(state_.green_process().empty());
    EXPECT_EQ(state_.green_quit_thread(), 0u);
}

TEST_F(ChannelLaunch, TheUpstreamPasswordReachesGreenOnlyThroughDescriptor3)
{
    // The space and the quote would show up a quoting mistake. The checks below look for the parts
    // on either side of the quote, so a copy with the quote escaped would be found as well.
    const char* password = "pa ss\"w0rd";
    state_.SetUpstream(upstream_proxy("proxy user", password, "proxy host.example"));
    ASSERT_TRUE(state_.StartGreen(window_, true));
    pid_t pid = green_pid();
    ASSERT_NE(pid, 0);
    auto record = channeltest::read_relay_record(green_program(), pid);
    ASSERT_TRUE(record);
    ASSERT_TRUE(green_up()) << "still running, so its command line can be read";

    std::string cmdline = channeltest::proc_cmdline(pid);
    EXPECT_FALSE(cmdline.empty());
    EXPECT_EQ(cmdline.find("pa ss"), std::string::npos);
    EXPECT_EQ(cmdline.find("w0rd"), std::string::npos);
    EXPECT_EQ(record->arguments,
              (std::vector<std::string>{green_program(), "-z", window_hex(), "-x", "1", "-t", "1", "-u", "proxy user",
                                        "-w", "fd:3", "-i", "proxy host.example", "-d", "1080", "-g",
                                        std::to_string(::getpid())}));
    // The program read the exact text from descriptor 3; its argument after -w only names that
    // descriptor.
    EXPECT_EQ(record->fd3, password);
    EXPECT_EQ(record->descriptors, "0 1 2 3 ");
    // The command line kept for display has asterisks in place of the password and no quotes
    // around texts with spaces, so it is not fit to be run again.
    std::wstring shown = state_.green_process().command_line;
    EXPECT_NE(shown.find(L"-u proxy user -w ****** -i proxy host.example -d 1080 -g"), std::wstring::npos) << native(shown);
    EXPECT_EQ(shown.find(L"w0rd"), std::wstring::npos);
}

TEST_F(ChannelLaunch, UpstreamArgumentsFollowTheUpstreamRecord)
{
    struct Case {
        const char* what;
        std::vector<ProxyInfo> upstreams;  // set in order before the start
        std::vector<std::string> upstream_arguments;
        std::wstring shown_middle;
    };
    ProxyInfo none;
    // In the first case the empty password is passed as an empty argument and descriptor 3 is not
    // used, which leaves two spaces after -w in the shown line. In the second, a full upstream is
    // set and then replaced by a default ProxyInfo, and nothing of the first may remain.
    const Case cases[] = {
        {"empty password", {upstream_proxy("u", "", "h")},
         {"-x", "1", "-t", "1", "-u", "u", "-w", "", "-i", "h", "-d", "1080"},
         L" -x 1 -t 1 -u u -w  -i h -d 1080 -g "},
        // "Use a proxy" ticked with no kind chosen: no upstream at all, not
        // "-x -1" with the texts of an earlier choice.
        {"no kind", {upstream_proxy("u", "p", "h"), none}, {}, L"  -g "},
    };
    for (const Case& c : cases) {
        for (const ProxyInfo& proxy : c.upstreams)
            state_.SetUpstream(proxy);
        ASSERT_TRUE(state_.StartGreen(window_, true)) << c.what;
        pid_t pid = green_pid();
        auto record = channeltest::read_relay_record(green_program(), pid);
        ASSERT_TRUE(record) << c.what;
        std::vector<std::string> arguments = {green_program(), "-z", window_hex()};
        arguments.insert(arguments.end(), c.upstream_arguments.begin(), c.upstream_arguments.end());
        arguments.insert(arguments.end(), {"-g", std::to_string(::getpid())});
        EXPECT_EQ(record->arguments, arguments) << c.what;
        EXPECT_FALSE(record->fd3) << c.what;
        EXPECT_NE(state_.green_process().command_line.find(c.shown_middle), std::wstring::npos)
            << c.what << ": " << native(state_.green_process().command_line);
        // The loop has not been pumped since this start, so only results of the case before are
        // dropped, and green_up() waits for new ones.
        green_results_.clear();
        ASSERT_TRUE(green_up()) << c.what;
        state_.StopGreen();
    }
}

TEST_F(ChannelLaunch, EnhancedStartsWithItsCommandLineAndReportsItsEndpoint)
{
    ASSERT_TRUE(state_.StartEnhanced(window_));
    pid_t pid = enhanced_pid();
    auto record = channeltest::read_relay_record(enhanced_program(), pid);
    ASSERT_TRUE(record);
    std::string log = native(util::module_dir()) + "sys/turbolinkupdatelog.txt";
    // The window is passed in decimal here, while green gets it in hexadecimal.
    EXPECT_EQ(record->arguments,
              (std::vector<std::string>{enhanced_program(), "--hwnd", std::to_string(window_.value), "--log2console",
                                        "false", "--parentId", std::to_string(::getpid()), "--logname", log}));
    EXPECT_EQ(record->descriptors, "0 1 2 ");
    ASSERT_TRUE(enhanced_up());
    EXPECT_EQ(state_.enhanced_port(), 4711);
    EXPECT_NE(state_.enhanced_quit_thread(), 0u);
    ProxyInfo endpoint;
    state_.EnhancedEndpoint(endpoint);
    EXPECT_EQ(endpoint.port, 4711);
    EXPECT_TRUE(state_.IsEnhancedEndpoint(endpoint));
}

TEST_F(ChannelLaunch, StartingOneChannelStopsTheOtherWithinTheQuitRule)
{
    struct Case {
        bool green_first;
        bool first_ignores_quit;  // stopped with SIGSTOP after reporting
    };
    // Both starting orders are tried, each with a first program that obeys the quit message and
    // one that cannot.
    for (Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
        SCOPED_TRACE(std::string(c.green_first ? "green first" : "enhanced first") +
                     (c.first_ignores_quit ? ", ignoring the quit" : ""));
        green_results_.clear();
        enhanced_results_.clear();
        pid_t first;
        if (c.green_first) {
            ASSERT_TRUE(state_.StartGreen(window_, false));
            first = green_pid();
            ASSERT_TRUE(green_up());
        } else {
            ASSERT_TRUE(state_.StartEnhanced(window_));
            first = enhanced_pid();
            ASSERT_TRUE(enhanced_up());
        }
        if (c.first_ignores_quit) {
            // A stopped process cannot handle the quit message, but SIGKILL still ends it, so this
            // forces the path that waits out the grace and then kills.
            ASSERT_EQ(::kill(first, SIGSTOP), 0);
            // The signal takes effect a little after kill() returns; without this wait the program
            // might still handle the quit message and end early.
            ASSERT_TRUE(channeltest::wait_for_state(first, 'T'));
        }

        // The time taken covers stopping the first program, since the start of the second does
        // that itself. With a stopped process it must lie from 1000 ms to just under 2000 ms.
        auto before = Clock::now();
        bool started = c.green_first ? state_.StartEnhanced(window_) : state_.StartGreen(window_, false);
        auto took = Clock::now() - before;
        ASSERT_TRUE(started);
        pid_t second = c.green_first ? enhanced_pid() : green_pid();
        EXPECT_FALSE(process_exists(first)) << "ended and reaped before the other starts";
        if (c.first_ignores_quit) {
            EXPECT_GE(took, 1000ms);
            EXPECT_LT(took, 2000ms);
        } else {
            EXPECT_LT(took, 1000ms);
        }
        EXPECT_TRUE(c.green_first ? state_.green_process().empty() : state_.enhanced_process().empty());
        // A quit thread left over would make a later stop post to a thread that no longer belongs
        // to this channel.
        EXPECT_EQ(c.green_first ? state_.green_quit_thread() : state_.enhanced_quit_thread(), 0u);
        ASSERT_TRUE(c.green_first ? enhanced_up() : green_up());
        EXPECT_TRUE(process_exists(second));
        c.green_first ? state_.StopEnhanced() : state_.StopGreen();
    }
}

// A program that ends by itself (as turbolinkLocal does after reporting a
// failed start) is reaped while the tool runs on, not left a zombie until
// the next start; a report it sent just before it ended still counts.
TEST_F(ChannelLaunch, AProgramThatEndsByItselfIsReapedAtOnceAndItsLastReportStillCounts)
{
    struct Case {
        const char* name;
        bool green;
        const char* mode;
        bool reports;
    } cases[] = {
        {"green, silent", true, "exit", false},
        {"green, after its reports", true, "report-then-exit", true},
        {"enhanced, after its report", false, "report-then-exit", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::setenv("QU_STANDIN_MODE", c.mode, 1);
        green_results_.clear();
        enhanced_results_.clear();
        ASSERT_TRUE(c.green ? state_.StartGreen(window_, false) : state_.StartEnhanced(window_));
        const pid_t pid = c.green ? green_pid() : enhanced_pid();
        // A reference, so the check after the pumping sees the record as it is then and not as it
        // was at the start.
        const RelayProcess& record = c.green ? state_.green_process() : state_.enhanced_process();
        // Neither a stop nor another start is called before this wait, so the program has to be
        // reaped while the message loop runs.
        EXPECT_TRUE(pump_until([&] { return !process_exists(pid); }, 5s))
            << "process " << pid << " in state " << channeltest::process_state(pid);
        EXPECT_TRUE(record.empty());
        if (c.reports) {
            // The reports may be handled after the process is gone and its record empty. That
            // ignored_ stays 0 shows that the sender was still recognised then.
            EXPECT_TRUE(c.green ? green_up() : enhanced_up());
            EXPECT_EQ(ignored_, 0);
        }
        c.green ? state_.StopGreen() : state_.StopEnhanced();
    }
}

TEST_F(ChannelLaunch, AProgramThatNeverReportedItsQuitThreadIsKilledAfterTheGrace)
{
    ::setenv("QU_STANDIN_MODE", "silent", 1);
    ASSERT_TRUE(state_.StartGreen(window_, false));
    pid_t pid = green_pid();
    // The record is written by the program itself, so finding it shows that the program was really
    // running before the stop is timed.
    ASSERT_TRUE(channeltest::read_relay_record(green_program(), pid));
    auto before = Clock::now();
    state_.StopGreen();
    auto took = Clock::now() - before;
    // With no quit thread known there is nowhere to post the message, yet the full grace is waited
    // before the kill.
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 2000ms);
    EXPECT_FALSE(process_exists(pid));
}

TEST_F(ChannelLaunch, ReportsFromAProcessTheToolDidNotStartAreIgnored)
{
    ::setenv("QU_STANDIN_MODE", "silent", 1);
    ASSERT_TRUE(state_.StartGreen(window_, false));
    // Called only to note the pid for TearDown().
    green_pid();

    // The same program, started by someone else, reporting to our window.
    ::setenv("QU_STANDIN_MODE", "report", 1);
    std::wstring program = util::module_dir() + L"greenlink.exe";
    // Program, window and -g value match what the tool itself would pass, so only the sender's
    // process id tells this one apart.
    platform::ChildProcess stranger = platform::spawn_program(
        {program, {program, L"-z", util::format_wide(L"0x%x", window_.value), L"-g", std::to_wstring(::getpid())}, {}});
    ASSERT_TRUE(stranger);
    started_.push_back(stranger.pid());
    // Green sends two reports, and both must be refused; waiting for just one could miss the other
    // being accepted.
    EXPECT_TRUE(pump_until([&] { return ignored_ >= 2; }));
    EXPECT_TRUE(green_results_.empty());
    EXPECT_EQ(state_.green_port(), 0);
    EXPECT_EQ(state_.green_quit_thread(), 0u);
    // state_ knows nothing of this process, so its stops would not end it, and TearDown() expects
    // it gone.
    stranger.kill();
}

TEST_F(ChannelLaunch, ACommandLineOverTheLimitStartsNothing)
{
    // Used as both user and address, this gives 1022 characters before the program path and the
    // other options are added.
    std::string long_text(511, 'x');
    state_.SetUpstream(upstream_proxy(long_text.c_str(), "", long_text.c_str()));
    EXPECT_FALSE(state_.StartGreen(window_, true));
    // A refused start leaves neither a process nor a command line behind, and the start below
    // shows that the channel can still be used.
    EXPECT_TRUE(state_.green_process().empty());
    EXPECT_TRUE(state_.green_process().command_line.empty());
    // The same upstream with short texts is started.
    state_.SetUpstream(upstream_proxy("u", "", "h"));
    EXPECT_TRUE(state_.StartGreen(window_, true));
    green_pid();
    EXPECT_TRUE(green_up());
}

TEST(ChannelStop, StoppingAChannelNeverStartedMakesNoCall)
{
    channeltest::use_test_channel_settings();
    std::vector<std::pair<platform::ThreadId, platform::MessageId>> posted;
    // The function passed in takes the place of the real posting, so the test sees each quit
    // message without a thread to receive it.
    ChannelState state([&](platform::ThreadId thread, platform::MessageId message) {
        posted.emplace_back(thread, message);
        return true;
    });
    auto before = Clock::now();
    state.StopGreen();
    state.StopEnhanced();
    // Far below the grace of 1000 ms, so no wait took place.
    EXPECT_LT(Clock::now() - before, 100ms);
    EXPECT_TRUE(posted.empty());

    // A quit thread without a process still gets its message; the missing
    // process ends the wait at once.
    ASSERT_EQ(state.HandleGreenReport("qxsocks-threadid:77"), 2);
    // The report counts as failed because its first number is 0, but 88 is still kept as the quit
    // thread.
    ASSERT_FALSE(state.HandleEnhancedReport(0, 88));
    before = Clock::now();
    state.StopGreen();
    state.StopEnhanced();
    EXPECT_LT(Clock::now() - before, 100ms);
    using Posted = std::pair<platform::ThreadId, platform::MessageId>;
    // One message per channel, in the order of the stops, each with its channel's own message
    // number.
    EXPECT_EQ(posted, (std::vector<Posted>{{77, kGreenQuitMessage}, {88, kEnhancedQuitMessage}}));
    EXPECT_EQ(state.green_quit_thread(), 0u);
    EXPECT_EQ(state.enhanced_quit_thread(), 0u);
}

TEST_F(ChannelLaunch, TheShutdownStopsTheTakenRecordsAfterTheObjectIsGone)
{
    ChannelState& shared = ChannelState::Instance();
    // The reports must go to the object that started the program; state_ would not know the sender
    // and they would be ignored.
    target_ = &shared;
    ASSERT_TRUE(shared.StartGreen(window_, false));
    pid_t pid = shared.green_process().child.pid();
    // Noted by hand, since green_pid() reads state_ and not the shared object.
    started_.push_back(pid);
    ASSERT_TRUE(green_up());
    // Set back before the shared object is destroyed, so that the window is not left with a
    // dangling pointer.
    target_ = &state_;

    // Taking the records moves the process and its quit thread out and leaves the object empty, so
    // from here on only `records` can stop the program.
    RelayRecords records = shared.TakeRelayRecords();
    EXPECT_TRUE(shared.green_process().empty());
    EXPECT_EQ(shared.green_quit_thread(), 0u);
    EXPECT_NE(records.green_quit_thread, 0u);
    util::run_cleanups();
    ASSERT_FALSE(util::LazySingleton<ChannelState>::created());
    EXPECT_TRUE(process_exists(pid)) << "destroying the object stops nothing";

    auto before = Clock::now();
    // Works from the records alone, with the object already gone, and empties them, so the same
    // records hold nothing to stop a second time.
    stop_relay_records(records);
    EXPECT_LT(Clock::now() - before, 1000ms) << "the copied quit thread should have ended it";
    EXPECT_FALSE(process_exists(pid));
    EXPECT_TRUE(records.green_process.empty());
    EXPECT_EQ(records.green_quit_thread, 0u);
}

} // namespace
