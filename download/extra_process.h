#pragma once

#include <string>

namespace util {

// Receives progress of long-running preparation steps.
class i_extra_process {
public:
    virtual ~i_extra_process() = default;
    // An archive with `entries` entries is being unpacked; returns the
    // receiver's answer.
    virtual int OnExtractProgress(const std::wstring& archive, int entries) = 0;
};

} // namespace util
