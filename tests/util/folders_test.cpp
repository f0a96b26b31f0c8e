/*
 * Checks the path helpers against the real file system: taking a file name from a path, finding
 * the program's folder, testing for and creating folders, and choosing the temporary folder. Paths
 * are wide strings in the interface but bytes on disk, so several cases go through names that are
 * not valid UTF-8. The tests that change TMPDIR share a fixture that restores it.
 */
#include "test_text.h"
#include "util/folders.h"

#include "platform/files.h"
#include "temp_dir.h"
#include "util/encoding.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using testsupport::wide;

TEST(FileNameOf, Table)
{
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"C:\\a\\b.exe", L"b.exe"},
        {L"C:/a/b.exe", L"b.exe"},
        {L"C:\\a/b.exe", L"a/b.exe"},  // a backslash wins over a later slash
        {L"b.exe", L"b.exe"},
        {L"C:\\a\\", L""},
        {L"/opt/tool/", L""},
        {L"/opt/tool/QXSW_INST.exe", L"QXSW_INST.exe"},
        {L"", L""},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(util::file_name_of(path), name) << testing::PrintToString(path);
}

TEST(ModuleDir, IsTheExecutablesFolderWithTrailingSlash)
{
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    // Cutting one past the last slash keeps that slash, which callers rely on when they append a
    // name directly.
    std::string folder = exe.substr(0, exe.rfind('/') + 1);
    EXPECT_EQ(util::module_dir(), wide(folder));
}

TEST(ModuleDir, IsComputedOnceAndSameForConcurrentCallers)
{
    std::vector<const std::wstring*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &util::module_dir(); });
    for (auto& t : threads)
        t.join();
    // Compares addresses, not texts: every caller must get a reference to the same string.
    for (auto* p : seen)
        EXPECT_EQ(p, &util::module_dir());
}

TEST(DirectoryExists, OnlyForFolders)
{
    testsupport::TempDir dir;
    testsupport::write_file(dir.file("file"), "x");
    EXPECT_TRUE(util::directory_exists(wide(dir.path())));
    EXPECT_FALSE(util::directory_exists(wide(dir.file("file"))));
    EXPECT_FALSE(util::directory_exists(wide(dir.file("nothing"))));
    EXPECT_FALSE(util::directory_exists(L""));
}

TEST(MakeDirs, CreatesEveryMissingLevelAndLeavesExistingOnes)
{
    testsupport::TempDir dir;
    // Mixes both separators and ends in a non-ASCII name, so one call covers several missing
    // levels and the conversion to native bytes.
    std::wstring deep = wide(dir.path()) + L"/a/b\\c/升级";
    util::make_dirs(deep);
    EXPECT_TRUE(util::directory_exists(wide(dir.path()) + L"/a"));
    EXPECT_TRUE(util::directory_exists(wide(dir.path()) + L"/a/b\\c"));
    EXPECT_TRUE(util::directory_exists(deep));

    testsupport::write_file(dir.file("a/marker"), "keep");
    // The second call finds every level present and must leave the contents alone, which the
    // marker file shows.
    util::make_dirs(deep);
    EXPECT_EQ(testsupport::read_file(dir.file("a/marker")), "keep");
}

TEST(MakeDirs, PathThroughAFileCreatesNothingAndReportsNothing)
{
    testsupport::TempDir dir;
    testsupport::write_file(dir.file("file"), "x");
    // A folder cannot be made below a regular file. make_dirs returns without reporting that, so a
    // caller has to ask directory_exists afterwards.
    util::make_dirs(wide(dir.file("file/sub")));
    EXPECT_FALSE(util::directory_exists(wide(dir.file("file/sub"))));
}

// Folder names on Linux are bytes: one that is not UTF-8 is created and
// found under its own bytes, not under replacement characters.
TEST(MakeDirs, FolderNamesThatAreNotUtf8KeepTheirBytes)
{
    testsupport::TempDir dir;
    const std::string native = dir.path() + "/\xFF/caf\xE9";
    std::wstring path = platform::path_from_native(native);
    util::make_dirs(path);
    EXPECT_TRUE(std::filesystem::is_directory(native));
    EXPECT_TRUE(util::directory_exists(path));
    // EF BF BD is U+FFFD in UTF-8, the name the folder would get if its byte FF had been replaced
    // on the way.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/\xEF\xBF\xBD"));
}

// Saves TMPDIR before each test and puts it back afterwards, because the environment is shared by
// the whole process.
class TempDirEnv : public testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("TMPDIR"))
            saved_ = old;
    }
    void TearDown() override
    {
        if (saved_)
            ::setenv("TMPDIR", saved_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    // Empty when the variable was not set, so TearDown can tell that from a variable set to an
    // empty string.
    std::optional<std::string> saved_;
};

TEST_F(TempDirEnv, FollowsTmpdirAndEndsInSlash)
{
    testsupport::TempDir dir;
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    EXPECT_EQ(util::temp_dir(), wide(dir.path() + "/"));
}

TEST_F(TempDirEnv, TmpdirThatIsNotUtf8KeepsItsBytes)
{
    testsupport::TempDir dir;
    const std::string native = dir.path() + "/t\xFFmp";
    ::setenv("TMPDIR", native.c_str(), 1);
    // Compared as native bytes, where a replaced FF would show.
    EXPECT_EQ(platform::native_path(util::temp_dir()), native + "/");
}

TEST_F(TempDirEnv, WithoutTmpdirIsAPrivateFolderOfTheUser)
{
    ::unsetenv("TMPDIR");
    std::wstring temp = util::temp_dir();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), L'/');
    struct stat st;
    ASSERT_EQ(::lstat(platform::native_path(temp).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    // No permission bits may be set for group or others.
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

} // namespace
