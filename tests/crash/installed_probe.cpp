/*
 * Lays the crash probe out in a temporary folder as an installed tool and supplies the command and
 * environment to run it with. The constructor does all the copying and records in ready() whether
 * it worked, so callers check that before they run the command; dumps() is read after the crash.
 */
#include "installed_probe.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace crashtest {
namespace {

bool copy_program(const std::string& from, const std::string& to)
{
    std::error_code error;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
    if (error)
        return false;
    // The owner must be able to execute the copy, whatever rights the original had.
    std::filesystem::permissions(to, std::filesystem::perms::owner_all, error);
    return !error;
}

} // namespace

InstalledProbe::InstalledProbe(bool with_library)
{
    ready_ = copy_program(CRASH_PROBE_PATH, program());
#ifdef FAULTPOST_LIBRARY_PATH
    if (with_library) {
        ready_ = ready_ && copy_program(FAULTPOST_LIBRARY_PATH, folder_.file("libFaultPost.so")) &&
                 copy_program(FAULTPOST_DUMP_HELPER_PATH, folder_.file("faultpost-dump"));
    }
#else
    // This build has no library to copy, so asking for one leaves the probe not ready.
    ready_ = ready_ && !with_library;
#endif
}

std::vector<std::string> InstalledProbe::dumps() const
{
    std::vector<std::string> names;
    std::error_code error;
    // With an error code a missing folder gives an empty list and no exception.
    for (const auto& entry : std::filesystem::directory_iterator(dump_folder(), error))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, and tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> InstalledProbe::command(const std::string& mode) const
{
    return {program(), mode};
}

std::vector<std::string> probe_environment(const std::string& local_time, std::vector<std::string> settings)
{
    // faketime's library preloaded straight into the probe (its wrapper
    // program would turn the crash into an exit code). "@": the clock starts
    // there and runs on, so time-outs still work.
    settings.push_back("LD_PRELOAD=" LIBFAKETIME_PATH);
    settings.push_back("FAKETIME=@" + local_time);
    // Makes the local time given by the caller independent of the machine's time zone.
    settings.push_back("TZ=UTC");
    return settings;
}

std::vector<std::string> probe_environment_now(std::vector<std::string> settings)
{
    return settings;
}

} // namespace crashtest
