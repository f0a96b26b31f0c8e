#include "util/support_log.h"

#include "util/folders.h"

#include <mutex>

namespace util {
namespace {

// The open log, if any. Writers hold the lock for their line, so the scope
// cannot end under a line being written.
struct OpenLog {
    std::mutex lock;
    platform::BoundedLogFile* log = nullptr;
};

OpenLog& open_log()
{
    static OpenLog instance;
    return instance;
}

} // namespace

std::wstring support_log_path()
{
    return module_dir() + L"sys/qupdate.log";
}

SupportLogScope::SupportLogScope(platform::BoundedLogFile& log)
{
    std::lock_guard<std::mutex> hold(open_log().lock);
    open_log().log = &log;
}

SupportLogScope::~SupportLogScope()
{
    std::lock_guard<std::mutex> hold(open_log().lock);
    open_log().log = nullptr;
}

void support_line(std::string_view text)
{
    std::lock_guard<std::mutex> hold(open_log().lock);
    if (open_log().log)
        open_log().log->line(text);
}

} // namespace util
