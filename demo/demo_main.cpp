// qupdate-demo: the tool's main job against a private network on this
// machine. It stages the vendor's HTTPS server with a signed installer (of
// a test authority made for the run), the relay server with kcptun-server
// in front of it and, when asked, a network that blocks the way, lays out
// an installation folder with the settings for it, and runs the tool with a
// window (or headless), printing each status text as it changes. The
// desktop's "open" is a handler of the demo that announces what it was
// given; the demo prints that as well. Everything it starts ends with it.
#include "desktop_stage.h"
#include "network_stage.h"
#include "open_announcements.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using stagetest::Staging;

namespace {

struct DemoOptions {
    bool help = false;
    Staging staging = Staging::Open;
    bool headless = false;
    std::string install_dir = QU_INSTALL_DIR;
};

const char kUsage[] =
    "Usage: qupdate-demo [--blocked | --blocked-green | --dropped | --dropped-green |\n"
    "                     --fleet | --fleet-by-name] [--headless]\n"
    "                    [--install-dir DIR] [--help]\n"
    "Runs the update tool against a private demo network on this machine.\n"
    "\n"
    "  (no option)      the installer server is reachable directly\n"
    "  --blocked        direct connections and the relay server are refused; the\n"
    "                   user's proxy reaches the relay server's TLS port only:\n"
    "                   the green channel carries the download over TLS\n"
    "  --blocked-green  no proxy and the relay server's TCP port refused: the green\n"
    "                   channel fails too, and the enhanced channel (KCP over UDP)\n"
    "                   carries the second job\n"
    "  --fleet          no direct way; three relay servers behind HAProxy (the\n"
    "                   PROXY protocol, health checks) carry the download\n"
    "  --fleet-by-name  the same three relay servers with no balancer: the relay\n"
    "                   server's name leads to their three addresses\n"
    "  --dropped        as --blocked, but what is blocked is dropped (no answer at\n"
    "                   all): the green channel joins the first job within 2 s\n"
    "  --dropped-green  everything but KCP dropped: the enhanced channel joins the\n"
    "                   first job within 4 s\n"
    "  --headless       no window (the default when $DISPLAY is not set)\n"
    "  --install-dir    the built installation folder to copy the tool from\n"
    "  -h, --help       this text\n";

std::optional<DemoOptions> parse(int argc, char** argv)
{
    DemoOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--blocked") {
            options.staging = Staging::Blocked;
        } else if (option == "--blocked-green") {
            options.staging = Staging::BlockedGreen;
        } else if (option == "--fleet") {
            options.staging = Staging::Fleet;
        } else if (option == "--fleet-by-name") {
            options.staging = Staging::FleetByName;
        } else if (option == "--dropped") {
            options.staging = Staging::Dropped;
        } else if (option == "--dropped-green") {
            options.staging = Staging::DroppedGreen;
        } else if (option == "--headless") {
            options.headless = true;
        } else if (option == "--install-dir" && i + 1 < argc) {
            options.install_dir = argv[++i];
        } else {
            std::fprintf(stderr, "qupdate-demo: unknown option %s\n%s", option.c_str(), kUsage);
            return std::nullopt;
        }
    }
    return options;
}

std::atomic<bool> interrupted{false};

void on_interrupt(int)
{
    interrupted = true;
}

// Standard error silenced while the stage's tools (openssl, osslsigncode)
// chatter; failures come back as the stage's own error text.
class QuietStderr {
public:
    QuietStderr() : saved_(::dup(STDERR_FILENO))
    {
        int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDERR_FILENO);
            ::close(null);
        }
    }
    ~QuietStderr()
    {
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }

private:
    int saved_;
};

std::unique_ptr<stagetest::NetworkStage> stage_network(const testsupport::TempDir& dir, Staging staging,
                                                       std::string& error)
{
    const std::string folder = dir.file("network");
    ::mkdir(folder.c_str(), 0700);
    QuietStderr quiet;
    try {
        auto stage = stagetest::NetworkStage::start(folder, staging, error);
        if (stage && !stage->serve_installer(stage->signed_installer())) {
            error = "could not place the installer on the server";
            return nullptr;
        }
        return stage;
    } catch (const std::exception& failure) {
        error = failure.what();
        return nullptr;
    }
}

// How long the desktop may take to open the installer once the tool ended.
constexpr auto kOpenWait = 10s;

// Lines of the tool's support log the demo shows at its end.
constexpr std::size_t kLogLines = 12;

// The support log's path and its last lines, each marked as the log's.
void print_support_log(const std::string& install)
{
    const std::string path = install + "/sys/qupdate.log";
    std::vector<std::string> lines;
    std::string line;
    std::ifstream log(path);
    while (std::getline(log, line))
        lines.push_back(line);
    if (lines.empty()) {
        std::printf("demo: the support log %s is empty or missing\n", path.c_str());
        return;
    }
    const std::size_t first = lines.size() > kLogLines ? lines.size() - kLogLines : 0;
    std::printf("demo: support log %s, its last %zu lines:\n", path.c_str(), lines.size() - first);
    for (std::size_t i = first; i < lines.size(); ++i)
        std::printf("  log: %s\n", lines[i].c_str());
    std::fflush(stdout);
}

// Prints what the desktop's "open" handler announced within `wait`; the
// number of lines.
std::size_t print_announcements(demo::OpenAnnouncements& announcements, std::chrono::milliseconds wait)
{
    const std::vector<std::string> lines = announcements.take(wait);
    for (const std::string& line : lines)
        std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return lines.size();
}

int run(const DemoOptions& options)
{
    testsupport::TempDir dir;
    for (const char* folder : {"tmp", "run"}) {
        const std::string path = dir.file(folder);
        ::mkdir(path.c_str(), 0700);
    }
    // The download and the tool's mailboxes go to folders of the run.
    ::setenv("TMPDIR", dir.file("tmp").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", dir.file("run").c_str(), 1);

    const char* display = std::getenv("DISPLAY");
    const std::string real_display = display ? display : "";
    bool headless = options.headless;
    if (!headless && real_display.empty()) {
        std::printf("demo: no display ($DISPLAY is not set): running the tool headless\n");
        headless = true;
    }
    // The desktop's "open" of the run: the handler announces what it
    // opened on a FIFO of ours, and we print it.
    sigtest::DesktopStage desktop(dir, QU_OPEN_RECORDER);
    demo::OpenAnnouncements announcements(dir.file("opened"));
    if (!announcements.ok()) {
        std::fprintf(stderr, "demo: could not make the FIFO %s\n", announcements.path().c_str());
        return 1;
    }
    ::setenv("QU_OPEN_ANNOUNCE", announcements.path().c_str(), 1);
    if (!real_display.empty())
        ::setenv("DISPLAY", real_display.c_str(), 1);

    std::printf("demo: staging the %s network\n", stagetest::staging_name(options.staging));
    std::fflush(stdout);
    std::string error;
    auto stage = stage_network(dir, options.staging, error);
    if (!stage) {
        std::fprintf(stderr, "demo: %s\n", error.c_str());
        return 1;
    }
    for (const std::string& line : stage->description())
        std::printf("  %s\n", line.c_str());

    const std::string install = dir.file("QUpdate");
    if (!stage->make_installation(options.install_dir, install)) {
        std::fprintf(stderr, "demo: could not lay out the installation folder from %s (is the tool built?)\n",
                     options.install_dir.c_str());
        return 1;
    }
    std::printf("demo: installation folder %s (settings in sys/settings.ini)\n", install.c_str());
    std::printf("demo: running qupdate %s\n", headless ? "headless" : "in a window");
    std::fflush(stdout);

    testsupport::ChildProcess::Options run_options;
    run_options.capture_stdout = true;
    auto tool = testsupport::ChildProcess::start(
        stage->as_tool({install + "/qupdate", headless ? "--headless" : "--print-status"}), run_options);
    if (!tool) {
        std::fprintf(stderr, "demo: the tool did not start\n");
        return 1;
    }
    std::optional<int> status;
    std::size_t opened = 0;
    while (!status && !interrupted) {
        if (std::optional<std::string> line = tool->read_line(50ms)) {
            std::printf("  status: %s\n", line->c_str());
            std::fflush(stdout);
        } else {
            status = tool->wait(0ms);
        }
        opened += print_announcements(announcements, 0ms);
    }
    if (interrupted) {
        std::printf("demo: interrupted; stopping everything it started\n");
        tool->signal(SIGTERM);
        if (!tool->wait(5s))
            tool->kill();
        return 130;
    }
    // The desktop opens the installer on its own time, maybe after the
    // tool ended; its announcement comes before our last lines.
    const int code = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    if (opened == 0)
        opened = print_announcements(announcements, code == 0 ? kOpenWait : 0ms);
    print_support_log(install);
    std::printf("demo: qupdate ended with exit code %d\n", code);
    std::fflush(stdout);
    // The handler records what it was given right after its announcement.
    if (opened > 0 && desktop.wait_for_record(kOpenWait)) {
        std::printf("demo: done: the installer was downloaded, verified and opened\n");
        return code == 0 ? 0 : 1;
    }
    std::printf("demo: the installer was not opened\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::optional<DemoOptions> options = parse(argc, argv);
    if (!options)
        return 2;
    if (options->help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    return run(*options);
}
