// The crash-report library's interface, as the program sees it.
//
// The library is a shared object of its own (libFaultPost.so) that the
// program opens with dlopen on first use and reaches through the two C
// exports below; nothing of it is linked into the program. Everything the
// program needs besides those two entry points is in this header: the
// reporter is an interface of virtual operations, and the one exception
// type is defined inline so that both sides agree on it without a link.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <utility>

#include <ucontext.h>

// What the crashed thread knows about its fault, handed to the dump writer:
// the signal, its details and the register state at the fault (null
// details and context for a crash that was not a signal, such as a call to
// std::terminate, which then names SIGABRT).
struct FaultPointers {
    int signal_number = 0;
    const siginfo_t* signal_info = nullptr;
    const ucontext_t* context = nullptr;
};

// The only failure signal of the reporter: every operation may throw it.
class ECSmtp {
public:
    explicit ECSmtp(std::string text) : text_(std::move(text)) {}
    const char* GetErrorText() const { return text_.c_str(); }

private:
    std::string text_;
};

// A mail with a crash report attached. Made by CreateFaultPostr, freed by
// Release (never by delete). Not thread-safe: one thread uses a reporter.
//
// How the mail travels:
// - SetServer(host, port, flag): port 465 means implicit TLS (smtps); any
//   other port is plain SMTP upgraded with STARTTLS. The flag has no
//   meaning on this platform.
// - With a login set, TLS is required: a server that does not offer
//   STARTTLS fails the send with ECSmtp before the login is sent, so the
//   password never travels in the clear (an older form of this library
//   logged in on port 25 without it). Without a login, STARTTLS is used
//   whenever the server offers it.
// - The server's certificate is checked against the authorities in the
//   file named by the environment variable FAULTPOST_CA_FILE and the
//   folder named by FAULTPOST_CA_PATH, or the system's when neither is
//   set. The program sets these from its own settings before a crash.
// - SetCharset names the character set of the subject, the sender name
//   and the body text ("utf8" is sent as UTF-8); texts that are not plain
//   ASCII go into the headers as RFC 2047 encoded words. Attachments keep
//   their file names (taken as UTF-8, the file system's encoding).
// - SetLevel(1..5) is sent as the X-Priority header (3 = normal); other
//   levels send none. SetMode has no meaning on this platform.
// - Addresses must be bare (local@domain); anything else fails Send.
// - Send's ECSmtp text tells what failed (connection, TLS, login, a refused
//   address or attachment) and never holds the password.
class CFaultPost {
public:
    virtual void Release() = 0;
    // kind: 0 for a "To" recipient (the only kind the program uses; every
    // recipient is a "To" recipient on this platform).
    virtual void AddRecipient(const char* address, int kind) = 0;
    virtual void AddAttachment(const char* path) = 0;
    virtual void SetBodyText(const char* text) = 0;
    // Sends the mail; throws ECSmtp when the server cannot be reached,
    // refuses the login or the mail.
    virtual void Send() = 0;
    virtual void SetCharset(const char* charset) = 0;
    virtual void SetSubject(const char* subject) = 0;
    virtual void SetSenderName(const char* name) = 0;
    virtual void SetSenderAddress(const char* address) = 0;
    virtual void SetReplyAddress(const char* address) = 0;
    virtual void SetMailerName(const char* name) = 0;
    virtual void SetLogin(const char* login) = 0;
    virtual void SetPassword(const char* password) = 0;
    virtual void SetLevel(int level) = 0;
    virtual void SetMode(int mode) = 0;
    virtual void SetServer(const char* host, int port, int flag) = 0;

protected:
    ~CFaultPost() = default;
};

extern "C" {

// Writes a readable report of process `process_id` (which must be the
// caller's own process), crashed on thread `thread_id`, to `dump_path`
// (a path in the file system's encoding). `process` is unused on this
// platform and may be null. Safe to call from a signal handler. True when
// the file was written.
//
// The report is written by the helper program faultpost-dump, which must
// lie beside the library: it attaches to the process's threads with ptrace
// (the call allows it for the helper alone), and writes the signal, the
// fault address, the registers at the fault, every thread's backtrace (the
// crashed thread first, marked) and the memory map. The call waits at most
// 30 seconds for it; the file is created readable by its owner only.
bool CreateDumpReport(void* process, std::uint32_t process_id, std::uint32_t thread_id,
                      const FaultPointers* fault, const char* dump_path);

// A new reporter, or null when none can be made.
CFaultPost* CreateFaultPostr();

}

// The names the program looks up after dlopen.
inline constexpr const char kFaultPostLibrary[] = "libFaultPost.so";
inline constexpr const char kCreateDumpReportSymbol[] = "CreateDumpReport";
inline constexpr const char kCreateFaultPostrSymbol[] = "CreateFaultPostr";
using CreateDumpReportFunction = bool (*)(void*, std::uint32_t, std::uint32_t,
                                          const FaultPointers*, const char*);
using CreateFaultPostrFunction = CFaultPost* (*)();
