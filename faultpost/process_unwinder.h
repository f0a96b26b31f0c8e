// Backtraces of the threads of another process, with symbols, through
// elfutils' libdwfl (the process's modules from /proc, each thread stopped
// with ptrace while it is unwound and let go afterwards).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

struct Dwfl;

namespace faultpost {

class ProcessUnwinder {
public:
    // Reads the modules of `process_id` and prepares to attach to its
    // threads. Nothing (and the reason in `error`) when that fails.
    static std::optional<ProcessUnwinder> open(pid_t process_id, std::string& error);

    ProcessUnwinder(ProcessUnwinder&&) noexcept = default;
    ProcessUnwinder& operator=(ProcessUnwinder&&) noexcept = default;
    ~ProcessUnwinder();

    // "function+0x12 (module) file:line" for a code address, as far as known.
    std::string describe_code_address(std::uint64_t address) const;

    // One line per frame of thread `thread_id`, innermost first, the frame
    // at `fault_address` marked; a line that says why when the unwinding
    // stopped early.
    std::string backtrace(pid_t thread_id, std::optional<std::uint64_t> fault_address) const;

private:
    struct DwflEnd {
        void operator()(Dwfl* session) const;
    };
    explicit ProcessUnwinder(Dwfl* session) : session_(session) {}

    std::unique_ptr<Dwfl, DwflEnd> session_;
};

} // namespace faultpost
