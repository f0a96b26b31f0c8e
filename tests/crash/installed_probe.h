#pragma once

#include "temp_dir.h"

#include <string>
#include <vector>

// The crash probe laid out as the tool is installed, in a folder of the
// test's own: the program, and, when asked for, the crash-report library
// with its dump helper beside it. Dumps land in its "excpetion" folder.
namespace crashtest {

class InstalledProbe {
public:
    explicit InstalledProbe(bool with_library);

    bool ready() const { return ready_; }
    std::string program() const { return folder_.file("crash_probe"); }
    std::string dump_folder() const { return folder_.file("excpetion"); }
    // Names of the files in the dump folder.
    std::vector<std::string> dumps() const;

    std::vector<std::string> command(const std::string& mode) const;

private:
    testsupport::TempDir folder_;
    bool ready_ = false;
};

// The environment for the probe: its clock set to `local_time` ("2021-03-03
// 09:05:00") in its time zone (UTC), and its settings ("QUPDATE_...=...").
std::vector<std::string> probe_environment(const std::string& local_time, std::vector<std::string> settings = {});
// The same on the real clock (certificates must still be valid).
std::vector<std::string> probe_environment_now(std::vector<std::string> settings);

// The dump name that a crash at 09:05 on 3 March 2021 gets.
inline const std::string kMarch3rdDumpName = "Qorvane软件升级程序@V1.0.0-2021-03-03-09-05.dmp";

} // namespace crashtest
