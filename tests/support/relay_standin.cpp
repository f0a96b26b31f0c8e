// Behaves as a relay program must, for the process and launcher tests. The
// launcher tests' build installs it as greenlink.exe and turbolinkLocal.exe
// beside their binary.
//
// On start it records, in "<its own path>.<pid>.record" (written whole, then
// renamed into place), its arguments, what it read from descriptor 3 and the
// descriptors it inherited: fields ended by a zero byte, "arg" + each
// argument, "fd3" + the bytes (or "fd3-closed"), "fds" + the open numbers.
//
// Then, by QU_STANDIN_MODE:
//   report (default)  reports its quit thread and the port QU_STANDIN_PORT
//                     (default 1080) to the window of its command line, over
//                     the cross-process path of the runtime folder, and ends
//                     on its quit message (0x3524 green, 0x3601 enhanced)
//   silent            reports nothing, never reads a quit message, and
//                     waits until it is killed
//   report-then-exit  reports as `report` does, then ends at once with
//                     status 0
//   exit              ends at once with status 0
#include "platform/ipc/mailbox.h"
#include "platform/ipc/remote_send.h"
#include "platform/queue/message_queue.h"
#include "util/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr platform::MessageId kGreenQuit = 0x3524;
constexpr platform::MessageId kEnhancedQuit = 0x3601;
constexpr platform::MessageId kEnhancedReport = 0x3600;

std::string field(const std::string& text)
{
    return text + '\0';
}

std::string read_descriptor_3()
{
    if (::fcntl(3, F_GETFD) < 0)
        return field("fd3-closed");
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(3, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<size_t>(got));
    ::close(3);
    return field("fd3") + field(bytes);
}

std::string open_descriptors()
{
    std::string numbers;
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder)
        return field("fds") + field("?");
    int own = ::dirfd(folder);
    while (dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
            continue;
        numbers += std::string(entry->d_name) + " ";
    }
    ::closedir(folder);
    return field("fds") + field(numbers);
}

void write_record(int argc, char** argv, const std::string& fd3, const std::string& fds)
{
    std::string record;
    for (int i = 0; i < argc; ++i)
        record += field("arg") + field(argv[i]);
    record += fd3 + fds;
    std::string path = std::string(argv[0]) + "." + std::to_string(::getpid()) + ".record";
    std::string partial = path + ".partial";
    if (FILE* out = std::fopen(partial.c_str(), "wb")) {
        std::fwrite(record.data(), 1, record.size(), out);
        std::fclose(out);
        std::rename(partial.c_str(), path.c_str());
    }
}

// The value after `option` in the argument vector, or empty.
std::string option_value(int argc, char** argv, const char* option)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0)
            return argv[i + 1];
    }
    return {};
}

int report_and_wait_for_quit(int argc, char** argv, bool green, bool then_exit)
{
    platform::MessageQueue queue;
    const std::wstring folder = util::runtime_dir();
    auto mailbox = platform::ipc::Mailbox::open_for_thread(folder);
    if (!mailbox)
        return 3;
    const platform::MessageId quit = green ? kGreenQuit : kEnhancedQuit;
    queue.set_thread_message_handler([&](const platform::Message& msg) {
        if (msg.message == quit)
            queue.post_quit(0);
    });

    const char* port_text = std::getenv("QU_STANDIN_PORT");
    const long port = port_text ? std::strtol(port_text, nullptr, 10) : 1080;
    const platform::ThreadId thread = queue.thread_id();
    bool sent;
    if (green) {
        pid_t tool = static_cast<pid_t>(std::strtol(option_value(argc, argv, "-g").c_str(), nullptr, 10));
        platform::WindowHandle window{
            static_cast<uint32_t>(std::strtoul(option_value(argc, argv, "-z").c_str(), nullptr, 16))};
        std::string thread_report = "qxsocks-threadid:" + std::to_string(thread);
        std::string port_report = "qxsocks:" + std::to_string(port);
        sent = platform::ipc::send_remote_copydata(folder, tool, window, 0, thread_report) &&
               platform::ipc::send_remote_copydata(folder, tool, window, 0, port_report);
    } else {
        pid_t tool = static_cast<pid_t>(std::strtol(option_value(argc, argv, "--parentId").c_str(), nullptr, 10));
        platform::WindowHandle window{
            static_cast<uint32_t>(std::strtoul(option_value(argc, argv, "--hwnd").c_str(), nullptr, 10))};
        sent = platform::ipc::post_remote_message(folder, tool, window, kEnhancedReport,
                                                  static_cast<platform::WParam>(port),
                                                  static_cast<platform::LParam>(thread));
    }
    if (!sent)
        return 4;
    return then_exit ? 0 : queue.run();
}

} // namespace

int main(int argc, char** argv)
{
    std::string fds = open_descriptors();
    std::string fd3 = read_descriptor_3();
    write_record(argc, argv, fd3, fds);

    const char* mode_text = std::getenv("QU_STANDIN_MODE");
    std::string mode = mode_text ? mode_text : "report";
    if (mode == "exit")
        return 0;
    if (mode == "silent") {
        for (;;)
            ::pause();
    }
    std::string name = argv[0];
    bool green = name.size() >= 13 && name.compare(name.size() - 13, 13, "greenlink.exe") == 0;
    return report_and_wait_for_quit(argc, argv, green, mode == "report-then-exit");
}
