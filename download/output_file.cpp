#include "download/output_file.h"

#include "platform/files.h"

namespace util {

OutputFile::OutputFile(const std::wstring& path)
{
    // The download folder lies in a temporary folder: a link planted in
    // place of the file must not redirect the write.
    platform::UniqueFd fd = platform::create_file_for_writing(path);
    if (!fd)
        return;
    stream_ = ::fdopen(fd.get(), "wb");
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
