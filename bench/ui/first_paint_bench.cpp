// Time from process start to the main window's first painted frame.
//
//   first_paint_bench [--headless | --sdl | --xvfb] [--runs N]
//
// Starts itself N times (default 10) as a child that builds the main window
// as the tool does (real resources, Create, CenterWindow, SetIcon, RunModal)
// and prints, on its standard output, the moments it reached main, finished
// Create and returned from its first paint, and the CPU time it had used by
// then (the figure a busy machine disturbs least). The parent takes the
// moment just before starting the child, so the figures include loading the
// program and its libraries. Moments are CLOCK_MONOTONIC, common to both
// processes.
//
// --headless (default) paints without a window; --sdl uses the display of
// $DISPLAY; --xvfb starts one Xvfb server of its own for all runs. The
// download job that the window starts fails at once against a loopback port
// where nobody listens.
#include "child_process.h"
#include "net.h"
#include "xvfb_display.h"

#include "kit/window_messages.h"
#include "platform/queue/message_queue.h"
#include "ui/main_wnd.h"
#include "util/cleanup.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

std::int64_t clock_ns(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t monotonic_ns()
{
    return clock_ns(CLOCK_MONOTONIC);
}

// The main window that reports its first paint and then closes.
class FirstPaintWnd : public CMainWnd {
public:
    explicit FirstPaintWnd(kit::BackendKind kind) { SetBackendKind(kind); }

protected:
    kit::LResult HandleMessage(platform::MessageId msg, kit::WParam wParam, kit::LParam lParam) override
    {
        kit::LResult result = CMainWnd::HandleMessage(msg, wParam, lParam);
        if (!painted_ && (msg == kit::WM_KIT_PAINT || msg == kit::WM_PAINT)) {
            painted_ = true;
            std::printf("painted %lld\n", static_cast<long long>(monotonic_ns()));
            // Every thread's CPU time since the process began.
            std::printf("cpu %lld\n", static_cast<long long>(clock_ns(CLOCK_PROCESS_CPUTIME_ID)));
            std::fflush(stdout);
            PostMessage(platform::WM_CLOSE, 0, 0);
        }
        return result;
    }

private:
    bool painted_ = false;
};

int run_child(const std::string& mode)
{
    std::printf("main %lld\n", static_cast<long long>(monotonic_ns()));
    char folder_template[] = "/tmp/qu-first-paint-bench-XXXXXX";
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
        FirstPaintWnd wnd(mode == "--headless" ? kit::BackendKind::headless : kit::BackendKind::sdl);
        if (!wnd.Create({}, L"Qorvane软件下载工具", kit::UI_WNDSTYLE_DIALOG, 0)) {
            std::fprintf(stderr, "the window could not be created\n");
            result = 1;
        } else {
            wnd.CenterWindow();
            wnd.SetIcon(102);
            std::printf("created %lld\n", static_cast<long long>(monotonic_ns()));
            std::fflush(stdout);
            wnd.RunModal();
        }
    }
    util::run_cleanups();
    std::filesystem::remove_all(folder_template);
    return result;
}

struct Run {
    double main_ms = 0, created_ms = 0, painted_ms = 0, cpu_ms = 0;
};

// One child run; nothing when it did not report all it should.
std::optional<Run> measure_once(const std::string& self, const std::string& mode)
{
    testsupport::ChildProcess::Options options;
    options.capture_stdout = true;
    std::int64_t start = monotonic_ns();
    std::optional<testsupport::ChildProcess> child = testsupport::ChildProcess::start({self, "--child", mode}, options);
    if (!child)
        return std::nullopt;
    Run run;
    int seen = 0;
    while (seen < 4) {
        std::optional<std::string> line = child->read_line(std::chrono::seconds(20));
        if (!line)
            return std::nullopt;
        char what[16] = {};
        long long at = 0;
        if (std::sscanf(line->c_str(), "%15s %lld", what, &at) != 2)
            continue;
        double ms = static_cast<double>(at - start) / 1e6;
        if (std::strcmp(what, "main") == 0)
            run.main_ms = ms, ++seen;
        else if (std::strcmp(what, "created") == 0)
            run.created_ms = ms, ++seen;
        else if (std::strcmp(what, "painted") == 0)
            run.painted_ms = ms, ++seen;
        else if (std::strcmp(what, "cpu") == 0)
            run.cpu_ms = static_cast<double>(at) / 1e6, ++seen;
    }
    std::optional<int> status = child->wait(std::chrono::seconds(20));
    if (!status || *status != 0)
        std::fprintf(stderr, "the child did not end cleanly\n");
    return run;
}

void print_row(const char* what, std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::printf("  %-30s median %6.1f ms   min %6.1f   max %6.1f\n", what, values[values.size() / 2], values.front(),
                values.back());
}

} // namespace

int main(int argc, char** argv)
{
    std::string mode = "--headless";
    int runs = 10;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--child" && i + 1 < argc)
            return run_child(argv[i + 1]);
        if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--headless" || arg == "--sdl" || arg == "--xvfb")
            mode = arg;
        else {
            std::fprintf(stderr, "usage: %s [--headless|--sdl|--xvfb] [--runs N]\n", argv[0]);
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

    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<double> to_main, to_created, to_painted, cpu;
    for (int i = 0; i < runs; ++i) {
        std::optional<Run> run = measure_once(self, mode);
        if (!run) {
            std::fprintf(stderr, "run %d: the child did not report its first paint\n", i + 1);
            return 1;
        }
        to_main.push_back(run->main_ms);
        to_created.push_back(run->created_ms);
        to_painted.push_back(run->painted_ms);
        cpu.push_back(run->cpu_ms);
    }
    std::printf("main window first paint, %s, %d runs (from process start):\n", mode.c_str() + 2, runs);
    print_row("main entered", to_main);
    print_row("window created", to_created);
    print_row("first frame painted", to_painted);
    print_row("CPU time by then (all threads)", cpu);
    return 0;
}
