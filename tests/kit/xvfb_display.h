#pragma once

#include "child_process.h"

#include <optional>
#include <string>

// An Xvfb server started for one test on a free display number, stopped
// when the object goes. Sets $DISPLAY for the process while it lives.
namespace kittest {

class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool ok() const { return server_.has_value() && ready_; }
    const std::string& name() const { return name_; }  // ":N"

private:
    std::optional<testsupport::ChildProcess> server_;
    std::string name_;
    std::string old_display_;
    bool had_display_ = false;
    bool ready_ = false;
};

// A client connection to the display of $DISPLAY for looking at the screen
// and making real input with the XTest extension.
class XScreen {
public:
    XScreen();
    ~XScreen();
    XScreen(const XScreen&) = delete;
    XScreen& operator=(const XScreen&) = delete;

    bool ok() const { return display_ != nullptr; }
    // 0xRRGGBB of a screen pixel.
    unsigned long pixel(int x, int y);
    void move_pointer(int x, int y);
    void button(bool down);

private:
    void* display_;
};

} // namespace kittest
