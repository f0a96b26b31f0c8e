/*
 * Checks that loading the crash-report library either gives both exports or fails and leaves both
 * null. The failures are a file that cannot be loaded and a library that loads without the
 * exports.
 */
#include "crash/fault_post_library.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>

#include <dlfcn.h>

namespace {

// A library that loads but has neither export: the C++ runtime.
std::string runtime_library_path()
{
    Dl_info info{};
    // dladdr names the loaded file that holds std::terminate, wherever the system keeps it.
    if (dladdr(reinterpret_cast<void*>(&std::terminate), &info) == 0 || !info.dli_fname)
        return "";
    return info.dli_fname;
}

TEST(FaultPostLibrary, IsSkippedWhenItCannotBeLoaded)
{
    const std::string cases[] = {"/nowhere/libFaultPost.so", "libFaultPost.so", ""};
    for (const std::string& path : cases) {
        crash::FaultPostExports exports;
        EXPECT_FALSE(crash::load_fault_post_library(path.c_str(), exports)) << path;
        EXPECT_EQ(exports.create_dump_report, nullptr) << path;
        EXPECT_EQ(exports.create_reporter, nullptr) << path;
    }
}

TEST(FaultPostLibrary, IsSkippedWhenItHasNeitherExport)
{
    const std::string runtime = runtime_library_path();
    ASSERT_FALSE(runtime.empty());
    // A full path makes sure that the library is found, so the refusal comes from its missing
    // exports.
    ASSERT_EQ(runtime[0], '/');
    crash::FaultPostExports exports;
    EXPECT_FALSE(crash::load_fault_post_library(runtime.c_str(), exports));
    EXPECT_EQ(exports.create_dump_report, nullptr);
    EXPECT_EQ(exports.create_reporter, nullptr);
}

#ifdef FAULTPOST_LIBRARY_PATH
// Built only when the build provides the library.
TEST(FaultPostLibrary, GivesBothExportsOfTheRealLibrary)
{
    crash::FaultPostExports exports;
    ASSERT_TRUE(crash::load_fault_post_library(FAULTPOST_LIBRARY_PATH, exports));
    EXPECT_NE(exports.create_dump_report, nullptr);
    EXPECT_NE(exports.create_reporter, nullptr);
}
#endif

} // namespace
