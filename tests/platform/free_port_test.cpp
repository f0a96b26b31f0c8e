// The ports tests hand to their peers: free, and outside the range the
// kernel picks outgoing connections' source ports from, so that no
// connection made meanwhile (tests make many, side by side) takes one
// before its peer binds it.
#include "net.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>

namespace {

TEST(FreeTcpPort, GivesBindablePortsFromBelowTheKernelsSourcePortRange)
{
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned first_source_port = 0;
    ASSERT_TRUE(range >> first_source_port);
    for (int i = 0; i < 20; ++i) {
        uint16_t port = testsupport::free_tcp_port();
        ASSERT_NE(port, 0);
        EXPECT_LT(port, first_source_port);
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << port;
        ::close(fd);
    }
}

// Each port handed out stays locked while the process lives, against this
// process as against others: a port is never handed out twice meanwhile.
// (Picked at random from some 16,000 with nothing locked, 300 ports repeat
// one in nine runs out of ten.)
TEST(FreeTcpPort, HandsOutNoPortTwiceWhileTheProcessLives)
{
    std::set<uint16_t> ports;
    for (int i = 0; i < 300; ++i)
        EXPECT_TRUE(ports.insert(testsupport::free_tcp_port()).second) << "port handed out twice";
}

} // namespace
