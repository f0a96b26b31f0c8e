/*
 * Copies the saved registers out of another process and turns them into report text.
 * read_fault_context makes a local, partial copy; format_registers and fault_instruction_address
 * work on that copy alone and never go back to the process. The decoding is chosen at compile time
 * for x86-64 or aarch64; other architectures get a fixed notice and the address 0.
 */
#include "faultpost/fault_registers.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <sys/uio.h>
#include <utility>
#include <vector>

namespace faultpost {

// The address belongs to the other process, so it is only handed to the kernel and never
// dereferenced here. A bad value makes the read fail instead of faulting this process.
std::optional<ucontext_t> read_fault_context(pid_t process_id, std::uint64_t address)
{
    // Only up to the general registers: the kernel's frame is laid out as
    // glibc's ucontext_t only that far (its signal mask is shorter).
    constexpr std::size_t kReadLength = offsetof(ucontext_t, uc_sigmask);
    // Zeroed first, because the fields from uc_sigmask on are not read and stay zero.
    ucontext_t context{};
    iovec local{&context, kReadLength};
    iovec remote{reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), kReadLength};
    // process_vm_readv may copy less than was asked, so anything but the full length counts as
    // failure; otherwise zeros could pass for register values.
    if (process_vm_readv(process_id, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(kReadLength))
        return std::nullopt;
    return context;
}

namespace {

using NamedRegister = std::pair<const char*, std::uint64_t>;

std::vector<NamedRegister> general_registers(const ucontext_t& context)
{
#if defined(__x86_64__)
    const greg_t* r = context.uc_mcontext.gregs;
    auto v = [&](int index) { return static_cast<std::uint64_t>(r[index]); };
    return {{"rax", v(REG_RAX)}, {"rbx", v(REG_RBX)}, {"rcx", v(REG_RCX)},   {"rdx", v(REG_RDX)},
            {"rsi", v(REG_RSI)}, {"rdi", v(REG_RDI)}, {"rbp", v(REG_RBP)},   {"rsp", v(REG_RSP)},
            {"r8", v(REG_R8)},   {"r9", v(REG_R9)},   {"r10", v(REG_R10)},   {"r11", v(REG_R11)},
            {"r12", v(REG_R12)}, {"r13", v(REG_R13)}, {"r14", v(REG_R14)},   {"r15", v(REG_R15)},
            {"rip", v(REG_RIP)}, {"eflags", v(REG_EFL)}, {"err", v(REG_ERR)}, {"trapno", v(REG_TRAPNO)}};
#elif defined(__aarch64__)
    static const char* const names[31] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",
                                          "x8",  "x9",  "x10", "x11", "x12", "x13", "x14", "x15",
                                          "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23",
                                          "x24", "x25", "x26", "x27", "x28", "x29", "x30"};
    std::vector<NamedRegister> out;
    for (int i = 0; i < 31; ++i)
        out.emplace_back(names[i], context.uc_mcontext.regs[i]);
    out.emplace_back("sp", context.uc_mcontext.sp);
    out.emplace_back("pc", context.uc_mcontext.pc);
    out.emplace_back("pstate", context.uc_mcontext.pstate);
    return out;
#else
    (void)context;
    // An empty list tells format_registers to print its notice.
    return {};
#endif
}

} // namespace

std::string format_registers(const ucontext_t& context)
{
    const auto registers = general_registers(context);
    if (registers.empty())
        return "  (registers are not decoded on this architecture)\n";
    std::string out;
    // The longest cell takes 3 blanks, 7 for the name, 1 blank and 18 for the value: 29 characters
    // and the terminator.
    char cell[40];
    for (std::size_t i = 0; i < registers.size(); ++i) {
        std::snprintf(cell, sizeof cell, "%s%7s 0x%016" PRIx64, i % 4 == 0 ? "  " : "   ", registers[i].first,
                      registers[i].second);
        out += cell;
        // Ends a line after four cells and after the last one. The 20 registers of x86-64 fill
        // five lines; the 34 of aarch64 fill eight and leave two on a ninth.
        if (i % 4 == 3 || i + 1 == registers.size())
            out += '\n';
    }
    return out;
}

std::uint64_t fault_instruction_address(const ucontext_t& context)
{
#if defined(__x86_64__)
    return static_cast<std::uint64_t>(context.uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return context.uc_mcontext.pc;
#else
    (void)context;
    return 0;
#endif
}

} // namespace faultpost
