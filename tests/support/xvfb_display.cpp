/*
 * Runs child processes for tests that need an X server. The display's constructor starts the
 * server, waits for its number and only then changes the environment, which the destructor
 * restores. Clients inherit that environment, so start them after the display and end them before
 * it.
 */
#include "xvfb_display.h"

#include <chrono>
#include <csignal>
#include <cstdlib>

namespace testsupport {
namespace {

// Asks a child to end, and makes sure it does.
void stop(ChildProcess& process)
{
    process.signal(SIGTERM);
    if (!process.wait(std::chrono::seconds(3)))
        process.kill();
}

// Fails at once: no socket can be under /dev/null.
constexpr const char* kNoSessionBus = "unix:path=/dev/null/no-session-bus";

} // namespace

XvfbDisplay::XvfbDisplay()
{
    ChildProcess::Options options;
    options.capture_stdout = true;
    options.quiet_stderr = true;
    // Descriptor 1 is the captured stdout, where read_line() picks up the number.
    server_ = ChildProcess::start(
        {"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"}, options);
    if (!server_)
        return;
    // The server writes its display number once it accepts clients.
    std::optional<std::string> number = server_->read_line(std::chrono::seconds(15));
    // Without a number name_ stays empty: ok() is false and the environment untouched, yet the
    // destructor still stops the server.
    if (!number || number->empty())
        return;
    name_ = ":" + *number;
    // Copied before setenv(), which may invalidate the pointer; no value means the variable was
    // unset.
    if (const char* old = std::getenv("DISPLAY"))
        old_display_ = old;
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        old_session_bus_ = old;
    ::setenv("DISPLAY", name_.c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kNoSessionBus, 1);
}

XvfbDisplay::~XvfbDisplay()
{
    if (ok()) {
        if (old_display_)
            ::setenv("DISPLAY", old_display_->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
        if (old_session_bus_)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", old_session_bus_->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    if (server_)
        stop(*server_);
}

XClient::XClient(std::vector<std::string> argv)
{
    ChildProcess::Options options;
    options.quiet_stderr = true;
    process_ = ChildProcess::start(argv, options);
}

XClient::~XClient()
{
    if (process_)
        stop(*process_);
}

bool XClient::running()
{
    // A zero wait only polls; no result means the child has not ended.
    return process_ && !process_->wait(std::chrono::milliseconds(0)).has_value();
}

} // namespace testsupport
