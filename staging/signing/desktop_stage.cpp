/*
 * Gives the desktop opener a configuration private to the test, then waits for the file that the
 * recorder leaves behind. The constructor writes a desktop entry and a list of default
 * applications under the test's directory and points the environment there, so it has to run
 * before the programs that should see it are started. The waiting methods poll for the record; its
 * arguments lie in a file beside it that is written first, so read them after a record has
 * appeared.
 */
#include "desktop_stage.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

namespace sigtest {

DesktopStage::DesktopStage(const testsupport::TempDir& dir, const std::string& recorder)
    : record_(dir.file("record"))
{
    const std::string config = dir.file("config");
    const std::string data = dir.file("data");
    ::mkdir(config.c_str(), 0700);
    ::mkdir(data.c_str(), 0700);
    ::mkdir((data + "/applications").c_str(), 0700);
    testsupport::write_file(data + "/applications/qu-open-recorder.desktop",
                            "[Desktop Entry]\nType=Application\nName=Open recorder\nExec=" + recorder + " %f\n");
    // The entry is listed under three type names for Windows programs, so it is found whichever
    // one the opener detects. The file name has to match the desktop entry written above.
    testsupport::write_file(config + "/mimeapps.list",
                            "[Default Applications]\n"
                            "application/vnd.microsoft.portable-executable=qu-open-recorder.desktop\n"
                            "application/x-dosexec=qu-open-recorder.desktop\n"
                            "application/x-ms-dos-executable=qu-open-recorder.desktop\n");
    ::setenv("XDG_CURRENT_DESKTOP", "X-Generic", 1);
    ::setenv("DISPLAY", ":quupdate-test", 1);   // the generic opener asks for a display, never opens one
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
    ::setenv("QU_OPEN_RECORD", record_.c_str(), 1);
    // When the opener finds no application it falls back to web browsers;
    // a test must never start one.
    ::setenv("BROWSER", "/bin/false", 1);
    ::unsetenv("WAYLAND_DISPLAY");
}

std::optional<std::string> DesktopStage::wait_for_record(std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    struct stat st;
    // The file's existence is enough, since the recorder renames a finished file into place. It is
    // looked for before the deadline is tested, so a zero timeout still checks once.
    while (::stat(record_.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testsupport::read_file(record_);
}

std::optional<std::string> DesktopStage::wait_for_single_open(std::chrono::milliseconds wait,
                                                              std::chrono::milliseconds again,
                                                              bool& opened_twice) const
{
    std::optional<std::string> opened = wait_for_record(wait);
    // When nothing was opened, `opened_twice` is left as the caller set it.
    if (!opened)
        return std::nullopt;
    ::unlink(record_.c_str());
    // The first record had to be removed, or this wait would find it at once and report a second
    // open. With a single open this takes the whole of `again`.
    opened_twice = wait_for_record(again).has_value();
    return opened;
}

std::string DesktopStage::recorded_args() const
{
    return testsupport::read_file(record_ + ".args");
}

} // namespace sigtest
