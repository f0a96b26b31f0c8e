/*
 * Tests INI handling at two levels: an in-memory document that is parsed, queried, changed and
 * serialized as byte strings, and functions that read or write one key of a file given by its
 * path. The document tests are mostly tables run through one check, with the case's name or input
 * streamed into the failure so that a broken row can be found. The file tests each work in a
 * temporary folder of their own. Section, key and value are passed as wide strings while file
 * contents are compared as bytes, so a row also covers the conversion between them.
 */
#include "test_text.h"
#include "platform/ini_file.h"

#include "temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::wide;

// An `expected` of nullopt means that the section or key is not there, which is distinct from L"",
// a key that exists with nothing after its equals sign.
struct ReadCase {
    const char* what;
    std::string file;
    const wchar_t* section;
    const wchar_t* key;
    std::optional<std::wstring> expected;
};

TEST(IniDocument, ReadRules)
{
    // A line splits at its first equals sign only, so "PassWord=a=b" yields "a=b". The carriage
    // return of a CRLF line end must not end up in the value.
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

// Both texts are whole files, so the comparison also catches a change to a line that should have
// been left alone.
struct WriteCase {
    const char* what;
    std::string before;
    std::string after;
};

TEST(IniDocument, WriteChangesOnlyItsOwnLine)
{
    // A replaced line keeps the file's spelling of the key ("kcpactive"), while an added line
    // takes the caller's. An added key goes after the last filled line of its section, so the
    // blank line before [Other] stays a separator. A last line without a line end gets one before
    // a new header follows.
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
        // The result needs no check here: `before` and `after` differ in each row, so a refused
        // set would fail the comparison below.
        doc.set(L"Proxy", L"KCPActive", L"0");
        EXPECT_EQ(doc.serialize(), c.after) << c.what;
    }
}

TEST(IniDocument, OneMatchingPairOfQuotesAroundAValueIsDropped)
{
    // Blanks outside the quotes are trimmed before the pair is dropped, and blanks inside are
    // kept: `  "spaced"  ` reads as spaced, but `" p w "` keeps its outer blanks. The two quotes
    // must be the same character and two separate ones.
    const std::pair<std::string, std::wstring> cases[] = {
        {"\" p w \"", L" p w "},
        {"'1080'", L"1080"},
        {"  \"spaced\"  ", L"spaced"},
        {"\"\"", L""},
        {"''", L""},
        {"\"\"x\"\"", L"\"x\""},  // only one pair
        {"\"", L"\""},          // a lone quote is no pair
        {"'", L"'"},
        {"\"open", L"\"open"},
        {"close'", L"close'"},
        {"'mixed\"", L"'mixed\""},
        {"a \"b\" c", L"a \"b\" c"},
    };
    for (const auto& [value, expected] : cases) {
        auto doc = platform::IniDocument::parse("[Proxy]\nPassWord=" + value + "\n");
        EXPECT_EQ(doc.get(L"Proxy", L"PassWord"), expected) << value;
    }
}

TEST(IniDocument, ByteOrderMarksBeforeTheFirstSectionAreSkipped)
{
    // The section appears twice on purpose. If a mark hid the first header, the lookup would fall
    // through to the second [Proxy] and answer b instead of a.
    const std::string bom = "\xEF\xBB\xBF";
    for (const std::string& file : {bom + "[Proxy]\nUser=a\n[Proxy]\nUser=b\n",
                                     bom + bom + "[Proxy]\nUser=a\n[Proxy]\nUser=b\n"})
        EXPECT_EQ(platform::IniDocument::parse(file).get(L"Proxy", L"User"), L"a") << testing::PrintToString(file);
}

TEST(IniDocument, WriteKeepsWhatComesBeforeTheFirstSectionByteForByte)
{
    const std::string bom = "\xEF\xBB\xBF";
    // In the "mark only" row the mark counts as a line without an end, so a line end is added
    // first; otherwise the new header would share a line with the mark. The mixed line ends in
    // "mark and comments" must come back as they were.
    const WriteCase cases[] = {
        {"one mark", bom + "[Proxy]\nKCPActive=1\n", bom + "[Proxy]\nKCPActive=0\n"},
        {"two marks", bom + bom + "[Proxy]\nKCPActive=1\n", bom + bom + "[Proxy]\nKCPActive=0\n"},
        {"mark and comments", bom + "; kept\r\n\n# also kept\n[Proxy]\nPort=1\n",
         bom + "; kept\r\n\n# also kept\n[Proxy]\nPort=1\nKCPActive=0\n"},
        {"mark only", bom, bom + "\n[Proxy]\nKCPActive=0\n"},
        {"mark and another section", bom + "[Other]\nx=1\n", bom + "[Other]\nx=1\n[Proxy]\nKCPActive=0\n"},
    };
    for (const auto& c : cases) {
        auto doc = platform::IniDocument::parse(c.before);
        doc.set(L"Proxy", L"KCPActive", L"0");
        std::string written = doc.serialize();
        EXPECT_EQ(written, c.after) << c.what;
        // Matching bytes do not show that the result can be read, so the written text is parsed
        // once more and the key looked up in it.
        EXPECT_EQ(platform::IniDocument::parse(written).get(L"Proxy", L"KCPActive"), L"0") << c.what;
    }
}

TEST(IniDocument, NamesAndValuesThatCannotBeOneLineAreRefused)
{
    struct Case {
        const char* what;
        std::wstring section, key, value;
    };
    // Each of these would read back as something else. The first value would turn into three lines
    // and open a section [Other], key "a=b" with value x would read as key a with value "b=x", and
    // a name with outer blanks would be trimmed on reading and no longer match.
    const Case cases[] = {
        {"line break in value", L"Proxy", L"User", L"x\n[Other]\nUser=y"},
        {"carriage return in value", L"Proxy", L"User", L"x\ry"},
        {"line break in key", L"Proxy", L"Us\ner", L"x"},
        {"equals sign in key", L"Proxy", L"a=b", L"x"},
        {"key read as a comment", L"Proxy", L";User", L"x"},
        {"key read as a header", L"Proxy", L"[User]", L"x"},
        {"key with outer blanks", L"Proxy", L" User", L"x"},
        {"bracket in section", L"Pro]xy", L"User", L"x"},
        {"line break in section", L"Pro\nxy", L"User", L"x"},
        {"section with outer blanks", L"Proxy ", L"User", L"x"},
    };
    const std::string before = "[Proxy]\nUser=old\n";
    for (const auto& c : cases) {
        auto doc = platform::IniDocument::parse(before);
        EXPECT_FALSE(doc.set(c.section, c.key, c.value)) << c.what;
        EXPECT_EQ(doc.serialize(), before) << c.what;
    }
    auto doc = platform::IniDocument::parse(before);
    // Characters refused in a key are fine in a value: only the first equals sign splits the line,
    // and a semicolon starts a comment only at the front of a line.
    EXPECT_TRUE(doc.set(L"Proxy", L"User", L"a=b; c"));
    EXPECT_EQ(doc.get(L"Proxy", L"User"), L"a=b; c");
}

TEST(IniFile, ReadIntTakesTheLeadingNumber)
{
    // The default passed below is 7, which no row expects, so a fallback cannot pass for a parsed
    // number. Text without a leading number gives 0 because the key exists; 99999999999 is capped
    // at the largest 32-bit int.
    const std::pair<std::string, int> cases[] = {
        {"8080", 8080}, {"abc", 0}, {"12abc", 12}, {" -5", -5}, {"", 0}, {"99999999999", 2147483647},
    };
    testsupport::TempDir dir;
    for (const auto& [value, expected] : cases) {
        testsupport::write_file(dir.file("config.ini"), "[Proxy]\nPort=" + value + "\n");
        EXPECT_EQ(platform::ini_read_int(wide(dir.file("config.ini")), L"Proxy", L"Port", 7), expected) << value;
    }
    // The file still holds the last row's text here, so it is the key that is missing, and in the
    // next check the file.
    EXPECT_EQ(platform::ini_read_int(wide(dir.file("config.ini")), L"Proxy", L"Missing", 7), 7);
    EXPECT_EQ(platform::ini_read_int(wide(dir.file("none.ini")), L"Proxy", L"Port", 7), 7);
}

TEST(IniFile, ReadStringIsCutToTheBuffer)
{
    testsupport::TempDir dir;
    testsupport::write_file(dir.file("config.ini"), "[Proxy]\nAddress=" + std::string(6000, 'h') + "\n");
    std::wstring value = platform::ini_read_string(wide(dir.file("config.ini")), L"Proxy", L"Address", L"", 4999);
    // The limit counts characters of the result: 6000 go in and exactly 4999 come out, with none
    // given up for a terminator.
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
    // The mask removes the file type bits that st_mode also carries. Mode 0600 is tighter than
    // what a new file usually gets, so a replacement that did not take over the old mode would
    // show here.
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
    EXPECT_FALSE(platform::ini_write_string(wide(dir.file("sys/config.ini")), L"Proxy", L"KCPActive", L"0"));
    EXPECT_FALSE(std::filesystem::exists(dir.file("sys")));

    std::string path = dir.file("config.ini");
    testsupport::write_file(path, "[Proxy]\nKCPActive=1\n");
    ::chmod(path.c_str(), 0444);
    // Renaming a new file over an old one needs write permission on the folder, not on the file,
    // so mode 0444 would not by itself stop a write done that way.
    EXPECT_FALSE(platform::ini_write_string(wide(path), L"Proxy", L"KCPActive", L"0"));
    EXPECT_EQ(testsupport::read_file(path), "[Proxy]\nKCPActive=1\n");
}

// Something that is not a readable regular file where the INI file should
// be: it reads as a missing file and is never replaced.
TEST(IniFile, FolderOrPipeInPlaceOfTheFileReadsAsMissing)
{
    testsupport::TempDir dir;
    std::string folder = dir.file("folder.ini");
    // The inner folder makes the outer one non-empty, and its survival is checked at the end.
    std::filesystem::create_directories(folder + "/inside");
    std::string pipe = dir.file("pipe.ini");
    // Nobody opens the other end of this pipe, so a plain blocking open for reading would hang the
    // test instead of failing it.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& path : {folder, pipe}) {
        EXPECT_EQ(platform::ini_read_int(wide(path), L"Proxy", L"Port", 7), 7) << path;
        EXPECT_EQ(platform::ini_read_string(wide(path), L"Proxy", L"User", L"dflt", 4999), L"dflt") << path;
        EXPECT_FALSE(platform::ini_write_string(wide(path), L"Proxy", L"KCPActive", L"0")) << path;
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/inside"));
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
}

TEST(IniFile, QuotedIntegerReadsAsItsNumber)
{
    testsupport::TempDir dir;
    // The quotes go before the number is read, so '1080' gives 1080. The unclosed '1 keeps its
    // quote, has no leading digit and gives 0, not the default, since the key exists.
    testsupport::write_file(dir.file("config.ini"), "[Proxy]\nPort='1080'\nWay=\"2\"\nActive='1\n");
    EXPECT_EQ(platform::ini_read_int(wide(dir.file("config.ini")), L"Proxy", L"Port", 7), 1080);
    EXPECT_EQ(platform::ini_read_int(wide(dir.file("config.ini")), L"Proxy", L"Way", 7), 2);
    EXPECT_EQ(platform::ini_read_int(wide(dir.file("config.ini")), L"Proxy", L"Active", 7), 0);
}

} // namespace
