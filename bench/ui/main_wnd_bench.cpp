// Runs the main window for a while with its background animating and
// prints the CPU time it took (as % of one core) and the peak memory.
//
//   main_wnd_bench [--headless | --sdl | --xvfb] [--seconds N]
//
// --headless (default) paints without a window; --sdl uses the display of
// $DISPLAY; --xvfb starts an Xvfb server of its own and uses that. The
// download job the window starts fails at once against a loopback port
// where nobody listens, so only the window's own work is measured.
#include "child_process.h"
#include "net.h"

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
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

constexpr platform::WParam kStopTimer = 0x5742;
// By then the background has played through once, so every frame is decoded
// and what follows is the steady cost of animating.
constexpr platform::WParam kSteadyTimer = 0x5743;
constexpr auto kSteadyAfter = std::chrono::seconds(3);

double cpu_seconds();

class BenchWnd : public CMainWnd {
public:
    explicit BenchWnd(kit::BackendKind kind) { SetBackendKind(kind); }

    kit::LResult HandleCustomMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam,
                                     bool& handled) override
    {
        if (msg == platform::WM_TIMER && wParam == kSteadyTimer) {
            platform::kill_timer(GetHWND(), kSteadyTimer);
            steady_cpu = cpu_seconds();
            steady_at = std::chrono::steady_clock::now();
            steady_paints = paints;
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

protected:
    kit::LResult HandleMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam) override
    {
        if (msg == kit::WM_KIT_PAINT)
            ++paints;
        return CMainWnd::HandleMessage(msg, wParam, lParam);
    }
};

// Resident memory now, from /proc.
double rss_mib()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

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
    std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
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

    std::optional<testsupport::ChildProcess> xvfb;
    if (mode == "--xvfb") {
        testsupport::ChildProcess::Options options;
        options.capture_stdout = true;
        options.quiet_stderr = true;
        xvfb = testsupport::ChildProcess::start(
            {"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"}, options);
        std::optional<std::string> number = xvfb ? xvfb->read_line(std::chrono::seconds(15)) : std::nullopt;
        if (!number) {
            std::fprintf(stderr, "Xvfb did not start\n");
            return 1;
        }
        ::setenv("DISPLAY", (":" + *number).c_str(), 1);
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
    {
        platform::MessageQueue queue;
        double cpu_start = cpu_seconds();
        double rss_start = rss_mib();
        BenchWnd wnd(mode == "--headless" ? kit::BackendKind::headless : kit::BackendKind::sdl);
        if (!wnd.Create({}, L"Qorvane软件下载工具", kit::UI_WNDSTYLE_DIALOG, 0)) {
            std::fprintf(stderr, "the window could not be created\n");
            result = 1;
        } else {
            wnd.CenterWindow();
            wnd.SetIcon(102);
            double cpu_ready = cpu_seconds();
            std::optional<double> xvfb_before = xvfb ? process_cpu_seconds(xvfb->pid()) : std::nullopt;
            platform::set_timer(wnd.GetHWND(), kStopTimer, std::chrono::seconds(seconds));
            platform::set_timer(wnd.GetHWND(), kSteadyTimer, kSteadyAfter);
            auto wall_start = std::chrono::steady_clock::now();
            wnd.RunModal();
            double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
            double cpu = cpu_seconds() - cpu_ready;
            std::printf("main window %s, %.1f s animating: %d paints (%.1f per second)\n", mode.c_str() + 2, wall,
                        wnd.paints, wnd.paints / wall);
            std::printf("  start-up (Create, CenterWindow, SetIcon): %.0f ms CPU\n", (cpu_ready - cpu_start) * 1000);
            std::printf("  CPU while running: %.3f s = %.2f %% of one core\n", cpu, 100.0 * cpu / wall);
            if (wnd.steady_paints > 0) {
                double steady_wall =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - wnd.steady_at).count();
                double steady = cpu_seconds() - wnd.steady_cpu;
                std::printf("  of which after the first %lld s (every frame decoded): %.2f %% of one core, "
                            "%.2f ms per paint\n",
                            static_cast<long long>(kSteadyAfter.count()), 100.0 * steady / steady_wall,
                            1000.0 * steady / std::max(wnd.paints - wnd.steady_paints, 1));
            }
            std::printf("  peak RSS: %.1f MiB (%.1f MiB before the window existed)\n", peak_rss_mib(), rss_start);
            if (xvfb_before)
                if (std::optional<double> after = process_cpu_seconds(xvfb->pid()))
                    std::printf("  Xvfb server CPU meanwhile: %.2f %% of one core\n", 100.0 * (*after - *xvfb_before) / wall);
        }
    }
    util::run_cleanups();
    std::filesystem::remove_all(folder_template);
    return result;
}
