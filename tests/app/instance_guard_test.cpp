/*
 * Runs copies of a probe program from separate folders to check who sees whose guard. The fixture
 * installs the probe, starts it in a mode that holds, checks or names the guard, and turns its
 * output or exit status into a value the tests compare. Probes started through the fixture share
 * its runtime folder, so their installation paths are what tells them apart. The last test calls
 * the guard functions inside the test process, with the runtime folder set in its own environment.
 */
#include "app/instance_guard.h"

#include "child_process.h"
#include "temp_dir.h"
#include "util/base64.h"
#include "util/encoding.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

// Copies of the probe program in installation folders of the test's own,
// all sharing one private runtime folder.
class InstanceGuard : public testing::Test {
protected:
    std::string install(const std::string& folder)
    {
        fs::path dir = fs::path(root_.path()) / folder;
        fs::create_directories(dir);
        // Some tests install into the same folder name twice, such as "\xFF" in two of the pairs
        // below, so an existing copy has to be replaced.
        fs::copy_file(GUARD_PROBE_PATH, dir / "guard_probe", fs::copy_options::overwrite_existing);
        return (dir / "guard_probe").string();
    }

    ChildProcess::Options options(bool capture) const
    {
        ChildProcess::Options o;
        o.env_overrides = {"XDG_RUNTIME_DIR=" + runtime_.path()};
        o.capture_stdout = capture;
        return o;
    }

    std::optional<ChildProcess> hold(const std::string& exe)
    {
        auto child = ChildProcess::start({exe, "hold"}, options(true));
        if (!child)
            return std::nullopt;
        // Waiting for "held" means the guard is already taken when this returns, so a check
        // started next cannot run ahead of it.
        auto line = child->read_line(10s);
        if (line != "held")
            return std::nullopt;
        return child;
    }

    bool sees_guard(const std::string& exe)
    {
        auto child = ChildProcess::start({exe, "check"}, options(false));
        auto status = child ? child->wait(10s) : std::nullopt;
        // A probe that did not start or exit normally also yields false below; this expectation
        // keeps that from passing as "no guard seen".
        EXPECT_TRUE(status && WIFEXITED(*status));
        return status && WEXITSTATUS(*status) == 1;
    }

    // Gives an empty string when the probe yields no line, so two failed probes compare equal and
    // fail the tests that expect different names.
    std::string name_of(const std::string& exe)
    {
        auto child = ChildProcess::start({exe, "name"}, options(true));
        return child ? child->read_line(10s).value_or("") : "";
    }

    testsupport::TempDir root_;
    testsupport::TempDir runtime_;
};

TEST_F(InstanceGuard, SecondProcessSeesTheGuardOnlyWhileTheFirstHoldsIt)
{
    std::string exe = install("tool");
    EXPECT_FALSE(sees_guard(exe));
    {
        auto holder = hold(exe);
        ASSERT_TRUE(holder);
        EXPECT_TRUE(sees_guard(exe));
        // The probe waits in an endless loop, so its guard object is not destroyed in the ordinary
        // way. Waiting for its exit keeps the final check from running too early.
        holder->signal(SIGTERM);
        ASSERT_TRUE(holder->wait(10s));
    }
    EXPECT_FALSE(sees_guard(exe));
}

TEST_F(InstanceGuard, GuardVanishesWhenTheHolderIsKilled)
{
    std::string exe = install("tool");
    auto holder = hold(exe);
    ASSERT_TRUE(holder);
    EXPECT_TRUE(sees_guard(exe));
    holder->kill();
    EXPECT_FALSE(sees_guard(exe));
    // and can be taken again
    EXPECT_TRUE(hold(exe));
}

TEST_F(InstanceGuard, TwoInstallationFoldersHaveTwoGuards)
{
    std::string a = install("a");
    std::string b = install("b");
    EXPECT_NE(name_of(a), name_of(b));
    auto holder = hold(a);
    ASSERT_TRUE(holder);
    EXPECT_TRUE(sees_guard(a));
    EXPECT_FALSE(sees_guard(b));
    EXPECT_TRUE(hold(b));
}

TEST_F(InstanceGuard, NameIsBase64OfTheGbkFolderAndQUpdate)
{
    // Folder names chosen so the encoded byte counts leave each remainder.
    for (std::string folder : {"x", "xx", "xxx", "升级工具"}) {
        std::string exe = install(folder);
        // Keeps the trailing slash, which is part of the encoded text: ".../x/guard_probe" gives
        // ".../x/", and "QUpdate" follows it directly.
        std::string dir = exe.substr(0, exe.rfind('/') + 1);
        util::GbkString gbk = util::wide_to_gbk(util::utf8_to_wide(util::Utf8String(dir.data(), dir.size())) + L"QUpdate");
        std::string expected = util::base64_encode(util::bytes_of(gbk));
        std::string name = name_of(exe);
        EXPECT_EQ(name, expected) << folder;
        size_t pad = gbk.size() % 3 == 0 ? 0 : 3 - gbk.size() % 3;
        // With 10 bytes the name has 16 characters, two of them "=". The last other character is
        // at index 13, and 16 - 13 is 3, the padding plus one.
        EXPECT_EQ(name.size() - name.find_last_not_of('='), pad + 1) << folder;
    }
}

TEST_F(InstanceGuard, FoldersThatDifferOnlyInBytesTheCodePageCannotHoldHaveTwoGuards)
{
    const std::pair<std::string, std::string> pairs[] = {
        {"\xFF", "\xFE"},                  // not UTF-8
        {"\xFF", "?"},                     // not UTF-8, and the code page's substitute
        {"\xB0\xA1", "啊"},                // a name's code-page-936 bytes, and the name
        {"한", "글"},                       // characters code page 936 cannot hold
        {"한", "?"},
        {"\xED\xB2\x80", "\xED\xB2\x81"},  // encoded surrogates are not UTF-8
    };
    for (const auto& [first, second] : pairs) {
        std::string a = install(first);
        std::string b = install(second);
        std::string shown = testing::PrintToString(first) + " " + testing::PrintToString(second);
        EXPECT_NE(name_of(a), name_of(b)) << shown;
        auto holder = hold(a);
        ASSERT_TRUE(holder) << shown;
        EXPECT_TRUE(sees_guard(a)) << shown;
        EXPECT_FALSE(sees_guard(b)) << shown;
    }
}

TEST_F(InstanceGuard, NameTooLongForThePlatformFailsBothCalls)
{
    // Each folder level is short enough to create, but the two levels, their slashes and "QUpdate"
    // make 249 bytes, which is already 332 base64 characters before the temporary folder's path is
    // added.
    std::string exe = install(std::string(120, 'd') + "/" + std::string(120, 'e'));
    auto child = ChildProcess::start({exe, "hold"}, options(true));
    ASSERT_TRUE(child);
    EXPECT_EQ(child->read_line(10s), "failed");
    EXPECT_FALSE(sees_guard(exe));
}

TEST(InstanceGuardInProcess, OwnHandleCountsAsAnotherInstanceUntilReleased)
{
    testsupport::TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    EXPECT_FALSE(util::another_instance_running());
    {
        auto guard = util::create_instance_mutex();
        ASSERT_TRUE(guard);
        EXPECT_TRUE(util::another_instance_running());
        // probing again must not disturb the holder
        EXPECT_TRUE(util::another_instance_running());
    }
    EXPECT_FALSE(util::another_instance_running());
    ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
