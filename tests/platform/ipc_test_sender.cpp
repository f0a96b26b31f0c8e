// Sends one cross-process message, the way another program of the user
// would, and exits 0 when the send call succeeded (1 when it failed, 2 on a
// bad command line). Commands:
//   post    <folder> <pid> <window> <message> <wparam> <lparam>
//   copy    <folder> <pid> <window> <dwData> <text>
//   thread  <folder> <tid> <message> <wparam> <lparam>
//   raw     <socket path> <file>          the file's bytes as one datagram
//   raw-fd  <socket path> <file>          the same, passing a descriptor along
// The raw commands bypass the library's checks of the target and the
// datagram, as a hostile or broken sender would.
#include "platform/files.h"
#include "platform/ipc/remote_send.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

long long number(const char* text)
{
    return std::strtoll(text, nullptr, 0);
}

bool send_raw(const std::string& socket_path, const std::string& file, bool with_descriptor)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket_path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    const platform::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return false;

    iovec data{const_cast<char*>(bytes.data()), bytes.size()};
    msghdr header{};
    header.msg_name = &address;
    header.msg_namelen = sizeof address;
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    const platform::UniqueFd passed(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (with_descriptor) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&header);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        const int passed_fd = passed.get();
        std::memcpy(CMSG_DATA(c), &passed_fd, sizeof passed_fd);
    }
    return ::sendmsg(fd.get(), &header, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return 2;
    const std::string& command = args[0];
    bool sent = false;
    if ((command == "raw" || command == "raw-fd") && args.size() == 3) {
        sent = send_raw(args[1], args[2], command == "raw-fd");
    } else if (command == "post" && args.size() == 7) {
        sent = platform::ipc::post_remote_message(
            platform::path_from_native(args[1]), static_cast<pid_t>(number(argv[3])),
            platform::WindowHandle{static_cast<std::uint32_t>(number(argv[4]))}, static_cast<platform::MessageId>(number(argv[5])),
            static_cast<platform::WParam>(number(argv[6])), static_cast<platform::LParam>(number(argv[7])));
    } else if (command == "copy" && args.size() == 6) {
        sent = platform::ipc::send_remote_copydata(
            platform::path_from_native(args[1]), static_cast<pid_t>(number(argv[3])),
            platform::WindowHandle{static_cast<std::uint32_t>(number(argv[4]))}, static_cast<std::uintptr_t>(number(argv[5])),
            args[5]);
    } else if (command == "thread" && args.size() == 6) {
        sent = platform::ipc::post_remote_thread_message(
            platform::path_from_native(args[1]), static_cast<platform::ThreadId>(number(argv[3])),
            static_cast<platform::MessageId>(number(argv[4])), static_cast<platform::WParam>(number(argv[5])),
            static_cast<platform::LParam>(number(argv[6])));
    } else {
        return 2;
    }
    return sent ? 0 : 1;
}
