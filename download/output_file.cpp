#include "download/output_file.h"

#include "platform/files.h"

namespace util {

OutputFile::OutputFile(const std::wstring& path)
{
    // The download folder lies in a temporary folder: a link planted in
    // place of the file must not redirect the write.
    adopt(platform::create_file_for_writing(path), "wb");
}

OutputFile OutputFile::append(const std::wstring& path, uint64_t expected_size)
{
    OutputFile file;
    file.adopt(platform::open_file_for_appending(path, expected_size), "ab");
    return file;
}

void OutputFile::adopt(platform::UniqueFd fd, const char* mode)
{
    if (!fd)
        return;
    stream_ = ::fdopen(fd.get(), mode);
    if (stream_)
        fd.release();  // the stream owns the descriptor now
}

OutputFile::~OutputFile()
{
    close();
}

bool OutputFile::close()
{
    if (!stream_)
        return true;
    FILE* stream = stream_;
    stream_ = nullptr;
    const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    const bool closed = std::fclose(stream) == 0;
    return flushed && closed;
}

} // namespace util
