// The register state at the fault, read from the ucontext_t that the signal
// handler of the crashed process was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <ucontext.h>

namespace faultpost {

// Copies the ucontext_t at `address` out of process `process_id`.
std::optional<ucontext_t> read_fault_context(pid_t process_id, std::uint64_t address);

// The general registers, one "name 0x..." per column, several per line.
std::string format_registers(const ucontext_t& context);

// The instruction address at the fault.
std::uint64_t fault_instruction_address(const ucontext_t& context);

} // namespace faultpost
