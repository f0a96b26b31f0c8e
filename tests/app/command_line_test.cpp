/*
 * Checks the argument parser directly on wide-string vectors and then through a probe process that
 * prints what it parsed from its own arguments.
 */
#include "app/command_line.h"

#include "child_process.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

struct Case {
    std::vector<std::wstring> argv;
    CommandLineArgs expected;
};

TEST(ParseCommandLine, TakesTwoOrThreeArgumentsOnly)
{
    // The program name counts towards the size, so vectors of three or four entries fill the
    // result and sizes 1, 2 and 5 leave all three fields empty. An empty account is still
    // accepted: the last case keeps "pw" as the password.
    const Case cases[] = {
        {{L"tool"}, {}},
        {{L"tool", L"alice"}, {}},
        {{L"tool", L"alice", L"秘密"}, {L"alice", L"秘密", L""}},
        {{L"tool", L"alice", L"pw", L"prog"}, {L"alice", L"pw", L"prog"}},
        {{L"tool", L"a", L"b", L"c", L"d"}, {}},
        {{L"tool", L"", L"pw"}, {L"", L"pw", L""}},
    };
    for (const auto& c : cases) {
        CommandLineArgs args;
        parse_command_line(c.argv, args);
        EXPECT_EQ(args.account, c.expected.account) << c.argv.size();
        EXPECT_EQ(args.password, c.expected.password) << c.argv.size();
        EXPECT_EQ(args.program, c.expected.program) << c.argv.size();
    }
}

TEST(ParseCommandLine, ReadsTheProgramsOwnArguments)
{
    testsupport::ChildProcess::Options options;
    options.capture_stdout = true;
    auto child = testsupport::ChildProcess::start({GUARD_PROBE_PATH, "args", "with blank", "密码"}, options);
    ASSERT_TRUE(child);
    // "args" itself is the first argument
    EXPECT_EQ(child->read_line(10s), "args");
    EXPECT_EQ(child->read_line(10s), "with blank");
    EXPECT_EQ(child->read_line(10s), "密码");
}

} // namespace
