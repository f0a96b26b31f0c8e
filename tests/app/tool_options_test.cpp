/*
 * Runs take_tool_options over a table of command lines and checks both of its results: the options
 * it returns and what it leaves in the argument list it was given. Rows that must be refused are
 * checked only for the missing result and a non-empty error text.
 */
#include "app/tool_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(ToolOptions, LeadingOptionsAreTakenOutAndTheRestLeftAsItIs)
{
    struct Case {
        const char* name;
        std::vector<std::wstring> argv;
        bool ok;
        // Both headless rows expect print_status as well, though --print-status is not given.
        bool help, headless, print_status;
        std::string picture;
        // The list after the call, program name still first. A "--" is taken out too: {qupdate,
        // --, --help, pw} leaves {qupdate, --help, pw}.
        std::vector<std::wstring> rest;
    } cases[] = {
        {"nothing", {L"qupdate"}, true, false, false, false, "", {L"qupdate"}},
        {"positional only", {L"qupdate", L"alice", L"pw"}, true, false, false, false, "", {L"qupdate", L"alice", L"pw"}},
        {"headless", {L"qupdate", L"--headless", L"alice", L"pw"}, true, false, true, true, "", {L"qupdate", L"alice", L"pw"}},
        {"headless with a picture", {L"qupdate", L"--headless=/tmp/a b.png"}, true, false, true, true, "/tmp/a b.png", {L"qupdate"}},
        {"help", {L"qupdate", L"--help"}, true, true, false, false, "", {L"qupdate"}},
        {"options end at the first positional", {L"qupdate", L"alice", L"--help"}, true, false, false, false, "",
         {L"qupdate", L"alice", L"--help"}},
        {"-- ends the options", {L"qupdate", L"--", L"--help", L"pw"}, true, false, false, false, "", {L"qupdate", L"--help", L"pw"}},
        {"status with a window", {L"qupdate", L"--print-status", L"alice"}, true, false, false, true, "", {L"qupdate", L"alice"}},
        {"unknown", {L"qupdate", L"--maximised"}, false, false, false, false, "", {}},
        {"headless with an empty picture", {L"qupdate", L"--headless="}, false, false, false, false, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The call changes the list it is given, so it gets a copy and the row stays as written.
        std::vector<std::wstring> argv = c.argv;
        std::string error;
        std::optional<ToolOptions> options = take_tool_options(argv, error);
        // A mismatch must end the test here, because the checks below dereference the result.
        ASSERT_EQ(options.has_value(), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(options->help, c.help);
        EXPECT_EQ(options->headless, c.headless);
        EXPECT_EQ(options->print_status, c.print_status);
        EXPECT_EQ(options->picture_path, c.picture);
        EXPECT_EQ(argv, c.rest);
    }
}

} // namespace
