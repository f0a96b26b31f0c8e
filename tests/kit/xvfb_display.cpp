#include "xvfb_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace kittest {
namespace {

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

} // namespace

XvfbDisplay::XvfbDisplay()
{
    // A display number whose lock and socket nobody holds; the -nolisten
    // option keeps the server off the network.
    for (int n = 90 + static_cast<int>(getpid() % 200); n < 400; ++n) {
        std::string number = std::to_string(n);
        if (exists("/tmp/.X" + number + "-lock") || exists("/tmp/.X11-unix/X" + number))
            continue;
        name_ = ":" + number;
        testsupport::ChildProcess::Options options;
        options.quiet_stderr = true;
        server_ = testsupport::ChildProcess::start(
            {"Xvfb", name_, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"}, options);
        if (!server_)
            return;
        std::string socket = "/tmp/.X11-unix/X" + number;
        for (int i = 0; i < 200 && !ready_; ++i) {
            if (exists(socket)) {
                ready_ = true;
                break;
            }
            if (server_->wait(std::chrono::milliseconds(25)).has_value())
                break;  // it ended: the number was taken after all
        }
        if (ready_)
            break;
        server_.reset();
    }
    if (!ready_)
        return;
    if (const char* old = std::getenv("DISPLAY")) {
        had_display_ = true;
        old_display_ = old;
    }
    setenv("DISPLAY", name_.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay()
{
    if (ready_) {
        if (had_display_)
            setenv("DISPLAY", old_display_.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    if (server_) {
        server_->signal(SIGTERM);
        if (!server_->wait(std::chrono::seconds(3)))
            server_->kill();
    }
}

XScreen::XScreen() : display_(XOpenDisplay(nullptr)) {}

XScreen::~XScreen()
{
    if (display_)
        XCloseDisplay(static_cast<Display*>(display_));
}

unsigned long XScreen::pixel(int x, int y)
{
    auto* d = static_cast<Display*>(display_);
    XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return 0xdeadbeef;
    unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return p;
}

void XScreen::move_pointer(int x, int y)
{
    auto* d = static_cast<Display*>(display_);
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
}

void XScreen::button(bool down)
{
    auto* d = static_cast<Display*>(display_);
    XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
    XFlush(d);
}

} // namespace kittest
