/*
 * Checks INI handling at two levels: text held in memory and files on disk. The IniDocument tests
 * parse a string and then look a key up, or set one key and compare the whole serialized text. The
 * IniFile tests go through the path-based read and write functions, each in a temporary folder of
 * its own, and look at the returned values, the file's bytes, its mode and the folder around it.
 * The tests share no state, so they can run in any order.
 */
#include "platform/ini_file.h"

#include "temp_dir.h"
#include "util/encoding.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// The platform functions take wide paths while the temporary folder hands out narrow ones, so
// every path passes through here as UTF-8.
std::wstring wide(const std::string& s)
{
    return util::utf8_to_wide(util::Utf8String(s.data(), s.size()));
}

struct ReadCase {
    const char* what;
    std::string file;
    const wchar_t* section;
    const wchar_t* key;
    // An empty optional means that the key was not found, which differs from a key that is present
    // with nothing after its equals sign: "User=" must give L"".
    std::optional<std::wstring> expected;
};

TEST(IniDocument, ReadRules)
{
    // The rows also fix where a line is split: "PassWord=a=b" is divided at its first equals sign,
    // so the value is "a=b". Blanks go from both ends of a value but stay inside it, as in "host
    // name".
    const ReadCase cases[] = {
        {"plain", "[Proxy]\nPort=8080\n", L"Proxy", L"Port", L"8080"},
        {"section ignores case", "[proxy]\nPort=1\n", L"PROXY", L"Port", L"1"},
        {"key ignores case", "[Proxy]\npassword=x\n", L"Proxy", L"PassWord", L"x"},
        {"names and value trimmed", "  [ Proxy ]  \n  Address =  host name  \n", L"Proxy", L"Address", L"host name"},
        {"crlf lines", "[Proxy]\r\nUser=bob\r\n", L"Proxy", L"User", L"bob"},
        {"missing key", "[Proxy]\nPort=1\n", L"Proxy", L"User", std::nullopt},
        {"missing section", "[Other]\nPort=1\n", L"Proxy", L"Port", std::nullopt},
        {"key of another section", "[Other]\nPort=1\n[Proxy]\nWay=2\n", L"Proxy", L"Port", std::nullopt},
        {"first key wins", "[Proxy]\nWay=1\nWay=2\n", L"Proxy", L"Way", L"1"},
        {"comment skipped", "[Proxy]\n;Port=1\nPort=2\n", L"Proxy", L"Port", L"2"},
        {"empty value", "[Proxy]\nUser=\n", L"Proxy", L"User", L""},
        {"value keeps equals signs", "[Proxy]\nPassWord=a=b\n", L"Proxy", L"PassWord", L"a=b"},
        {"utf8 with bom", "\xEF\xBB\xBF[Proxy]\nUser=用户\n", L"Proxy", L"User", L"用户"},
        {"no final newline", "[Proxy]\nPort=9", L"Proxy", L"Port", L"9"},
        {"empty file", "", L"Proxy", L"Port", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::IniDocument::parse(c.file).get(c.section, c.key), c.expected) << c.what;
}

struct WriteCase {
    const char* what;
    std::string before;
    std::string after;
};

TEST(IniDocument, WriteChangesOnlyItsOwnLine)
{
    // An existing key keeps the spelling it has in the file: setting KCPActive on "kcpactive=1"
    // gives "kcpactive=0". A new key goes after the last filled line of its section, before the
    // blank line that separates the next one. A last line without a newline, such as "x=1", gets
    // one before a new section is added.
    const WriteCase cases[] = {
        {"new file", "", "[Proxy]\nKCPActive=0\n"},
        {"replace value, keep others", "; note\n[Proxy]\nPort=1\nkcpactive=1\nWay=2\n",
         "; note\n[Proxy]\nPort=1\nkcpactive=0\nWay=2\n"},
        {"append to section before the next one", "[Proxy]\nPort=1\n\n[Other]\nx=1\n",
         "[Proxy]\nPort=1\nKCPActive=0\n\n[Other]\nx=1\n"},
        {"new section at end", "[Other]\nx=1", "[Other]\nx=1\n[Proxy]\nKCPActive=0\n"},
        {"crlf kept", "[Proxy]\r\nKCPActive=1\r\n", "[Proxy]\r\nKCPActive=0\r\n"},
    };
    for (const auto& c : cases) {
        auto doc = platform::IniDocument::parse(c.before);
        doc.set(L"Proxy", L"KCPActive", L"0");
        // Comparing the full text catches a change to any other line, to the line ends or to the
        // order.
        EXPECT_EQ(doc.serialize(), c.after) << c.what;
    }
}

TEST(IniFile, ReadIntTakesTheLeadingNumber)
{
    // Text without a leading number gives 0, not the default of 7 passed below, because the key
    // does exist. 99999999999 does not fit an int and stops at the largest one, 2147483647.
    const std::pair<std::string, int> cases[] = {
        {"8080", 8080}, {"abc", 0}, {"12abc", 12}, {" -5", -5}, {"", 0}, {"99999999999", 2147483647},
    };
    testsupport::TempDir dir;
    for (const auto& [value, expected] : cases) {
        testsupport::write_file(dir.file("config.ini"), "[Proxy]\nPort=" + value + "\n");
        EXPECT_EQ(platform::ini_read_int(wide(dir.file("config.ini")), L"Proxy", L"Port", 7), expected) << value;
    }
    // The file from the last round is still there and has a Port but no Missing key. A missing key
    // and a missing file both lead to the default.
    EXPECT_EQ(platform::ini_read_int(wide(dir.file("config.ini")), L"Proxy", L"Missing", 7), 7);
    EXPECT_EQ(platform::ini_read_int(wide(dir.file("none.ini")), L"Proxy", L"Port", 7), 7);
}

TEST(IniFile, ReadStringIsCutToTheBuffer)
{
    testsupport::TempDir dir;
    testsupport::write_file(dir.file("config.ini"), "[Proxy]\nAddress=" + std::string(6000, 'h') + "\n");
    std::wstring value = platform::ini_read_string(wide(dir.file("config.ini")), L"Proxy", L"Address", L"", 4999);
    EXPECT_EQ(value, std::wstring(4999, L'h'));
    EXPECT_EQ(platform::ini_read_string(wide(dir.file("none.ini")), L"Proxy", L"Address", L"dflt", 4999), L"dflt");
}

TEST(IniFile, WriteIsAtomicAndKeepsTheFileMode)
{
    testsupport::TempDir dir;
    std::string path = dir.file("config.ini");
    testsupport::write_file(path, "[Proxy]\nPort=1\n");
    ::chmod(path.c_str(), 0600);
    ASSERT_TRUE(platform::ini_write_string(wide(path), L"Proxy", L"GreenChannelActive", L"1"));
    EXPECT_EQ(testsupport::read_file(path), "[Proxy]\nPort=1\nGreenChannelActive=1\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // no temporary file is left beside it
    size_t entries = 0;
    for (auto it = std::filesystem::directory_iterator(dir.path()); it != std::filesystem::directory_iterator(); ++it)
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(IniFile, WriteFailsWithoutTheFolderAndLeavesReadOnlyFilesAlone)
{
    testsupport::TempDir dir;
    // The folder "sys" does not exist, and the write has to fail without creating it.
    EXPECT_FALSE(platform::ini_write_string(wide(dir.file("sys/config.ini")), L"Proxy", L"KCPActive", L"0"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("sys")));

    std::string path = dir.file("config.ini");
    // Replacing a file by renaming another over it needs write permission on the folder only, so
    // mode 0444 would not by itself stop a writer that works that way.
    testsupport::write_file(path, "[Proxy]\nKCPActive=1\n");
    ::chmod(path.c_str(), 0444);
    EXPECT_FALSE(platform::ini_write_string(wide(path), L"Proxy", L"KCPActive", L"0"));
    EXPECT_EQ(testsupport::read_file(path), "[Proxy]\nKCPActive=1\n");
}

} // namespace
