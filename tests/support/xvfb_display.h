#pragma once

#include "child_process.h"

#include <optional>
#include <string>
#include <vector>

// An Xvfb server of the test's own on a display number it picks itself
// (-displayfd), off the network; $DISPLAY points at it while it lives.
// Like a desktop it names its session bus, one that is not there
// ($DBUS_SESSION_BUS_ADDRESS): with none named, the first D-Bus client (SDL,
// for input methods) would fork the test to launch a bus, and a fork of a
// threaded process under AddressSanitizer can hang before it execs.
// Test thread only.
namespace testsupport {

class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool ok() const { return !name_.empty(); }
    const std::string& name() const { return name_; }  // ":N"
    // The server's process, for what it costs; 0 when it did not start.
    pid_t pid() const { return server_ ? server_->pid() : 0; }

private:
    std::optional<ChildProcess> server_;
    std::string name_;
    std::optional<std::string> old_display_, old_session_bus_;
};

// An X client program started on the display of $DISPLAY (a compositing
// manager, ...), ended when the object goes.
class XClient {
public:
    explicit XClient(std::vector<std::string> argv);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    bool running();

private:
    std::optional<ChildProcess> process_;
};

} // namespace testsupport
