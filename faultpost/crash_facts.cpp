/*
 * Turns six argument strings into one CrashFacts, or into nothing as soon as a value is unusable.
 * The two number parsers accept a string only when it is consumed to its end, and
 * parse_crash_facts adds the range checks. The array's length can't be checked here, so main
 * compares argc before it passes argv + 1.
 */
#include "faultpost/crash_facts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace faultpost {
namespace {

std::optional<long long> parse_signed(const char* text)
{
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    // strtoll reports overflow only through errno, so an old error left there would reject a good
    // number. Text such as "12x" fails because end stops at the "x".
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return value;
}

// A "0x..." value, or "-" for none (an empty optional inside).
std::optional<std::optional<std::uint64_t>> parse_optional_hex(const char* text)
{
    if (text != nullptr && std::strcmp(text, "-") == 0)
        return std::optional<std::uint64_t>{};
    if (text == nullptr || std::strncmp(text, "0x", 2) != 0 || text[2] == '\0')
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text + 2, &end, 16);
    if (errno != 0 || *end != '\0')
        return std::nullopt;
    return std::optional<std::uint64_t>{value};
}

} // namespace

std::optional<CrashFacts> parse_crash_facts(const char* const* arguments)
{
    auto process = parse_signed(arguments[0]);
    auto thread = parse_signed(arguments[1]);
    auto signal = parse_signed(arguments[2]);
    // Signal 0 must pass: format_arguments sends it when there are no fault details.
    if (!process || !thread || !signal || *process <= 0 || *thread <= 0 || *signal < 0 || *signal > 64)
        return std::nullopt;
    CrashFacts facts;
    facts.process_id = static_cast<pid_t>(*process);
    facts.thread_id = static_cast<pid_t>(*thread);
    facts.signal_number = static_cast<int>(*signal);
    if (std::strcmp(arguments[3], "-") != 0) {
        auto code = parse_signed(arguments[3]);
        if (!code)
            return std::nullopt;
        facts.signal_code = static_cast<int>(*code);
    }
    auto address = parse_optional_hex(arguments[4]);
    auto context = parse_optional_hex(arguments[5]);
    // Only the outer optional is tested: "-" fills it with an empty inner one, which is copied on
    // as "not given".
    if (!address || !context)
        return std::nullopt;
    facts.fault_address = *address;
    facts.context_address = *context;
    return facts;
}

} // namespace faultpost
