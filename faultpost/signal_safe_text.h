// Text built in a fixed buffer without allocation, for code that runs in a
// signal handler.
#pragma once

#include <cstddef>
#include <cstdint>

namespace faultpost {

class SignalSafeText {
public:
    // Writes into `buffer` of `capacity` bytes, always zero-terminated.
    SignalSafeText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity)
    {
        if (capacity_ > 0)
            buffer_[0] = '\0';
    }

    void append(const char* text)
    {
        for (; *text != '\0'; ++text)
            put(*text);
    }

    void append_decimal(std::uint64_t value)
    {
        char digits[20];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0)
            put(digits[--count]);
    }

    void append_signed_decimal(std::int64_t value)
    {
        if (value < 0) {
            put('-');
            append_decimal(static_cast<std::uint64_t>(-(value + 1)) + 1);
        } else {
            append_decimal(static_cast<std::uint64_t>(value));
        }
    }

    // "0x" and lower-case hexadecimal digits.
    void append_hex(std::uint64_t value)
    {
        append("0x");
        char digits[16];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0);
        while (count > 0)
            put(digits[--count]);
    }

    // False when something did not fit (the text is then cut short).
    bool complete() const { return !overflowed_; }

private:
    void put(char c)
    {
        if (length_ + 1 >= capacity_) {
            overflowed_ = true;
            return;
        }
        buffer_[length_++] = c;
        buffer_[length_] = '\0';
    }

    char* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    bool overflowed_ = false;
};

} // namespace faultpost
