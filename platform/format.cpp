#include "platform/format.h"

#include <cerrno>
#include <cwchar>

namespace platform {

namespace {
constexpr size_t kMaxLength = size_t(1) << 24;
}

std::wstring format_wide_v(const wchar_t* format, va_list args)
{
    std::wstring work;
    size_t length = 100;
    int written = 0;
    for (;;) {
        work.resize(length);
        va_list copy;
        va_copy(copy, args);
        errno = 0;
        written = std::vswprintf(work.data(), length, format, copy);
        va_end(copy);
        if (written < 0) {
            // glibc reports truncation with -1 too. An argument the locale
            // cannot convert never fits, however large the buffer; the
            // bound keeps any other persistent failure from looping.
            if (errno == EILSEQ || length >= kMaxLength)
                return {};
            length *= 2;
        } else if (static_cast<size_t>(written) >= length) {
            length = static_cast<size_t>(written) + 1;
        } else {
            break;
        }
    }
    work.resize(static_cast<size_t>(written));
    return work;
}

std::wstring format_wide(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring result = format_wide_v(format, args);
    va_end(args);
    return result;
}

} // namespace platform
