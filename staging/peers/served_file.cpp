/*
 * Answers one request for a file: it opens the file, works out its validators, settles whether a
 * range or the whole is sent, and passes head and body to the caller's Writer. Marker files are
 * looked up anew for each request, so a test can change the behaviour between two requests.
 * Parallel connections share only the cut marker and the table of known tags, each under its own
 * lock. After a result of false the connection must be closed, as the answer may be incomplete.
 */
#include "served_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace testserver {
namespace {

constexpr size_t kChunkBytes = 256 * 1024;

bool exists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

// Reads at most 256 bytes, enough for a marker. Trailing newlines and spaces are dropped, so that
// "start\n" equals "start"; an empty file gives an empty string, not nothing.
std::optional<std::string> read_small(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return std::nullopt;
    char buffer[256];
    size_t n = std::fread(buffer, 1, sizeof buffer, file);
    std::fclose(file);
    std::string text(buffer, n);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The cut marker is read and counted down under one lock, so parallel
// connections each take one of the counted answers.
std::mutex cut_lock;

// Body bytes after which this answer closes the connection, if it does.
std::optional<uint64_t> take_cut(const std::string& marker)
{
    std::lock_guard<std::mutex> hold(cut_lock);
    auto text = read_small(marker);
    if (!text)
        return std::nullopt;
    // For "1000 2", strtoull stops after 1000, and the rest without its leading space is the count
    // "2".
    char* end = nullptr;
    const uint64_t bytes = std::strtoull(text->c_str(), &end, 10);
    std::string count = end ? std::string(end) : std::string();
    count.erase(0, count.find_first_not_of(' '));
    if (count == "*")
        return bytes;
    long left = std::strtol(count.c_str(), nullptr, 10);
    // A missing, zero or negative count cuts nothing and leaves the marker in place.
    if (left <= 0)
        return std::nullopt;
    // "1000 2" cuts this answer and is rewritten as "1000 1"; the next answer takes the last one
    // and removes the marker.
    if (--left == 0) {
        ::unlink(marker.c_str());
    } else if (FILE* file = std::fopen(marker.c_str(), "wb")) {
        std::fprintf(file, "%llu %ld", static_cast<unsigned long long>(bytes), left);
        std::fclose(file);
    }
    return bytes;
}

// FNV-1a over the contents: a changed file gets another tag.
std::string hash_contents(int fd, uint64_t size)
{
    uint64_t hash = 1469598103934665603ull;
    std::vector<char> buffer(kChunkBytes);
    for (uint64_t at = 0; at < size;) {
        // pread leaves the file offset alone, so hashing does not disturb the later sending from
        // the same descriptor.
        ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(at));
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            hash = (hash ^ static_cast<unsigned char>(buffer[static_cast<size_t>(i)])) * 1099511628211ull;
        at += static_cast<uint64_t>(n);
    }
    char text[24];
    // The quotes belong to the ETag syntax and are kept in the string, so an If-Range value can be
    // compared with it as it stands.
    std::snprintf(text, sizeof text, "\"%016llx\"", static_cast<unsigned long long>(hash));
    return text;
}

// Tags already computed, by file identity and change time, so that a large
// file is hashed once rather than for every range asked of it.
std::string content_tag(int fd, const struct stat& info)
{
    static std::mutex lock;
    static std::map<std::string, std::string> known;
    // The change time catches a rewrite that keeps the size and puts the modification time back.
    const std::string key = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
                            std::to_string(info.st_size) + ":" + std::to_string(info.st_mtim.tv_sec) + "." +
                            std::to_string(info.st_mtim.tv_nsec) + ":" + std::to_string(info.st_ctim.tv_sec) + "." +
                            std::to_string(info.st_ctim.tv_nsec);
    {
        std::lock_guard<std::mutex> hold(lock);
        if (auto found = known.find(key); found != known.end())
            return found->second;
    }
    // Hashed without the lock, so a large file does not hold up others. Two connections may both
    // hash the same new file, then store the same tag.
    std::string tag = hash_contents(fd, static_cast<uint64_t>(info.st_size));
    std::lock_guard<std::mutex> hold(lock);
    return known[key] = tag;
}

std::string http_date(time_t when)
{
    char text[64];
    std::tm utc{};
    ::gmtime_r(&when, &utc);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return text;
}

// The first byte of "bytes=N-", or nothing for any other form.
std::optional<uint64_t> range_start(const std::string& range)
{
    // "bytes=500-" gives 500. "bytes=0-99" and "bytes=-500" do not end in a dash and give nothing,
    // so the whole file is sent.
    if (range.rfind("bytes=", 0) != 0 || range.empty() || range.back() != '-')
        return std::nullopt;
    char* end = nullptr;
    const uint64_t start = std::strtoull(range.c_str() + 6, &end, 10);
    // The number must reach up to the final dash; the second test catches "bytes=-", which has no
    // digits.
    if (end != range.c_str() + range.size() - 1 || end == range.c_str() + 6)
        return std::nullopt;
    return start;
}

} // namespace

std::optional<bool> serve_file(const std::string& root, const FileRequest& request, const Writer& write,
                               FileAnswer& answer)
{
    const std::string path = root + "/" + request.name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // A directory can be opened for reading too, so it is turned away here as if it did not exist.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    const uint64_t size = static_cast<uint64_t>(info.st_size);

    std::string etag;
    std::string last_modified;
    // .novalidator wins over .lastmodified. The contents are hashed only when an ETag will be
    // sent.
    if (!exists(path + ".novalidator")) {
        last_modified = http_date(info.st_mtime);
        if (!exists(path + ".lastmodified"))
            etag = content_tag(fd, info);
    }

    std::optional<uint64_t> start;
    if (request.range && !exists(path + ".norange"))
        start = range_start(*request.range);
    if (start && request.if_range && !exists(path + ".ignoreifrange")) {
        const std::string& validator = *request.if_range;
        // The validator must match exactly. A mismatch drops the range and sends the whole file
        // with 200, so a client does not join parts of two versions; with no validators, nothing
        // matches.
        const bool current = (!etag.empty() && validator == etag) ||
                             (!last_modified.empty() && validator == last_modified);
        if (!current)
            start.reset();
    }

    std::string head;
    uint64_t first = 0;
    // For 1000 bytes, "bytes=1000-" already has nothing left to send. Returning here also leaves
    // the cut count untouched.
    if (start && *start >= size) {
        head = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(size) +
               "\r\nContent-Length: 0\r\n\r\n";
        answer.status = 416;
        return write(head.data(), head.size());
    }
    if (start) {
        first = *start;
        uint64_t named_total = size;
        const auto bad = read_small(path + ".badrange");
        // For "bytes=500-" of 1000 bytes, "start" sends 501-999/1000 with 499 bytes, and "total"
        // announces 500-999/1001. The size test keeps at least one byte in the range.
        if (bad == "start" && first + 1 < size)
            ++first;
        if (bad == "total")
            ++named_total;
        head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" +
               std::to_string(size - 1) + "/" + std::to_string(named_total) + "\r\n";
        answer.status = 206;
        answer.range_start = first;
    } else {
        head = "HTTP/1.1 200 OK\r\n";
        answer.status = 200;
    }
    head += "Content-Length: " + std::to_string(size - first) + "\r\nContent-Type: application/octet-stream\r\n";
    if (!etag.empty())
        head += "ETag: " + etag + "\r\n";
    if (!last_modified.empty())
        head += "Last-Modified: " + last_modified + "\r\n";
    head += "Accept-Ranges: bytes\r\n\r\n";
    if (!write(head.data(), head.size()))
        return false;

    // Taken only after the head went out, so a connection lost before that uses up no counted cut.
    const std::optional<uint64_t> cut = take_cut(path + ".cut");
    std::optional<uint64_t> pause;
    long pause_seconds = 30;
    if (auto text = read_small(path + ".pause"); text && !start) {
        char* end = nullptr;
        pause = std::strtoull(text->c_str(), &end, 10);
        // Without a second number strtol gives 0, and the 30 seconds stand.
        if (const long seconds = std::strtol(end, nullptr, 10); seconds > 0)
            pause_seconds = seconds;
    }
    // A slow route: the body goes at about this many bytes a second, in
    // twentieths of a second.
    uint64_t rate = 0;
    if (auto text = read_small(path + ".slow"))
        rate = std::strtoull(text->c_str(), nullptr, 10);
    const auto began = std::chrono::steady_clock::now();
    std::vector<char> buffer(kChunkBytes);
    for (uint64_t at = first; at < size;) {
        uint64_t want = std::min<uint64_t>(buffer.size(), size - at);
        if (rate > 0) {
            // At 20000 bytes a second a piece is 1000 bytes, due every 50 ms. The minimum of 1
            // matters for rates below 20, where a piece of 0 would be taken for a cut. Timing from
            // the start keeps delays from adding up.
            want = std::min<uint64_t>(want, std::max<uint64_t>(rate / 20, 1));
            std::this_thread::sleep_until(began + std::chrono::microseconds((at - first) * 1000000 / rate));
        }
        // The cut counts body bytes, not file positions: a range from 500 with a cut of 200 stops
        // at 700.
        if (cut)
            want = std::min<uint64_t>(want, first + *cut - at);
        if (pause && at == *pause) {
            std::this_thread::sleep_for(std::chrono::seconds(pause_seconds));
            return false;
        }
        // Shortens the piece so that the loop lands exactly on the pause position, which the
        // equality test above relies on.
        if (pause && at < *pause)
            want = std::min<uint64_t>(want, *pause - at);
        // Only a cut reached brings the size down to 0; the other limits leave at least one byte.
        if (want == 0)
            return false;  // the route breaks here
        const ssize_t n = ::pread(fd, buffer.data(), static_cast<size_t>(want), static_cast<off_t>(at));
        // A file that has shrunk since fstat ends here too, as the announced Content-Length can no
        // longer be met.
        if (n <= 0 || !write(buffer.data(), static_cast<size_t>(n)))
            return false;
        at += static_cast<uint64_t>(n);
        answer.body_bytes_sent += static_cast<uint64_t>(n);
    }
    return true;
}

} // namespace testserver
