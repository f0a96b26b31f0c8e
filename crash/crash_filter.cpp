/*
 * Handles a crash by writing a dump file and then mailing it, both through a library that is
 * loaded only at that moment. The filter names the dump from the local time, creates its folder,
 * has the library write it and passes the path on to the mail step, which can also be run on its
 * own for an existing dump. All of it depends on one shared setup, which has to be stored before
 * the first fault.
 */
#include "crash/crash_filter.h"

#include "crash/fixed_format.h"

#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace crash {
namespace {

constexpr long kExecuteHandler = 1;

// Read without a lock by the filter and the mail step, so it should not be replaced while either
// may run.
CrashFilterSetup g_setup;

// Creates `folder` and every missing parent; failures are left for the
// dump writer to meet. mkdir alone, so it is safe in a signal handler.
void make_folders(const char* folder)
{
    char path[PATH_MAX];
    if (!format_fixed(path, sizeof path, "%s", folder))
        return;
    // Starting after the first character keeps a leading slash from being cut to an empty path.
    // For "/a/b" the loop creates "/a" and the call after it "/a/b", as the last part has no slash
    // behind it. A folder that already exists just makes mkdir fail, which is ignored.
    for (char* p = path + 1; *p; ++p) {
        if (*p != '/')
            continue;
        *p = '\0';
        mkdir(path, 0755);
        *p = '/';
    }
    mkdir(path, 0755);
}

// Send comes last because it needs everything set before it, the attachment included. Exceptions
// are left to the caller, which still has to release the reporter.
void set_up_mail(CFaultPost& reporter, const char* subject, const char* dump_path)
{
    const CrashMailSettings& mail = g_setup.mail;
    reporter.SetMode(kMailMode);
    reporter.SetServer(mail.host, mail.port, kMailServerFlag);
    reporter.SetCharset(kMailCharset);
    reporter.SetLogin(mail.login);
    reporter.SetPassword(mail.password);
    reporter.SetSenderName(kMailSenderName);
    reporter.SetSenderAddress(mail.sender);
    reporter.SetReplyAddress(mail.sender);
    reporter.SetSubject(subject);
    reporter.AddRecipient(mail.recipient, kMailRecipientTo);
    reporter.SetLevel(kMailLevel);
    reporter.SetMailerName(kMailerName);
    reporter.SetBodyText(kMailBodyText);
    reporter.AddAttachment(dump_path);
    reporter.Send();
}

void mail_through(const FaultPostExports& library, const char* subject, const char* dump_path)
{
    if (!library.create_reporter)
        return;
    CFaultPost* reporter = nullptr;
    try {
        reporter = library.create_reporter();
    } catch (...) {
        return;
    }
    if (!reporter)
        return;
    // The crash path takes every failure quietly: nothing is shown, logged
    // or retried, and nothing may escape into the signal handler.
    try {
        set_up_mail(*reporter, subject, dump_path);
    } catch (const ECSmtp& error) {
        char text[256];
        format_fixed(text, sizeof text, "%s", error.GetErrorText());
    } catch (...) {
    }
    // Reached whether or not the mail went out, so the reporter is released exactly once; its own
    // try block stops a throwing Release too.
    try {
        reporter->Release();
    } catch (...) {
    }
}

// An unset loader counts as a failed load, which ends the filter without a dump or a mail.
bool load_library(FaultPostExports& library)
{
    return g_setup.load_library && g_setup.load_library(g_setup.library_path, library);
}

} // namespace

void set_crash_filter_setup(const CrashFilterSetup& setup)
{
    g_setup = setup;
}

bool format_dump_file_name(char* buffer, std::size_t size, const std::tm& now)
{
    // std::tm counts years from 1900 and months from 0, so tm_year 120 and tm_mon 10 are printed
    // as 2020 and 11.
    return format_fixed(buffer, size, kDumpNameFormat, kToolLabel, kToolVersion, now.tm_year + 1900,
                        now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min);
}

bool format_crash_subject(char* buffer, std::size_t size, const char* build_date, const char* build_time)
{
    return format_fixed(buffer, size, kSubjectFormat, kToolLabel, kToolVersion, build_date, build_time);
}

long crash_report_filter(const FaultPointers* fault)
{
    // gettid names the calling thread, so this form fits only when the faulting thread itself runs
    // it; otherwise pass the thread's id to the other form.
    return crash_report_filter_for_thread(fault, gettid());
}

long crash_report_filter_for_thread(const FaultPointers* fault, pid_t thread_id)
{
    // Stays zeroed when no clock function is set; the name then carries year 1900, month 1 and day
    // 0.
    std::tm now{};
    if (g_setup.local_time)
        g_setup.local_time(now);
    char name[kDumpNameBytes];
    format_dump_file_name(name, sizeof name, now);
    make_folders(g_setup.dump_folder);
    char dump_path[PATH_MAX];
    if (!format_fixed(dump_path, sizeof dump_path, "%s/%s", g_setup.dump_folder, name))
        return kExecuteHandler;  // a cut path would name another file

    // The library is opened on this first use; without it nothing is
    // written.
    FaultPostExports library;
    if (!load_library(library) || !library.create_dump_report)
        return kExecuteHandler;
    // The mail attaches this file, so a dump that could not be written ends the filter before any
    // mail is tried.
    if (!library.create_dump_report(nullptr, static_cast<std::uint32_t>(getpid()),
                                    static_cast<std::uint32_t>(thread_id), fault, dump_path))
        return kExecuteHandler;
    mail_through(library, g_setup.subject, dump_path);
    return kExecuteHandler;
}

// Needs only the library's reporter function, not its dump function, and loads the library anew
// for each call.
void send_crash_mail(const char* subject, const char* dump_path)
{
    FaultPostExports library;
    if (load_library(library))
        mail_through(library, subject, dump_path);
}

} // namespace crash
