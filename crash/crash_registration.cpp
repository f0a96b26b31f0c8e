/*
 * Gathers what the crash filter needs while the process is still healthy and connects the filter
 * to the fatal-fault handler. Both install functions go through one once-flag, so the texts are
 * built a single time and a later call only registers the handler again. The setup holds bare C
 * pointers into strings in static storage and into the tool settings, so none of those strings may
 * be reassigned afterwards. A fault that comes in is repacked and handed to the filter with its
 * thread id.
 */
#include "crash/crash_registration.h"

#include "crash/build_time.h"
#include "crash/crash_filter.h"
#include "platform/crash_signals.h"
#include "platform/files.h"
#include "util/folders.h"
#include "util/tool_settings.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace crash {
namespace {

// The texts the setup points at, made once and never changed afterwards.
struct PreparedTexts {
    std::string dump_folder;
    std::string library_path;
    std::string subject;
};

PreparedTexts& prepared_texts()
{
    static PreparedTexts texts;
    return texts;
}

bool read_local_time(std::tm& now)
{
    std::time_t seconds = std::time(nullptr);
    return localtime_r(&seconds, &now) != nullptr;
}

void on_fatal_fault(const platform::FatalFault& fault)
{
    FaultPointers pointers{fault.signal_number, fault.signal_info, fault.context};
    crash_report_filter_for_thread(&pointers, fault.thread_id);
}

void prepare_setup()
{
    // Time-zone rules are read now, not in a signal handler.
    tzset();
    const std::string installation = platform::native_path(util::module_dir());
    PreparedTexts& texts = prepared_texts();
    // module_dir ends in '/'.
    texts.dump_folder = installation + kDumpFolderName;
    texts.library_path = installation + kFaultPostLibrary;
    char subject[kSubjectBytes];
    format_crash_subject(subject, sizeof subject, kBuildDate, kBuildTime);
    texts.subject = subject;

    const util::ToolSettings& settings = util::tool_settings();
    CrashFilterSetup setup;
    // Taken only once all three strings have their final value: a later assignment could move a
    // text and leave the setup pointing at freed memory.
    setup.dump_folder = texts.dump_folder.c_str();
    setup.subject = texts.subject.c_str();
    setup.library_path = texts.library_path.c_str();
    setup.mail.host = settings.mail_server.c_str();
    setup.mail.port = settings.mail_port;
    setup.mail.login = settings.mail_user.c_str();
    setup.mail.password = settings.mail_password.c_str();
    setup.mail.sender = settings.mail_from.c_str();
    setup.mail.recipient = settings.mail_to.c_str();
    setup.local_time = read_local_time;
    setup.load_library = load_fault_post_library;
    set_crash_filter_setup(setup);
}

void prepare_setup_once()
{
    static std::once_flag once;
    std::call_once(once, prepare_setup);
}

// The library reads its trusted authorities from its own variables; values
// someone set on purpose stay.
void hand_over_trusted_authorities()
{
    const util::ToolSettings& settings = util::tool_settings();
    // An empty setting is skipped, because setenv with an empty text would still define the
    // variable.
    if (!settings.trusted_ca_file.empty())
        setenv("FAULTPOST_CA_FILE", settings.trusted_ca_file.c_str(), 0);
    if (!settings.trusted_ca_path.empty())
        setenv("FAULTPOST_CA_PATH", settings.trusted_ca_path.c_str(), 0);
}

} // namespace

void install_crash_filter()
{
    // Changes the environment, which other threads must not be reading meanwhile, so the
    // per-thread variant leaves this step out.
    hand_over_trusted_authorities();
    prepare_setup_once();
    platform::install_fatal_fault_handler(on_fatal_fault);
}

void install_crash_filter_on_thread()
{
    prepare_setup_once();
    platform::install_fatal_fault_handler(on_fatal_fault);
}

} // namespace crash
