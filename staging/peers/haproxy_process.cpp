/*
 * Runs an HAProxy child for the tests and reads its state through its stats socket. Starting
 * writes the configuration, launches the process and hands it over only once the socket answers a
 * query. Status queries each open a fresh connection, send one command and pick a server's status
 * out of the CSV reply, so nothing is cached between calls. Waiting for a status is repeated
 * polling on top of that.
 */
#include "haproxy_process.h"

#include "temp_dir.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

// One command to the stats socket, and its whole answer.
std::string ask(const std::string& socket_path, const std::string& command)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and the last byte is left out of the copy, so the path stays
    // terminated.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, command.data(), command.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(command.size())) {
        pollfd watched{fd, POLLIN, 0};
        char buffer[4096];
        // HAProxy closes the connection after answering, which ends the loop; 2 s of silence ends
        // it too, and what has arrived by then is returned.
        while (::poll(&watched, 1, 2000) > 0) {
            ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(fd);
    return answer;
}

// An empty field between commas is kept, so column positions hold: "a,,b" gives three fields. A
// trailing comma adds none.
std::vector<std::string> csv_fields(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, ','))
        fields.push_back(field);
    return fields;
}

} // namespace

std::optional<HaproxyProcess> HaproxyProcess::start(const std::string& folder, const std::string& config)
{
    std::string socket = folder + "/haproxy.sock";
    std::string text = "global\n  maxconn 512\n  stats socket " + socket + " mode 600 level admin\n\n" + config;
    std::string path = folder + "/haproxy.cfg";
    if (!write_file(path, text))
        return std::nullopt;
    ChildProcess::Options options;
    options.stderr_path = folder + "/haproxy.log";
    // With -db HAProxy stays in the foreground, so the child's pid is HAProxy's own.
    std::optional<ChildProcess> child = ChildProcess::start({"haproxy", "-db", "-f", path}, options);
    if (!child)
        return std::nullopt;
    HaproxyProcess haproxy(std::move(*child), socket);
    // Up to 100 tries with 50 ms pauses, about 5 s when the socket refuses at once.
    for (int i = 0; i < 100; ++i) {
        if (ask(socket, "show info\n").find("Pid:") != std::string::npos)
            return haproxy;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

std::string HaproxyProcess::server_status(const std::string& backend, const std::string& server) const
{
    std::stringstream stats(ask(socket_, "show stat\n"));
    std::string line;
    size_t status_column = 0;
    while (std::getline(stats, line)) {
        std::vector<std::string> fields = csv_fields(line);
        // The header row names the columns, so the status is found by name and not by a fixed
        // position.
        if (line.starts_with("# ")) {
            for (size_t i = 0; i < fields.size(); ++i) {
                if (fields[i] == "status")
                    status_column = i;
            }
            continue;
        }
        if (fields.size() > status_column && fields[0] == backend && fields[1] == server)
            return fields[status_column];
    }
    return {};
}

bool HaproxyProcess::wait_for_status(const std::string& backend, const std::string& server, const std::string& status,
                                     std::chrono::milliseconds timeout) const
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The status is checked at least once, even with a zero timeout.
    do {
        if (server_status(backend, server).starts_with(status))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

} // namespace testsupport
