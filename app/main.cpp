// The tool's entry point: start-up, the main window's run, and the shutdown
// that starts the verified installer and stops the relay programs.
#include "app/close_on_signal.h"
#include "app/command_line.h"
#include "app/instance_guard.h"
#include "app/settings_warnings.h"
#include "app/tool_options.h"
#include "app/tool_version.h"
#include "channels/channel_state.h"
#include "channels/config_store.h"
#include "crash/crash_registration.h"
#include "kit/paint_manager.h"
#include "kit/resource_store.h"
#include "kit/window.h"
#include "platform/arguments.h"
#include "platform/bounded_log_file.h"
#include "platform/files.h"
#include "platform/queue/message_queue.h"
#include "ui/main_wnd.h"
#include "util/cleanup.h"
#include "util/folders.h"
#include "util/installer_signature.h"
#include "util/support_log.h"
#include "util/tool_settings.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

constexpr int kAnotherCopyRuns = -1;
constexpr int kUsageError = 2;
constexpr unsigned kIconResource = 102;
// WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX.
constexpr std::uint32_t kMainWindowStyle = 0x10CB0000;

std::wstring installer_path()
{
    return util::temp_dir() + L"QXDownload_temp/QXSW_INST.exe";
}

// Puts the channel flags back: a channel chosen during the run is not
// chosen again at the next start.
void reset_channel_flags()
{
    ChannelState& channels = ChannelState::Instance();
    if (channels.green_chosen()) {
        channels.set_green_chosen(false);
        util::config_write_int("GreenChannelActive", 0);
    }
    util::config_write_int("KCPActive", 0);
}

} // namespace

int main()
{
    std::vector<std::wstring> argv = platform::program_arguments();
    const std::string program = argv.empty() ? "qupdate" : platform::native_path(argv[0]);
    std::string option_error;
    std::optional<ToolOptions> options = take_tool_options(argv, option_error);
    if (!options) {
        std::fprintf(stderr, "%s\n%s", option_error.c_str(), tool_usage(program).c_str());
        return kUsageError;
    }
    if (options->help) {
        std::fputs(tool_usage(program).c_str(), stdout);
        return 0;
    }
    if (!options->headless && !std::getenv("DISPLAY")) {
        std::fprintf(stderr, "%s: no display ($DISPLAY is not set); use --headless to run without a window\n",
                     program.c_str());
        return kUsageError;
    }

    // Start-up.
    if (util::another_instance_running())
        return kAnotherCopyRuns;
    for (const std::string& line : settings_warnings(util::tool_settings()))
        std::fprintf(stderr, "%s\n", line.c_str());
    std::optional<platform::NamedGuard> instance_guard = util::create_instance_mutex();

    // The support log: this copy is the only one of its installation folder
    // from here on. It stays open until every thread and relay program that
    // writes to it has ended, at the very end of this function.
    util::make_dirs(util::module_dir() + L"sys");
    platform::BoundedLogFile support_log(util::support_log_path());
    util::SupportLogScope support_log_scope(support_log);
    util::support_line(std::string("qupdate ") + kToolVersion + " started (pid " + std::to_string(::getpid()) +
                       ", " + (options->headless ? "headless" : "with a window") + ", installation folder " +
                       platform::native_path(util::module_dir()) + ")");

    // The main thread's message queue takes the place of the apartment the
    // Windows build initialises here: windows, timers and the relays'
    // messages of this thread all go through it. It ends last.
    platform::MessageQueue queue;
    // Before the download worker exists, so that it inherits the mask.
    CloseOnSignal close_on_signal(queue);

    // ---- Crash filter: the crash reporter installs its handlers here,
    // ---- after the guard and before libcurl and the window do real work.
    crash::install_crash_filter();

    curl_global_init(CURL_GLOBAL_ALL);

    CommandLineArgs args;
    parse_command_line(argv, args);

    kit::CPaintManagerUI::SetInstance(&kit::ResourceStore::instance());
    kit::CPaintManagerUI::SetResourcePath(kit::CPaintManagerUI::GetInstancePath());

    int exit_code = 0;
    auto window = std::make_unique<CMainWnd>();
    if (options->headless)
        window->SetBackendKind(kit::BackendKind::headless);
    if (options->print_status)
        window->EchoStatusTo(stdout);
    window->SetClosingPicture(options->picture_path);
    window->SetAccount(args.account);
    window->SetPassword(args.password);
    if (window->Create({}, L"Qorvane软件下载工具", kMainWindowStyle, kit::WS_EX_WINDOWEDGE)) {
        close_on_signal.set_window(window->GetHWND());
        window->CenterWindow();
        window->SetIcon(kIconResource);
        window->RunModal();
    } else {
        std::fprintf(stderr, "%s: the window could not be created: %s\n", program.c_str(),
                     platform::native_path(window->GetCreateError()).c_str());
        exit_code = 1;
    }

    // Shutdown.
    util::support_line(exit_code == 0 ? "the window closed; shutting down" : "shutting down: no window");
    instance_guard.reset();
    reset_channel_flags();
    // Verifies and starts the same open file, whatever the run's outcome.
    util::start_installer(installer_path());
    window.reset();
    RelayRecords relays = ChannelState::Instance().TakeRelayRecords();
    // Destroys the singletons; the download worker is joined here, before
    // libcurl is cleaned up.
    util::run_cleanups();
    curl_global_cleanup();
    stop_relay_records(relays);
    util::support_line("qupdate ended with exit code " + std::to_string(exit_code));
    // The queue and the signal watch end here, in place of the apartment's
    // release.
    return exit_code;
}
