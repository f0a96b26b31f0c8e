// Repaint cost of a kit window: a 540 x 360 window whose whole area is
// repainted 25 times a second (as an animated background does) for 10
// seconds. Reports the CPU time of the process as a share of one core and
// its peak resident memory. Runs headless, or with --sdl in a real window
// (start it under a display, e.g. xvfb-run).
#include "kit/control.h"
#include "kit/paint_manager.h"
#include "kit/resource_store.h"
#include "kit/window_impl_base.h"
#include "platform/queue/message_queue.h"

#include <cairo.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned kFrameMs = 40;  // 25 frames a second
constexpr unsigned kFrameTimer = 1;

// A full-window picture that changes every frame, like a GIF frame.
class FrameControl : public kit::CControlUI {
public:
    // Counts timer ticks, each of which sets a new colour; main() takes the difference over the
    // measured stretch.
    int frames = 0;
    void DoInit() override { GetManager()->SetTimer(this, kFrameTimer, kFrameMs); }
    void DoEvent(kit::TEventUI& event) override
    {
        if (event.Type == kit::EventTimer && event.wParam == kFrameTimer) {
            ++frames;
            // The unsigned product wraps at 32 bits and the shift leaves 24 of them for the
            // colour, under an alpha that is always opaque: frame 1 gives 0xff9e3779, frame 2
            // gives 0xff3c6ef3.
            SetBkColor(0xff000000u | static_cast<unsigned>(frames * 2654435761u >> 8));
        }
    }
};

// The names here are tied to the code: "60001" is the picture that register_background() stores,
// the Frame element is made by CreateControl(), and frame() finds it as "frame". Its 540 x 360
// must match the window's size for the whole area to be repainted.
const char* kLayout = R"(<Window size="540,360" roundcorner="3,3">
  <Font id="0" name="微软雅黑" size="16" default="true"/>
  <VerticalLayout bkimage="file='60001'">
    <Frame name="frame" float="true" width="540" height="360"/>
    <Control height="250" mouse="false"/>
    <Label name="news" height="50" padding="10" text="正在下载文件...  42%" textcolor="#ffffffff"/>
    <Progress name="bar" height="16" padding="10,0,10,0" value="42" bkcolor="#ff404040"/>
  </VerticalLayout>
</Window>)";

// A window whose layout comes from the string above instead of a skin file, with one control type
// of its own.
class BenchWindow : public kit::WindowImplBase {
public:
    BenchWindow() : kit::WindowImplBase(true) {}
    std::wstring_view GetWindowClassName() const override { return L"Bench"; }
    std::wstring GetSkinFile() override { return L"bench"; }
    std::optional<std::string> GetSkinXml() const override { return std::string(kLayout); }
    kit::CControlUI* CreateControl(std::wstring_view name) override
    {
        return name == L"Frame" ? new FrameControl : nullptr;
    }
    // The unchecked cast holds only while the layout gives the name "frame" to a Frame element. It
    // finds nothing before the window has been created.
    FrameControl* frame() { return static_cast<FrameControl*>(m_PaintManager.FindControl(L"frame")); }
};

// A gradient background registered as a PNG resource.
void register_background()
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 540, 360);
    cairo_t* cr = cairo_create(s);
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 540, 360);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.1, 0.3, 0.6);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.8, 0.4, 0.2);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    // The context keeps its own reference to the pattern, so this releases only the one held here.
    cairo_pattern_destroy(p);
    cairo_destroy(cr);
    std::vector<std::uint8_t> png;
    // cairo hands over the PNG in pieces, so each call appends to the vector passed as the closure
    // pointer.
    cairo_surface_write_to_png_stream(
        s,
        [](void* c, const unsigned char* d, unsigned int n) {
            static_cast<std::vector<std::uint8_t>*>(c)->insert(static_cast<std::vector<std::uint8_t>*>(c)->end(), d, d + n);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(s);
    kit::ResourceStore::instance().add_copy(60001, L"PNG", png);
}

// User and system time of all the process's threads together: 1 s + 0 s and 300000 + 200000
// microseconds give 1.5.
double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Linux reports this peak in KiB. It covers the whole life of the process, start-up included,
// unlike the CPU figure.
long peak_rss_kb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    bool sdl = false;
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sdl") == 0)
            sdl = true;
        else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
    }
    // Stored before the window is created, because the layout refers to the picture by its number.
    register_background();
    // Declared before the window, so that it is destroyed after it.
    platform::MessageQueue queue;
    BenchWindow wnd;
    wnd.SetBackendKind(sdl ? kit::BackendKind::sdl : kit::BackendKind::headless);
    if (!wnd.Create({}, L"bench", kit::UI_WNDSTYLE_DIALOG, 0)) {
        std::fprintf(stderr, "window not created\n");
        return 1;
    }
    wnd.CenterWindow();
    wnd.ShowWindow(true);
    queue.dispatch_pending();  // first paint and start-up are not measured

    double cpu_before = cpu_seconds();
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::seconds(seconds);
    int frames_before = wnd.frame()->frames;
    queue.run_modal_loop([&] { return std::chrono::steady_clock::now() < end; });
    // Taken from the clock rather than from `seconds`, so a loop that ends a little late does not
    // distort the rates.
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = cpu_seconds() - cpu_before;
    int frames = wnd.frame()->frames - frames_before;

    // 0.5 s of CPU in 10 s is shown as 5 %; with several busy threads the share can pass 100 %.
    std::printf("kit repaint %s: %d full repaints of 540x360 in %.1f s (%.1f/s); CPU %.3f s = %.2f %% of one core; "
                "peak RSS %.1f MB\n",
                sdl ? "SDL2 window" : "headless", frames, wall, frames / wall, cpu, 100.0 * cpu / wall,
                peak_rss_kb() / 1024.0);
    return 0;
}
