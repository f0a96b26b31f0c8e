// Runs the main window for a while with its background animating and
// prints the CPU time it took (as % of one core) and the peak memory; then
// the same window as long again with the animation hidden (the floor), so
// that the difference is what the animation costs, per frame shown.
//
//   main_wnd_bench [--headless | --sdl | --xvfb] [--seconds N]
//
// --headless (default) paints without a window; --sdl uses the display of
// $DISPLAY; --xvfb starts an Xvfb server of its own and uses that. The
// download job the window starts fails at once against a loopback port
// where nobody listens, so only the window's own work is measured.
#include "net.h"
#include "xvfb_display.h"

#include "download/data_manager.h"
#include "kit/headless_backend.h"
#include "kit/window_messages.h"
#include "platform/queue/message_queue.h"
#include "platform/queue/window_registry.h"
#include "ui/main_wnd.h"
#include "util/cleanup.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Timer ids of this benchmark; BenchWnd tells its own WM_TIMER messages from the window's other
// timers by them.
constexpr platform::WParam kStopTimer = 0x5742;
// By then the background has played through once, so every frame is decoded
// and what follows is the steady cost of animating.
constexpr platform::WParam kSteadyTimer = 0x5743;
// A run has to last longer than this to yield any steady figures.
constexpr auto kSteadyAfter = std::chrono::seconds(3);
// Hides the animation as soon as the window runs, for the floor.
constexpr platform::WParam kHideTimer = 0x5744;

double cpu_seconds();
double thread_cpu_seconds();

class BenchWnd : public CMainWnd {
public:
    BenchWnd(kit::BackendKind kind, bool hide_animation) : hide_animation_(hide_animation) { SetBackendKind(kind); }

    kit::LResult HandleCustomMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam,
                                     bool& handled) override
    {
        if (msg == platform::WM_TIMER && wParam == kHideTimer) {
            platform::kill_timer(GetHWND(), kHideTimer);
            if (kit::CControlUI* anim = m_PaintManager.FindControl(L"GifAnim"))
                anim->SetVisible(false);
        }
        if (msg == platform::WM_TIMER && wParam == kSteadyTimer) {
            platform::kill_timer(GetHWND(), kSteadyTimer);
            steady_cpu = cpu_seconds();
            steady_at = std::chrono::steady_clock::now();
            steady_paints = paints;
            steady_paint_cpu = paint_cpu;
        }
        if (msg == platform::WM_TIMER && wParam == kStopTimer) {
            platform::kill_timer(GetHWND(), kStopTimer);
            PostMessage(platform::WM_CLOSE, 0, 0);
        }
        return CMainWnd::HandleCustomMessage(msg, wParam, lParam, handled);
    }

    int paints = 0;
    double steady_cpu = 0;
    std::chrono::steady_clock::time_point steady_at;
    int steady_paints = 0;
    double steady_paint_cpu = 0;
    bool hide_animation_;

protected:
    kit::LResult HandleMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam) override
    {
        if (msg != kit::WM_KIT_PAINT)
            return CMainWnd::HandleMessage(msg, wParam, lParam);
        ++paints;
        double start = thread_cpu_seconds();
        kit::LResult result = CMainWnd::HandleMessage(msg, wParam, lParam);
        double spent = thread_cpu_seconds() - start;
        paint_cpu += spent;
        if (steady_paints > 0)
            steady_paint_times.push_back(spent);
        return result;
    }

public:
    // CPU time of the UI thread spent in paints, and each steady paint's.
    double paint_cpu = 0;
    std::vector<double> steady_paint_times;
};

// Resident memory now, from /proc.
double rss_mib()
{
    // The kernel gives the figure in kB: "VmRSS: 20480 kB" yields 20.0, as stod skips the leading
    // blanks and stops at the unit. Without such a line the result is 0.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// User plus system time of the whole process, all threads included, so work done off the window's
// thread counts too. Only differences between two readings are of use here.
double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double thread_cpu_seconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// On Linux ru_maxrss is in KiB, hence one division. It is a high-water mark that does not fall
// again, so main reads it before the second window can raise it.
double peak_rss_mib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// User and system time of another process, from /proc.
std::optional<double> process_cpu_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name is the second field, in parentheses, and may itself hold blanks or a
    // parenthesis; counting fields is only reliable after the last one. An unreadable file gives
    // empty text and ends here with nothing.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // What follows the name begins with field 3; user and system time are fields 14 and 15, in
    // clock ticks. With 100 ticks a second, 250 and 50 ticks make 3.0 s.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Run {
    double wall = 0, cpu = 0;
    int paints = 0;
    double startup_cpu = 0;
    double steady_wall = 0, steady_cpu = 0;
    int steady_paints = 0;
    double steady_paint_cpu = 0;
    double steady_paint_median = 0;
    double rss_start = 0;
    std::optional<double> xvfb_percent;

    // The zero check covers runs too short for the mark. With 0.35 s of CPU in 7 s this gives
    // 0.05, which steady_percent turns into 5 %.
    double steady_cpu_per_second() const { return steady_wall > 0 ? steady_cpu / steady_wall : 0; }
    double steady_percent() const { return 100.0 * steady_cpu_per_second(); }
    double steady_paints_per_second() const { return steady_wall > 0 ? steady_paints / steady_wall : 0; }
};

// Runs one main window for `seconds`, its animation hidden or playing.
std::optional<Run> run_window(const std::string& mode, int seconds, bool hide_animation, pid_t xvfb_pid)
{
    platform::MessageQueue queue;
    Run run;
    double cpu_start = cpu_seconds();
    run.rss_start = rss_mib();
    BenchWnd wnd(mode == "--headless" ? kit::BackendKind::headless : kit::BackendKind::sdl, hide_animation);
    if (!wnd.Create({}, L"Qorvane软件下载工具", kit::UI_WNDSTYLE_DIALOG, 0))
        return std::nullopt;
    wnd.CenterWindow();
    wnd.SetIcon(102);
    double cpu_ready = cpu_seconds();
    run.startup_cpu = cpu_ready - cpu_start;
    std::optional<double> xvfb_before = xvfb_pid ? process_cpu_seconds(xvfb_pid) : std::nullopt;
    platform::set_timer(wnd.GetHWND(), kStopTimer, std::chrono::seconds(seconds));
    platform::set_timer(wnd.GetHWND(), kSteadyTimer, kSteadyAfter);
    if (hide_animation)
        platform::set_timer(wnd.GetHWND(), kHideTimer, std::chrono::milliseconds(1));
    auto wall_start = std::chrono::steady_clock::now();
    wnd.RunModal();
    auto wall_end = std::chrono::steady_clock::now();
    run.wall = std::chrono::duration<double>(wall_end - wall_start).count();
    run.cpu = cpu_seconds() - cpu_ready;
    run.paints = wnd.paints;
    if (wnd.steady_paints > 0) {
        run.steady_wall = std::chrono::duration<double>(wall_end - wnd.steady_at).count();
        run.steady_cpu = cpu_seconds() - wnd.steady_cpu;
        run.steady_paints = wnd.paints - wnd.steady_paints;
        run.steady_paint_cpu = wnd.paint_cpu - wnd.steady_paint_cpu;
        std::vector<double>& times = wnd.steady_paint_times;
        if (!times.empty()) {
            std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
            run.steady_paint_median = times[times.size() / 2];
        }
    }
    if (xvfb_before)
        if (std::optional<double> after = process_cpu_seconds(xvfb_pid))
            run.xvfb_percent = 100.0 * (*after - *xvfb_before) / run.wall;
    return run;
}

void print_run(const std::string& title, const Run& run)
{
    std::printf("%s, %.1f s: %d paints (%.1f per second)\n", title.c_str(), run.wall, run.paints, run.paints / run.wall);
    std::printf("  start-up (Create, CenterWindow, SetIcon): %.0f ms CPU\n", run.startup_cpu * 1000);
    std::printf("  CPU while running: %.3f s = %.2f %% of one core\n", run.cpu, 100.0 * run.cpu / run.wall);
    if (run.steady_wall > 0)
        std::printf("  of which after the first %lld s (every frame decoded): %.2f %% of one core, %.0f us per paint, "
                    "%.0f us of it in the paint itself (median %.0f us)\n",
                    static_cast<long long>(kSteadyAfter.count()), run.steady_percent(),
                    1e6 * run.steady_cpu / std::max(run.steady_paints, 1),
                    1e6 * run.steady_paint_cpu / std::max(run.steady_paints, 1), 1e6 * run.steady_paint_median);
    if (run.xvfb_percent)
        std::printf("  Xvfb server CPU meanwhile: %.2f %% of one core\n", *run.xvfb_percent);
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = "--headless";
    int seconds = 10;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (arg == "--headless" || arg == "--sdl" || arg == "--xvfb")
            mode = arg;
        else {
            std::fprintf(stderr, "usage: %s [--headless|--sdl|--xvfb] [--seconds N]\n", argv[0]);
            return 2;
        }
    }

    std::optional<testsupport::XvfbDisplay> xvfb;
    if (mode == "--xvfb") {
        xvfb.emplace();
        if (!xvfb->ok()) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
    }

    char folder_template[] = "/tmp/qu-main-wnd-bench-XXXXXX";
    if (!mkdtemp(folder_template)) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string closed = std::to_string(testsupport::free_tcp_port());
    ::setenv("TMPDIR", folder_template, 1);
    ::setenv("QUPDATE_INSTALLER_BASE_URL", ("http://127.0.0.1:" + closed + "/").c_str(), 1);
    ::setenv("QUPDATE_RELAY_SERVER_HOST", "127.0.0.1", 1);
    ::setenv("QUPDATE_RELAY_SERVER_PORT", closed.c_str(), 1);

    int result = 0;
    std::optional<Run> animated = run_window(mode, seconds, false, xvfb ? xvfb->pid() : 0);
    double peak_animated = peak_rss_mib();
    std::optional<Run> floor = animated ? run_window(mode, seconds, true, xvfb ? xvfb->pid() : 0) : std::nullopt;
    if (!animated || !floor) {
        std::fprintf(stderr, "the window could not be created\n");
        result = 1;
    } else {
        print_run("main window " + mode.substr(2) + ", background animating", *animated);
        std::printf("  peak RSS: %.1f MiB (%.1f MiB before the window existed)\n", peak_animated, animated->rss_start);
        print_run("the floor: the same window with the animation hidden", *floor);
        double frames = animated->steady_paints_per_second();
        if (frames > 0)
            std::printf("the animation itself, after the first %lld s: %.2f %% of one core, %.0f us per frame "
                        "(%.1f frames per second)\n",
                        static_cast<long long>(kSteadyAfter.count()),
                        animated->steady_percent() - floor->steady_percent(),
                        1e6 * (animated->steady_cpu_per_second() - floor->steady_cpu_per_second()) / frames, frames);
    }
    util::run_cleanups();
    std::filesystem::remove_all(folder_template);
    return result;
}
