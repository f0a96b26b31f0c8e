/*
 * Runs a private X server for a test, along with client programs and a connection for looking at
 * the screen. XvfbDisplay finds a free number, starts Xvfb, waits for its socket and then points
 * DISPLAY at it. XScreen connects to whatever DISPLAY names at that moment, so it has to be made
 * after the server is ready. Both owners of a child process end it in their destructor with
 * SIGTERM, and kill it if it is still running three seconds later.
 */
#include "xvfb_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <clocale>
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

// The search starts at a number taken from the process id, which spreads out tests that run in
// parallel: id 1234 gives 90 + 34 = 124. If no server gets ready, DISPLAY stays untouched and ok()
// is false.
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
        // The socket's appearance is the sign that the server can be reached; 200 waits of 25 ms
        // give it about 5 seconds.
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
        // Neither a server that ended nor one that was too slow is kept; the loop goes on with the
        // next number.
        server_.reset();
    }
    if (!ready_)
        return;
    // The value is copied because setenv may invalidate the pointer, and the flag tells an unset
    // DISPLAY from an empty one.
    if (const char* old = std::getenv("DISPLAY")) {
        had_display_ = true;
        old_display_ = old;
    }
    setenv("DISPLAY", name_.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay()
{
    // DISPLAY was changed only once the server was ready, so only then is there something to put
    // back.
    if (ready_) {
        if (had_display_)
            setenv("DISPLAY", old_display_.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    if (server_) {
        // SIGTERM lets the server remove its lock and socket files, which the search for a free
        // number looks at.
        server_->signal(SIGTERM);
        if (!server_->wait(std::chrono::seconds(3)))
            server_->kill();
    }
}

XClient::XClient(std::vector<std::string> argv)
{
    testsupport::ChildProcess::Options options;
    options.quiet_stderr = true;
    process_ = testsupport::ChildProcess::start(argv, options);
}

XClient::~XClient()
{
    if (!process_)
        return;
    process_->signal(SIGTERM);
    if (!process_->wait(std::chrono::seconds(3)))
        process_->kill();
}

bool XClient::running()
{
    // A zero timeout only polls; a process that could not be started counts as not running.
    return process_ && !process_->wait(std::chrono::milliseconds(0)).has_value();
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
    // Drops whatever lies above the 24 colour bits: 0xff336699 becomes 0x336699.
    unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return p;
}

void XScreen::move_pointer(int x, int y)
{
    auto* d = static_cast<Display*>(display_);
    // Screen -1 means the one the pointer is on.
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
}

void XScreen::warp_pointer(int x, int y)
{
    auto* d = static_cast<Display*>(display_);
    // With no source window the jump is unconditional, and the root as destination makes x and y
    // absolute.
    XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, x, y);
    XFlush(d);
}

std::optional<std::pair<int, int>> XScreen::window_origin(unsigned long window)
{
    auto* d = static_cast<Display*>(display_);
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &x, &y, &child))
        return std::nullopt;
    return std::make_pair(x, y);
}

std::optional<XScreen::TextProperty> XScreen::wm_name(unsigned long window)
{
    auto* d = static_cast<Display*>(display_);
    XTextProperty property{};
    if (!XGetWMName(d, window, &property) || !property.value)
        return std::nullopt;
    TextProperty result;
    if (char* type = XGetAtomName(d, property.encoding)) {
        result.type = type;
        XFree(type);
    }
    // Decoded in a UTF-8 locale, as a desktop's clients run.
    std::string old_locale = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    char** list = nullptr;
    int count = 0;
    int status = XmbTextPropertyToTextList(d, &property, &list, &count);
    std::setlocale(LC_CTYPE, old_locale.c_str());
    XFree(property.value);
    // A positive status counts characters that could not be converted, so a partly decoded name is
    // refused too.
    if (status != Success || count < 1)
        return std::nullopt;
    result.utf8 = list[0];
    XFreeStringList(list);
    return result;
}

bool XScreen::compositing()
{
    auto* d = static_cast<Display*>(display_);
    // Each screen has its own selection: screen 0 gives _NET_WM_CM_S0.
    std::string selection = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
    return XGetSelectionOwner(d, XInternAtom(d, selection.c_str(), False)) != None;
}

std::optional<std::string> XScreen::net_wm_name(unsigned long window)
{
    auto* d = static_cast<Display*>(display_);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), 0, 4096, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after, &data) != Success ||
        !data)
        return std::nullopt;
    std::string text(reinterpret_cast<char*>(data), count);
    XFree(data);
    return text;
}

void XScreen::button(bool down)
{
    auto* d = static_cast<Display*>(display_);
    // Button 1 stays down until a call with false, so a click takes two calls and a drag has
    // motion between them.
    XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
    XFlush(d);
}

} // namespace kittest
