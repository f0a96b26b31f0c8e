#pragma once

#include "platform/bounded_log_file.h"

#include <string>
#include <string_view>

// The tool's support log, "sys/qupdate.log" of the installation folder: one
// line per event of a run (start, each download attempt, each relay
// program, the signature verdict, the end), for a support desk to read.
// Lines never carry a password, key or login.
namespace util {

// The log file's place: sys/qupdate.log beside the tool.
std::wstring support_log_path();

// Makes `log` the one support_line() writes to until this object goes; the
// entry point owns both and ends the scope after every thread that logs
// (the download worker, the relay programs' watch) has ended. Main thread.
class SupportLogScope {
public:
    explicit SupportLogScope(platform::BoundedLogFile& log);
    ~SupportLogScope();
    SupportLogScope(const SupportLogScope&) = delete;
    SupportLogScope& operator=(const SupportLogScope&) = delete;
};

// Appends a line to the open support log; without one the line goes
// nowhere (tests, tools that run the parts alone). Any thread.
void support_line(std::string_view text);

} // namespace util
