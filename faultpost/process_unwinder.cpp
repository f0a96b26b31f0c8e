/*
 * Opens a libdwfl session on another process and uses it to name code addresses and walk thread
 * stacks. ProcessUnwinder::open starts the session, reports the modules and attaches, in that
 * order, and hands out an object only when all three worked. backtrace passes a FrameWalk through
 * libdwfl to add_frame, which adds one line for each frame; describe produces the text for those
 * lines and for describe_code_address alike. The session belongs to the object and ends with it.
 */
#include "faultpost/process_unwinder.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <elfutils/libdwfl.h>

namespace faultpost {
namespace {

// A thread deeper than this is cut off (a corrupt stack can loop).
constexpr int kMaximumFrames = 256;

// A null path makes libdwfl use its default places for separate debug files.
char* debuginfo_search_path = nullptr;

// The session keeps a pointer to this table, so it must outlive every session.
const Dwfl_Callbacks process_callbacks = {
    .find_elf = dwfl_linux_proc_find_elf,
    .find_debuginfo = dwfl_standard_find_debuginfo,
    .section_address = nullptr,
    .debuginfo_path = &debuginfo_search_path,
};

// A name that is not a mangled C++ name, such as "main", fails to demangle and is returned
// unchanged. The demangled text comes from malloc, hence the copy and std::free.
std::string readable_symbol(const char* symbol)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    if (status != 0 || demangled == nullptr)
        return symbol;
    std::string out = demangled;
    std::free(demangled);
    return out;
}

std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

// `lookup` is the address inside the instruction (a return address minus
// one for callers' frames); `shown` is printed as is.
std::string describe(Dwfl* session, std::uint64_t lookup, std::uint64_t shown)
{
    std::string out = hex(shown);
    Dwfl_Module* module = dwfl_addrmodule(session, lookup);
    if (module == nullptr)
        return out + " in ??";
    GElf_Off offset = 0;
    GElf_Sym symbol{};
    const char* name = dwfl_module_addrinfo(module, lookup, &offset, &symbol, nullptr, nullptr, nullptr);
    // `offset` belongs to `lookup`, so the distance to `shown` is added back: a return address
    // 0x12 into a function is looked up at 0x11, and 0x11 + 1 prints +0x12.
    if (name != nullptr)
        out += " in " + readable_symbol(name) + "+" + hex(offset + (shown - lookup));
    else
        out += " in ??";
    const char* module_name = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (module_name != nullptr)
        out += std::string(" (") + module_name + ")";
    // Looking up the line by `lookup` gives a caller's frame the line of its call, not of the
    // statement after it.
    if (Dwfl_Line* line = dwfl_module_getsrc(module, lookup)) {
        int line_number = 0;
        const char* source = dwfl_lineinfo(line, nullptr, &line_number, nullptr, nullptr, nullptr);
        if (source != nullptr)
            out += std::string(" ") + source + ":" + std::to_string(line_number);
    }
    return out;
}

// What add_frame carries from one frame to the next. An empty stopped_because means that add_frame
// did not end the walk.
struct FrameWalk {
    Dwfl* session;
    std::optional<std::uint64_t> fault_address;
    std::string lines;
    int count = 0;
    std::string stopped_because;
};

// Called by libdwfl for each frame, innermost first; DWARF_CB_ABORT ends the walk. A pc of 0 is
// looked up as it is, since subtracting one would wrap to the highest address.
int add_frame(Dwfl_Frame* frame, void* argument)
{
    auto& walk = *static_cast<FrameWalk*>(argument);
    Dwarf_Addr pc = 0;
    bool activation = false;
    if (!dwfl_frame_pc(frame, &pc, &activation)) {
        walk.stopped_because = dwfl_errmsg(-1);
        return DWARF_CB_ABORT;
    }
    // A return address points after the call; the call itself is one byte
    // before. Signal frames and the innermost frame are exact.
    const Dwarf_Addr lookup = activation || pc == 0 ? pc : pc - 1;
    char number[16];
    std::snprintf(number, sizeof number, "  #%-3d ", walk.count);
    walk.lines += number + describe(walk.session, lookup, pc);
    walk.lines += walk.fault_address && *walk.fault_address == pc ? "  <- the fault\n" : "\n";
    // Counts after the line is written, so frames #0 to #255 appear before the walk is cut off.
    if (++walk.count >= kMaximumFrames) {
        walk.stopped_because = "too many frames";
        return DWARF_CB_ABORT;
    }
    return DWARF_CB_OK;
}

} // namespace

void ProcessUnwinder::DwflEnd::operator()(Dwfl* session) const
{
    dwfl_end(session);
}

std::optional<ProcessUnwinder> ProcessUnwinder::open(pid_t process_id, std::string& error)
{
    Dwfl* session = dwfl_begin(&process_callbacks);
    if (session == nullptr) {
        error = dwfl_errmsg(-1);
        return std::nullopt;
    }
    // Takes ownership at once, so each early return below ends the session. The error text is
    // fetched before that happens.
    ProcessUnwinder unwinder(session);
    if (dwfl_linux_proc_report(session, process_id) != 0 || dwfl_report_end(session, nullptr, nullptr) != 0) {
        error = std::string("cannot read the process's modules: ") + dwfl_errmsg(-1);
        return std::nullopt;
    }
    // The false says that the threads are not already stopped under ptrace, so libdwfl stops them
    // itself.
    int attached = dwfl_linux_proc_attach(session, process_id, false);
    if (attached != 0) {
        error = std::string("cannot attach to the process: ") + dwfl_errmsg(attached > 0 ? attached : -1);
        return std::nullopt;
    }
    return unwinder;
}

ProcessUnwinder::~ProcessUnwinder() = default;

std::string ProcessUnwinder::describe_code_address(std::uint64_t address) const
{
    // The address is taken as exact, so nothing is subtracted for the lookup.
    return describe(session_.get(), address, address);
}

std::string ProcessUnwinder::backtrace(pid_t thread_id, std::optional<std::uint64_t> fault_address) const
{
    FrameWalk walk{session_.get(), fault_address, {}, 0, {}};
    // A reason already set by add_frame is kept; libdwfl's own message is fetched only when the
    // walk failed elsewhere.
    if (dwfl_getthread_frames(session_.get(), thread_id, add_frame, &walk) != 0 && walk.stopped_because.empty())
        walk.stopped_because = dwfl_errmsg(-1);
    if (!walk.stopped_because.empty() && walk.stopped_because != "no error")
        walk.lines += "  (unwinding stopped: " + walk.stopped_because + ")\n";
    return walk.lines;
}

} // namespace faultpost
