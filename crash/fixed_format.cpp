/*
 * Walks the format once and writes the result byte by byte through a small writer that counts the
 * bytes used and remembers whether one was dropped. After an overflow the walk goes on, so the
 * arguments stay in step with the format and the text is still terminated at the end. Success
 * needs both a complete text and a format understood to its end.
 */
#include "crash/fixed_format.h"

#include <cstdarg>

namespace crash {
namespace {

class FixedWriter {
public:
    FixedWriter(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}

    void put(char c)
    {
        // One byte is kept back for the terminator: with size 4, three characters are stored and
        // the fourth sets cut_. Adding to used_ instead of subtracting from size_ keeps size 0
        // from wrapping around.
        if (used_ + 1 < size_)
            buffer_[used_++] = c;
        else
            cut_ = true;
    }

    void put(const char* text)
    {
        for (; *text; ++text)
            put(*text);
    }

    void put_number(int value, int width)
    {
        char digits[16];
        int count = 0;
        // Negative numbers through unsigned, so INT_MIN is no overflow.
        unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0)
            put('-');
        // The sign counts towards the width: -5 with width 4 has count 1, so two zeros follow the
        // minus and give -005.
        for (int pad = count + (value < 0 ? 1 : 0); pad < width; ++pad)
            put('0');
        while (count > 0)
            put(digits[--count]);
    }

    // Zero-terminates; false when something did not fit.
    bool finish()
    {
        if (size_ == 0)
            return false;
        buffer_[used_] = '\0';
        return !cut_;
    }

private:
    char* buffer_;
    std::size_t size_;
    std::size_t used_ = 0;
    bool cut_ = false;
};

} // namespace

bool format_fixed(char* buffer, std::size_t size, const char* format, ...)
{
    FixedWriter out(buffer, size);
    bool understood = true;
    va_list arguments;
    va_start(arguments, format);
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out.put(*p);
            continue;
        }
        ++p;
        if (*p == '%') {
            out.put('%');
            continue;
        }
        if (*p == 's') {
            const char* text = va_arg(arguments, const char*);
            out.put(text ? text : "");
            continue;
        }
        int width = 0;
        if (*p == '0') {
            while (*p >= '0' && *p <= '9')
                width = width * 10 + (*p++ - '0');
        }
        // Also catches a lone % at the end of the format, where going on would step past its
        // terminator.
        if (*p != 'd') {
            understood = false;
            break;
        }
        out.put_number(va_arg(arguments, int), width);
    }
    va_end(arguments);
    return out.finish() && understood;
}

} // namespace crash
