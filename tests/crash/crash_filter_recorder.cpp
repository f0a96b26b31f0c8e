/*
 * Plays the part of the crash-report library inside the test process, so that no real library is
 * loaded, no dump is written and no mail is sent. Installing it stores a script and clears the
 * record, then gives the filter a loader that hands out the local functions. Those functions and
 * the reporters they create note each request in the shared record and answer, or throw, as the
 * script says. The state is global to the file and has no locking, so one run at a time is
 * assumed.
 */
#include "crash_filter_recorder.h"

#include <stdexcept>

namespace crashtest {
namespace {

// The exported functions have no parameter that could carry a test object, so the script and the
// record are reached through these two variables.
LibraryScript g_script;
LibraryRecord g_record;

class RecordingReporter final : public CFaultPost {
public:
    void Release() override
    {
        ++g_record.releases;
        // The reporter is created with new and owned by whoever asked for it; after this call the
        // pointer is dead. The count is in the global record and so outlives the object.
        delete this;
    }
    void AddRecipient(const char* address, int kind) override
    {
        record("AddRecipient(" + std::string(address) + "," + std::to_string(kind) + ")");
    }
    void AddAttachment(const char* path) override { record("AddAttachment(" + std::string(path) + ")"); }
    void SetBodyText(const char* text) override { record("SetBodyText(" + std::string(text) + ")"); }
    void Send() override { record("Send()"); }
    void SetCharset(const char* charset) override { record("SetCharset(" + std::string(charset) + ")"); }
    void SetSubject(const char* subject) override { record("SetSubject(" + std::string(subject) + ")"); }
    void SetSenderName(const char* name) override { record("SetSenderName(" + std::string(name) + ")"); }
    void SetSenderAddress(const char* address) override
    {
        record("SetSenderAddress(" + std::string(address) + ")");
    }
    void SetReplyAddress(const char* address) override { record("SetReplyAddress(" + std::string(address) + ")"); }
    void SetMailerName(const char* name) override { record("SetMailerName(" + std::string(name) + ")"); }
    void SetLogin(const char* login) override { record("SetLogin(" + std::string(login) + ")"); }
    void SetPassword(const char* password) override { record("SetPassword(" + std::string(password) + ")"); }
    void SetLevel(int level) override { record("SetLevel(" + std::to_string(level) + ")"); }
    void SetMode(int mode) override { record("SetMode(" + std::to_string(mode) + ")"); }
    void SetServer(const char* host, int port, int flag) override
    {
        record("SetServer(" + std::string(host) + "," + std::to_string(port) + "," + std::to_string(flag) + ")");
    }

private:
    // A private destructor leaves Release as the way for users to destroy a reporter, so the
    // release count cannot be bypassed by a plain delete.
    ~RecordingReporter() = default;

    static void record(const std::string& call)
    {
        // The call is noted before it may throw, so a failing call is the last entry of the list.
        g_record.calls.push_back(call);
        // The opening parenthesis makes the whole method name match: "Send" becomes "Send(" and
        // fits "Send()", while "SetSender" would fit neither SetSenderName nor SetSenderAddress.
        if (g_script.throwing_call.empty() || call.rfind(g_script.throwing_call + "(", 0) != 0)
            return;
        switch (g_script.throw_kind) {
        case LibraryScript::Throw::smtp:
            throw ECSmtp("the server refused the mail");
        case LibraryScript::Throw::other_exception:
            throw std::runtime_error("out of something");
        case LibraryScript::Throw::integer:
            // An int is not derived from std::exception, so only a handler for int or for
            // everything catches this one.
            throw 42;
        }
    }
};

bool create_dump_report(void* process, std::uint32_t process_id, std::uint32_t thread_id,
                        const FaultPointers* fault, const char* path)
{
    // The path is copied into a string, as the caller's buffer may be gone when the test looks.
    // The fault pointer is kept as an address, for comparison only.
    g_record.dumps.push_back({process, process_id, thread_id, fault, path});
    return g_script.dump_written;
}

CFaultPost* create_reporter()
{
    // The request is counted even when the script makes it return null, so a count of 1 does not
    // prove that a reporter existed.
    ++g_record.reporters_made;
    return g_script.makes_reporter ? new RecordingReporter : nullptr;
}

bool load_library(const char*, crash::FaultPostExports& exports)
{
    if (!g_script.loads)
        return false;
    // The library loads but lacks this function when the pointer is null, which is a different
    // case from the failed load above.
    exports.create_dump_report = g_script.exports_dump ? create_dump_report : nullptr;
    exports.create_reporter = g_script.exports_reporter ? create_reporter : nullptr;
    return true;
}

} // namespace

void use_recorded_library(crash::CrashFilterSetup setup, const LibraryScript& script)
{
    g_script = script;
    // Starting from an empty record here lets a test call this repeatedly and see only what
    // happened since the last call.
    g_record = LibraryRecord{};
    // The setup is a copy, so the caller's own stays as it was; of its settings only the loader is
    // replaced.
    setup.load_library = load_library;
    crash::set_crash_filter_setup(setup);
}

const LibraryRecord& recorded()
{
    // This refers to the live record, not a snapshot: installing the library again empties what an
    // earlier reference shows.
    return g_record;
}

} // namespace crashtest
