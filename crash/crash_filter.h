#pragma once

#include <sys/types.h>

#include "crash/fault_post_library.h"
#include "faultpost/fault_post.h"

#include <cstddef>
#include <ctime>

// The crash filter: writes a dump of the crashed process into the folder
// "excpetion" of the installation folder and mails it to the report mailbox.
//
// It runs inside a signal handler, where only async-signal-safe work is
// sound, while the steps it must take (format names, convert texts) would
// on their own allocate. So everything that can be is prepared beforehand
// (CrashFilterSetup: folder, library path, ready subject, mail settings)
// and the filter formats the rest into fixed buffers. Narrow texts are
// UTF-8 throughout: paths in the file system's encoding and the subject in
// the character set the mail names.
//
// What stays beyond async-signal safety is what the reporting itself
// needs: reading the local time (glibc takes its time-zone lock), opening
// the library on first use and the library's own work (the mail).
namespace crash {

inline constexpr char kToolLabel[] = "Qorvane软件升级程序";
inline constexpr char kToolVersion[] = "1.0.0";
inline constexpr char kDumpFolderName[] = "excpetion";
inline constexpr char kDumpNameFormat[] = "%s@V%s-%04d-%02d-%02d-%02d-%02d.dmp";
inline constexpr char kSubjectFormat[] = "%s@Ver%s 错误汇报,程序编译时间:%s %s";

// 64 characters of the dump name, each up to four bytes in UTF-8.
inline constexpr std::size_t kDumpNameBytes = 64 * 4;
// 2000 characters of the subject, each up to four bytes in UTF-8.
inline constexpr std::size_t kSubjectBytes = 2000 * 4;

inline constexpr int kMailMode = 1;
inline constexpr int kMailServerFlag = 1;
inline constexpr char kMailCharset[] = "utf8";
inline constexpr char kMailSenderName[] = "qxsw_bug_send";
inline constexpr int kMailRecipientTo = 0;
inline constexpr int kMailLevel = 3;
inline constexpr char kMailerName[] = "QXUpdate BUG REPORTER 1.0";
inline constexpr char kMailBodyText[] = "QXUpdate Win32 Dump Report";

struct CrashMailSettings {
    const char* host = "";
    int port = 25;
    const char* login = "";
    const char* password = "";
    const char* sender = "";     // also the reply address
    const char* recipient = "";
};

// What the filter works from. Every text must stay valid and unchanged
// for the rest of the process.
struct CrashFilterSetup {
    const char* dump_folder = "";   // absolute, without a trailing slash
    const char* subject = "";       // ready to send
    const char* library_path = "";  // the crash-report library, absolute
    CrashMailSettings mail;
    // Reads the local time; false when it cannot be had.
    bool (*local_time)(std::tm& now) = nullptr;
    bool (*load_library)(const char* path, FaultPostExports& exports) = load_fault_post_library;
};

// Replaces the setup. Called before the filter can run (start-up, before
// other threads), never while it runs.
void set_crash_filter_setup(const CrashFilterSetup& setup);

// The dump's file name for the local time `now` (seconds are not used).
bool format_dump_file_name(char* buffer, std::size_t size, const std::tm& now);
// The mail's subject for the given build date and time.
bool format_crash_subject(char* buffer, std::size_t size, const char* build_date, const char* build_time);

// Writes the dump and, when it was written, mails it. Always 1: the process
// ends without further handling.
long crash_report_filter(const FaultPointers* fault);
// The same for a fault of thread `thread_id`, handled on another thread.
long crash_report_filter_for_thread(const FaultPointers* fault, pid_t thread_id);

// Mails the dump at `dump_path` with `subject` through a new reporter of the
// library. Every failure ends the attempt quietly; the reporter is
// released exactly once.
void send_crash_mail(const char* subject, const char* dump_path);

} // namespace crash
