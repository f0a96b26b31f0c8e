#include "download/output_file.h"

#include "platform/files.h"
#include "platform/unique_fd.h"

#include <fcntl.h>

namespace util {

OutputFile::OutputFile(const std::wstring& path)
{
    const std::string native = platform::native_path(path);
    if (native.empty())
        return;
    // The download folder lies in a temporary folder: a link planted in
    // place of the file must not redirect the write.
    platform::UniqueFd fd(::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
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
