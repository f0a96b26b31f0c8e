// faultpost-dump: writes the crash report of a process that crashed and
// started this program from its signal handler (see dump_report.cpp).
//
//   faultpost-dump PID TID SIGNAL CODE FAULT_ADDRESS CONTEXT_ADDRESS GO_FD OUTPUT
//
// It waits for one byte on GO_FD (the crashed process allows the attachment
// first), writes the report to OUTPUT and exits with 0 only when the whole
// report is in its place; on any failure nothing is left behind.
#include "faultpost/crash_facts.h"
#include "faultpost/process_report.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

namespace {

constexpr int kArgumentCount = 8;
constexpr int kGoTimeoutMilliseconds = 10000;

bool wait_for_go(int descriptor)
{
    pollfd wait{descriptor, POLLIN, 0};
    int ready;
    do {
        ready = poll(&wait, 1, kGoTimeoutMilliseconds);
    } while (ready < 0 && errno == EINTR);
    char go = 0;
    return ready == 1 && read(descriptor, &go, 1) == 1;
}

// The report's file: written under a temporary name beside its place and
// renamed into it only when complete, so that no reader ever sees half a
// report and a failed write leaves whatever was there before. Only a
// regular file (or nothing) at the place is replaced.
class OutputFile {
public:
    explicit OutputFile(std::string path) : path_(std::move(path)), temporary_(path_ + ".XXXXXX")
    {
        if (refuses_place())
            return;
        descriptor_ = mkostemp(temporary_.data(), O_CLOEXEC);  // created 0600
    }
    ~OutputFile()
    {
        if (descriptor_ >= 0)
            close(descriptor_);
        if (created() && !kept_)
            unlink(temporary_.c_str());
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool opened() const { return descriptor_ >= 0; }

    // Writes everything and puts the file in its place; false when
    // anything failed (nothing is left behind then).
    bool write_all(const std::string& text)
    {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = write(descriptor_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        if (fsync(descriptor_) != 0)
            return false;
        const int descriptor = descriptor_;
        descriptor_ = -1;
        if (close(descriptor) != 0 || refuses_place())
            return false;
        if (rename(temporary_.c_str(), path_.c_str()) != 0)
            return false;
        kept_ = true;
        return true;
    }

private:
    bool created() const { return temporary_.find("XXXXXX") == std::string::npos; }

    // Something other than a regular file is at the place (a folder, a
    // device, a pipe, a link): it is not ours to replace.
    bool refuses_place() const
    {
        struct stat status {};
        if (lstat(path_.c_str(), &status) != 0)
            return errno != ENOENT;
        if (!S_ISREG(status.st_mode)) {
            errno = EEXIST;
            return true;
        }
        return false;
    }

    std::string path_;
    std::string temporary_;
    int descriptor_ = -1;
    bool kept_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != kArgumentCount + 1) {
        std::fprintf(stderr, "usage: faultpost-dump PID TID SIGNAL CODE FAULT_ADDRESS CONTEXT_ADDRESS GO_FD OUTPUT\n");
        return 2;
    }
    auto facts = faultpost::parse_crash_facts(argv + 1);
    char* end = nullptr;
    long go_descriptor = std::strtol(argv[7], &end, 10);
    if (!facts || *end != '\0' || go_descriptor < 0) {
        std::fprintf(stderr, "faultpost-dump: malformed arguments\n");
        return 2;
    }
    if (!wait_for_go(static_cast<int>(go_descriptor))) {
        std::fprintf(stderr, "faultpost-dump: the crashed process gave no go-ahead\n");
        return 3;
    }
    OutputFile output(argv[8]);
    if (!output.opened()) {
        std::perror("faultpost-dump: cannot create the report");
        return 4;
    }
    if (!output.write_all(faultpost::build_process_report(*facts))) {
        std::perror("faultpost-dump: cannot write the report");
        return 5;
    }
    return 0;
}
