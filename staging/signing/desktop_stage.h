#pragma once

#include "temp_dir.h"

#include <chrono>
#include <optional>
#include <string>

namespace sigtest {

// Stages a desktop for this process and the programs it starts: the
// generic xdg-open finds, through a test-local XDG configuration, the open
// recorder as the application for Windows programs, and the recorder
// writes what it was started on to a file of the stage. Programs started
// directly record themselves to the same file. Changes the process's
// environment; one stage at a time.
class DesktopStage {
public:
    DesktopStage(const testsupport::TempDir& dir, const std::string& recorder);

    // The bytes the recorder saw, once it has written them.
    std::optional<std::string> wait_for_record(std::chrono::milliseconds timeout) const;
    // What was opened, when exactly one open happened: the record within
    // `wait`, which is then taken away; a second record within `again`
    // sets `opened_twice`.
    std::optional<std::string> wait_for_single_open(std::chrono::milliseconds wait, std::chrono::milliseconds again,
                                                    bool& opened_twice) const;
    // The arguments the recorder was started with, one a line.
    std::string recorded_args() const;

private:
    std::string record_;
};

} // namespace sigtest
