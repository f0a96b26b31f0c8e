/*
 * Turns the facts of a crash into one text by reading the process's /proc entries and unwinding
 * its threads. build_process_report writes the lines it knows from CrashFacts first, then uses a
 * single ProcessUnwinder both for the fault location and for the backtraces, and reads the saved
 * register state out of the process. A piece that cannot be had becomes empty or placeholder text
 * and the report goes on. The process has to exist until the function returns, because its memory
 * map is read last.
 */
#include "faultpost/process_report.h"

#include "faultpost/fault_registers.h"
#include "faultpost/process_unwinder.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <signal.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace faultpost {
namespace {

// Padded to 16 digits, so 0x1000 prints as 0x0000000000001000; with the prefix and the final zero
// that takes 19 of the 24 bytes.
std::string hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%016" PRIx64, value);
    return text;
}

// Reads until the stream ends and asks for no size, since /proc files report a size of zero. A
// file that cannot be opened gives an empty string.
std::string read_whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Without a newline, find gives npos and the whole text is returned, so empty input stays empty.
std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

std::string proc_path(pid_t process_id, const std::string& rest)
{
    return "/proc/" + std::to_string(process_id) + "/" + rest;
}

std::string executable_of(pid_t process_id)
{
    char target[PATH_MAX];
    // readlink does not zero-terminate its result, so the string is built from the returned
    // length.
    ssize_t length = readlink(proc_path(process_id, "exe").c_str(), target, sizeof target - 1);
    if (length < 0)
        return "?";
    return std::string(target, static_cast<std::size_t>(length));
}

// The process's threads, the crashed one first, the rest by id.
std::vector<pid_t> threads_of(pid_t process_id, pid_t crashed)
{
    std::vector<pid_t> threads;
    // unique_ptr does not call closedir on a null pointer, so a failed opendir needs no special
    // cleanup.
    std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir(proc_path(process_id, "task").c_str()), closedir);
    if (tasks) {
        while (dirent* entry = readdir(tasks.get())) {
            char* end = nullptr;
            long id = std::strtol(entry->d_name, &end, 10);
            // Passes only names that are a whole positive number, which drops "." and "..". The
            // crashed thread is left out here because it is put in front below.
            if (end != entry->d_name && *end == '\0' && id > 0 && id != crashed)
                threads.push_back(static_cast<pid_t>(id));
        }
    }
    // Sorting has to come before the insertion, or the crashed thread would lose its first place:
    // crashed 120 with tasks 118, 120 and 125 gives 120, 118, 125. If the directory could not be
    // read, the crashed thread is still listed.
    std::sort(threads.begin(), threads.end());
    threads.insert(threads.begin(), crashed);
    return threads;
}

// The name of a signal's code, for the codes that tell a crash apart.
const char* signal_code_name(int signal_number, int code)
{
    // These three codes can come with any signal, so they are tested before the switch. The codes
    // inside it mean something only together with their signal: SEGV_MAPERR and BUS_ADRALN are
    // both 1.
    if (code == SI_USER)
        return "SI_USER";
    if (code == SI_TKILL)
        return "SI_TKILL";
    if (code == SI_QUEUE)
        return "SI_QUEUE";
    switch (signal_number) {
    case SIGSEGV:
        return code == SEGV_MAPERR ? "SEGV_MAPERR" : code == SEGV_ACCERR ? "SEGV_ACCERR" : nullptr;
    case SIGBUS:
        return code == BUS_ADRALN ? "BUS_ADRALN" : code == BUS_ADRERR ? "BUS_ADRERR"
                                                 : code == BUS_OBJERR ? "BUS_OBJERR" : nullptr;
    case SIGFPE:
        return code == FPE_INTDIV ? "FPE_INTDIV" : code == FPE_INTOVF ? "FPE_INTOVF"
                                                 : code == FPE_FLTDIV ? "FPE_FLTDIV" : nullptr;
    case SIGILL:
        return code == ILL_ILLOPC ? "ILL_ILLOPC" : code == ILL_ILLOPN ? "ILL_ILLOPN"
                                                 : code == ILL_PRVOPC ? "ILL_PRVOPC" : nullptr;
    default:
        return nullptr;
    }
}

std::string signal_line(const CrashFacts& facts)
{
    std::string out = "Signal: " + std::to_string(facts.signal_number);
    // sigabbrev_np returns null for a number it does not know, which then stands alone. A full
    // line reads "Signal: 11 (SIGSEGV, Segmentation fault), code 1 (SEGV_MAPERR)".
    if (const char* abbreviation = sigabbrev_np(facts.signal_number))
        out += std::string(" (SIG") + abbreviation + ", " + sigdescr_np(facts.signal_number) + ")";
    // Tests whether a code is present, not its value, so code 0 (SI_USER) is printed too.
    if (facts.signal_code) {
        out += ", code " + std::to_string(*facts.signal_code);
        if (const char* name = signal_code_name(facts.signal_number, *facts.signal_code))
            out += std::string(" (") + name + ")";
    }
    return out + "\n";
}

std::string local_time_now()
{
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &parts);
    return text;
}

} // namespace

std::string build_process_report(const CrashFacts& facts)
{
    std::string report = "Crash report\n";
    report += "Written: " + local_time_now() + "\n";
    report += "Process: " + std::to_string(facts.process_id) + " " + executable_of(facts.process_id) + "\n";
    report += signal_line(facts);
    report += "Fault address: " + (facts.fault_address ? hex(*facts.fault_address) : std::string("(none)")) + "\n";
    report += "Crashed thread: " + std::to_string(facts.thread_id) + "\n";

    std::string unwinder_error;
    auto unwinder = ProcessUnwinder::open(facts.process_id, unwinder_error);

    // Stays empty both when no context address was given and when reading it failed; the register
    // section below tells the two cases apart by context_address.
    std::optional<ucontext_t> context;
    if (facts.context_address)
        context = read_fault_context(facts.process_id, *facts.context_address);
    if (context && unwinder)
        report += "Fault location: " + unwinder->describe_code_address(fault_instruction_address(*context)) + "\n";

    report += "\nRegisters at the fault:\n";
    if (context)
        report += format_registers(*context);
    else if (facts.context_address)
        report += "  (the register state could not be read from the process)\n";
    else
        report += "  (no register state: the crash was not a signal)\n";

    const auto threads = threads_of(facts.process_id, facts.thread_id);
    report += "\nThreads: " + std::to_string(threads.size()) + "\n";
    if (!unwinder)
        report += "(no backtraces: " + unwinder_error + ")\n";
    // A thread may end after it was listed; its comm file then reads as empty and the name is
    // printed as "".
    for (pid_t thread : threads) {
        const std::string name = first_line(read_whole_file(proc_path(facts.process_id, "task/" + std::to_string(thread) + "/comm")));
        report += "\nThread " + std::to_string(thread) + " \"" + name + "\"";
        report += thread == facts.thread_id ? " (crashed)\n" : "\n";
        if (unwinder) {
            // Set for the crashed thread alone, so another thread that happens to stand at the
            // same instruction is not marked as the fault.
            std::optional<std::uint64_t> fault_here;
            if (thread == facts.thread_id && context)
                fault_here = fault_instruction_address(*context);
            report += unwinder->backtrace(thread, fault_here);
        }
    }

    report += "\nMemory map:\n";
    report += read_whole_file(proc_path(facts.process_id, "maps"));
    return report;
}

} // namespace faultpost
