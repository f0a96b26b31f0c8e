#pragma once

#include "platform/unique_fd.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace util {

// The target file of a download: a C stream on a file created (or
// truncated) without following a symbolic link in its place, mode 0600, or
// on the file an earlier transfer left, to append to it.
// Closed at the latest when the object goes away; close() reports whether
// everything written reached the file.
//
// Used on the downloading thread; owns the stream.
class OutputFile {
public:
    // Opens `path` (a wide path; UTF-8 on disk). Check is_open().
    explicit OutputFile(const std::wstring& path);
    // The file a transfer left, opened to append to it: only a regular file
    // of the user's own exactly `expected_size` bytes long (check
    // is_open()); a link in its place is never followed.
    static OutputFile append(const std::wstring& path, uint64_t expected_size);
    ~OutputFile();
    OutputFile(OutputFile&& other) noexcept : stream_(other.stream_) { other.stream_ = nullptr; }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool is_open() const { return stream_ != nullptr; }
    FILE* stream() const { return stream_; }

    // Flushes and closes the stream. False when buffered data could not be
    // written or the file could not be closed cleanly (e.g. a full disk).
    bool close();

private:
    OutputFile() = default;
    void adopt(platform::UniqueFd fd, const char* mode);

    FILE* stream_ = nullptr;
};

} // namespace util
