/*
 * Checks the command lines built for the two relay programs, in each of the forms a RelayCommand
 * carries. One is the argument vector, one is a single line for display with the password masked,
 * and the password itself is held apart from both. The tests feed in fixed window and process
 * numbers with various upstream proxy records and compare every form exactly. The last test works
 * at the edge of the length limit, which is measured with the real password in place of the mask.
 */
#include "channels/relay_command_line.h"

#include <gtest/gtest.h>

namespace {

using channels::RelayCommand;

// The blank in the folder name shows where quoting is applied: the displayed line puts quotes
// around the program path, while the argument vector holds it bare.
const std::wstring kDir = L"/opt/qu date/";
// The green line prints this in hexadecimal as 0x1a2b and the enhanced line in decimal as 6699,
// which is the same number.
constexpr platform::WindowHandle kWindow{0x1a2b};
constexpr pid_t kToolPid = 4321;

FixedProxyRecord upstream(int32_t kind, const char* user, const char* password, const char* address, uint16_t port)
{
    FixedProxyRecord record;
    record.kind = kind;
    record.user = user;
    record.password = password;
    record.address = address;
    record.port = port;
    return record;
}

TEST(RelayCommandLine, GreenLinesWithAndWithoutUpstream)
{
    struct Case {
        const char* what;
        std::optional<FixedProxyRecord> upstream;
        std::wstring shown;
        // Only the part between the window and the process id is listed here; the loop adds the
        // fixed arguments around it.
        std::vector<std::wstring> upstream_arguments;
        std::string password;
    };
    // The value after -t is 1 as soon as a user or a password is present, and 0 when both are
    // empty. A password that is not empty appears as "fd:3" in the arguments and as six stars in
    // the displayed line; an empty one stays empty in both. Without an upstream the displayed line
    // keeps two blanks before -g.
    const Case cases[] = {
        {"no upstream", std::nullopt, L"\"/opt/qu date/greenlink.exe\" -z 0x1a2b  -g 4321", {}, ""},
        {"SOCKS5 with a login", upstream(1, "bob", "s3cret", "proxy.example", 1080),
         L"\"/opt/qu date/greenlink.exe\" -z 0x1a2b -x 1 -t 1 -u bob -w ****** -i proxy.example -d 1080 -g 4321",
         {L"-x", L"1", L"-t", L"1", L"-u", L"bob", L"-w", L"fd:3", L"-i", L"proxy.example", L"-d", L"1080"},
         "s3cret"},
        {"empty password", upstream(2, "bob", "", "proxy.example", 8080),
         L"\"/opt/qu date/greenlink.exe\" -z 0x1a2b -x 2 -t 1 -u bob -w  -i proxy.example -d 8080 -g 4321",
         {L"-x", L"2", L"-t", L"1", L"-u", L"bob", L"-w", L"", L"-i", L"proxy.example", L"-d", L"8080"}, ""},
        {"no login", upstream(0, "", "", "10.0.0.1", 1080),
         L"\"/opt/qu date/greenlink.exe\" -z 0x1a2b -x 0 -t 0 -u  -w  -i 10.0.0.1 -d 1080 -g 4321",
         {L"-x", L"0", L"-t", L"0", L"-u", L"", L"-w", L"", L"-i", L"10.0.0.1", L"-d", L"1080"}, ""},
        {"password only", upstream(1, "", "pw", "h", 1), L"\"/opt/qu date/greenlink.exe\" -z 0x1a2b -x 1 -t 1 -u  -w ****** -i h -d 1 -g 4321",
         {L"-x", L"1", L"-t", L"1", L"-u", L"", L"-w", L"fd:3", L"-i", L"h", L"-d", L"1"}, "pw"},
        {"blanks and quotes", upstream(1, "a b", "p \"q\"", "x\" -g 1 \"y", 1080),
         L"\"/opt/qu date/greenlink.exe\" -z 0x1a2b -x 1 -t 1 -u a b -w ****** -i x\" -g 1 \"y -d 1080 -g 4321",
         {L"-x", L"1", L"-t", L"1", L"-u", L"a b", L"-w", L"fd:3", L"-i", L"x\" -g 1 \"y", L"-d", L"1080"},
         "p \"q\""},
    };
    for (const Case& c : cases) {
        // A null pointer stands for "no upstream"; otherwise the pointer refers to the record
        // inside the table row, which outlives the call.
        RelayCommand command = channels::green_command(kDir, kWindow, c.upstream ? &*c.upstream : nullptr, kToolPid);
        EXPECT_EQ(command.program, L"/opt/qu date/greenlink.exe") << c.what;
        EXPECT_EQ(command.shown, c.shown) << c.what;
        std::vector<std::wstring> arguments = {L"/opt/qu date/greenlink.exe", L"-z", L"0x1a2b"};
        arguments.insert(arguments.end(), c.upstream_arguments.begin(), c.upstream_arguments.end());
        arguments.insert(arguments.end(), {L"-g", L"4321"});
        // In the row with quotes the address looks like a second -g option in the displayed line,
        // yet it has to remain one single element here.
        EXPECT_EQ(command.arguments, arguments) << c.what;
        EXPECT_EQ(command.password, c.password) << c.what;
        EXPECT_TRUE(command.fits()) << c.what;
    }
}

TEST(RelayCommandLine, EnhancedLine)
{
    RelayCommand command = channels::enhanced_command(kDir, kWindow, kToolPid);
    EXPECT_EQ(command.shown, L"\"/opt/qu date/turbolinkLocal.exe\" --hwnd 6699 --log2console false --parentId 4321 "
                             L"--logname \"/opt/qu date/sys/turbolinkupdatelog.txt\"");
    EXPECT_EQ(command.arguments,
              (std::vector<std::wstring>{L"/opt/qu date/turbolinkLocal.exe", L"--hwnd", L"6699", L"--log2console",
                                         L"false", L"--parentId", L"4321", L"--logname",
                                         L"/opt/qu date/sys/turbolinkupdatelog.txt"}));
    EXPECT_TRUE(command.password.empty());
    EXPECT_TRUE(command.fits());
}

TEST(RelayCommandLine, TheLimitCountsTheRealPasswordNotItsMask)
{
    // Without upstream texts the line is this long; the address fills it up.
    const std::wstring base = channels::green_command(kDir, kWindow, nullptr, kToolPid).shown;
    const FixedProxyRecord no_texts = upstream(1, "", "", "", 1080);
    const std::wstring empty_texts = channels::green_command(kDir, kWindow, &no_texts, kToolPid).shown;
    // This many more characters bring the line exactly to the limit. A password changes -t from 0
    // to 1, which leaves the length as it is, so the same figure serves the rows with a password.
    const size_t room = channels::kCommandLineLimit - empty_texts.size();
    // The rows subtract up to 20 from this unsigned number, so it must be large enough not to wrap
    // around.
    ASSERT_GT(room, 100u);
    ASSERT_GT(empty_texts.size(), base.size());

    struct Case {
        size_t address_length;
        std::string password;
        bool fits;
    };
    // A line of exactly the limit still fits. With an address of room - 6, six password characters
    // reach the limit and a seventh goes one over it.
    const Case cases[] = {
        {room, "", true},
        {room + 1, "", false},
        {room - 6, "123456", true},
        {room - 6, "1234567", false},  // the mask alone (6) would still fit
        {room - 20, std::string(20, 'p'), true},
        {room - 20, std::string(21, 'p'), false},
    };
    for (const Case& c : cases) {
        std::string address(c.address_length, 'h');
        FixedProxyRecord record = upstream(1, "", c.password.c_str(), address.c_str(), 1080);
        RelayCommand command = channels::green_command(kDir, kWindow, &record, kToolPid);
        EXPECT_EQ(command.fits(), c.fits) << c.address_length << " + " << c.password.size();
        // The mask counts for 6 only when it is there. For "1234567" the full length is the
        // displayed length - 6 + 7, one more than what is shown.
        EXPECT_EQ(command.full_length, command.shown.size() - (c.password.empty() ? 0 : 6) + c.password.size());
    }
}

} // namespace
