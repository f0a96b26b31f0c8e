#pragma once

#include "test_pattern.h"

#include <cstdint>
#include <vector>

namespace relaybench {

// The test pattern laid out once, so a sender can hand out and a receiver
// compare up to `span` bytes at any stream offset without building them.
class PatternBlock {
public:
    explicit PatternBlock(size_t span) : span_(span), bytes_(span + testsupport::kTestPatternPeriod)
    {
        testsupport::fill_test_pattern(bytes_.data(), 0, bytes_.size());
    }

    size_t span() const { return span_; }
    // The pattern from stream offset `offset` on, `span()` bytes of it.
    const char* at(uint64_t offset) const { return bytes_.data() + offset % testsupport::kTestPatternPeriod; }

private:
    size_t span_;
    std::vector<char> bytes_;
};

} // namespace relaybench
