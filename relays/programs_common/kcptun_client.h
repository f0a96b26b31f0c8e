#pragma once

#include "platform/process/child_process.h"
#include "platform/unique_fd.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// kcptun-client run as this program's own child: it listens on a local TCP
// port and carries each connection over KCP to kcptun-server, which hands it
// to the relay server.
namespace relays::programs {

struct KcptunSettings {
    std::string program;      // full path of kcptun-client
    std::string server_host;  // where kcptun-server listens (UDP)
    uint16_t server_port = 0;
    std::string key;          // pre-shared secret: only ever in the child's environment
};

class KcptunClient {
public:
    // Starts kcptun-client on a free local port and waits until it accepts
    // connections. The key travels in the child's environment (KCPTUN_KEY,
    // readable by this user alone), never on its command line; the child's
    // environment holds nothing else of ours. The child gets SIGKILL when
    // the starting thread ends, so it never outlives this program, even a
    // killed one; call it on the thread that lives as long as the program.
    // Empty with `error` set when it cannot start, ends at once, or does
    // not listen within `ready_timeout`.
    static std::unique_ptr<KcptunClient> start(const KcptunSettings& settings, std::chrono::milliseconds ready_timeout,
                                               std::string& error);

    // Ends the child (SIGKILL) and reaps it.
    ~KcptunClient();
    KcptunClient(const KcptunClient&) = delete;
    KcptunClient& operator=(const KcptunClient&) = delete;

    uint16_t local_port() const { return local_port_; }
    pid_t pid() const { return child_.pid(); }

    // Readable once the child has ended (a pidfd of its own).
    int ended_fd() const { return ended_.get(); }

private:
    KcptunClient() = default;

    platform::ChildProcess child_;
    platform::UniqueFd ended_;
    uint16_t local_port_ = 0;
};

} // namespace relays::programs
