#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kittest {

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
    // Real device motion (XTest).
    void move_pointer(int x, int y);
    // The pointer jumps, as a program warping it makes it.
    void warp_pointer(int x, int y);
    void button(bool down);
    // A press and release of the key with `keysym` (XK_Return, ...).
    void key(unsigned long keysym);
    // The top-level window whose _NET_WM_NAME is `net_wm_name_utf8`.
    std::optional<unsigned long> find_window(const std::string& net_wm_name_utf8);
    // Where a window's top-left corner is on the screen.
    std::optional<std::pair<int, int>> window_origin(unsigned long window);
    // A text property of a window (WM_NAME, ...) as UTF-8, with the name of
    // its type; decoded as clients do, in a UTF-8 locale.
    struct TextProperty {
        std::string type;
        std::string utf8;
    };
    std::optional<TextProperty> wm_name(unsigned long window);
    // Whether a compositing manager owns the screen's _NET_WM_CM_S selection.
    bool compositing();
    // _NET_WM_NAME, which holds UTF-8 bytes.
    std::optional<std::string> net_wm_name(unsigned long window);

private:
    void* display_;
};

} // namespace kittest
