// The pipes splice() moves a connection's bytes through: lent only while
// bytes are on their way, so waiting connections hold none, and kept for the
// next transfer within a bound.
#include "relays/core/pipe_pool.h"
#include "relays/core/tunnel.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using relays::PipePool;
using relays::SpliceDirection;

// A connected pair of non-blocking stream sockets.
struct SocketPair {
    SocketPair()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) == 0) {
            near.reset(fds[0]);
            far.reset(fds[1]);
        }
    }
    platform::UniqueFd near;
    platform::UniqueFd far;
};

// What `fd` has to read now.
std::string drain(int fd)
{
    std::string all;
    char buffer[65536];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
        all.append(buffer, static_cast<size_t>(got));
    return all;
}

// A source socket the test writes into and a destination it reads from:
// the direction moves source.near -> destination.near.
struct Way {
    SocketPair source;
    SocketPair destination;
    SpliceDirection::Progress pump(SpliceDirection& direction)
    {
        return direction.pump(source.near.get(), destination.near.get());
    }
};

TEST(SpliceDirection, HoldsAPipeOnlyWhileBytesAreOnTheirWay)
{
    PipePool pool(64 * 1024, 4);
    Way way;
    SpliceDirection direction(pool, "pending:");
    ASSERT_EQ(::send(way.source.far.get(), "first", 5, 0), 5);
    EXPECT_EQ(way.pump(direction), SpliceDirection::Progress::open);
    EXPECT_EQ(drain(way.destination.far.get()), "pending:first") << "what was read before goes first";
    EXPECT_FALSE(direction.holds_pipe());
    EXPECT_EQ(pool.spare(), 1u);

    // A destination that takes nothing more: the bytes wait in the pipe,
    // which the direction keeps until they are out.
    int small = 4096;
    ::setsockopt(way.destination.near.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string sent;
    std::string chunk(4096, 'x');
    for (int i = 0; i < 64; ++i) {
        chunk[0] = static_cast<char>('a' + i % 26);
        ssize_t n = ::send(way.source.far.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n > 0)
            sent += chunk.substr(0, static_cast<size_t>(n));
        way.pump(direction);
    }
    EXPECT_TRUE(direction.holds_pipe());
    EXPECT_TRUE(direction.wants_destination());
    EXPECT_EQ(pool.spare(), 0u);

    std::string received;
    for (int i = 0; i < 1000 && received.size() < sent.size(); ++i) {
        received += drain(way.destination.far.get());
        ASSERT_NE(way.pump(direction), SpliceDirection::Progress::failed) << direction.error();
    }
    EXPECT_EQ(received, sent);
    EXPECT_FALSE(direction.holds_pipe());
    EXPECT_EQ(pool.spare(), 1u);

    // The source ends: the destination is told, and the pipe stays home.
    way.source.far.reset();
    EXPECT_EQ(way.pump(direction), SpliceDirection::Progress::finished);
    char byte;
    EXPECT_EQ(::recv(way.destination.far.get(), &byte, 1, MSG_DONTWAIT), 0);
    EXPECT_FALSE(direction.holds_pipe());
}

TEST(SpliceDirection, ManyWaitingConnectionsShareOnePipe)
{
    PipePool pool(64 * 1024, 4);
    std::vector<std::unique_ptr<Way>> ways;
    std::vector<std::unique_ptr<SpliceDirection>> directions;
    for (int i = 0; i < 200; ++i) {
        ways.push_back(std::make_unique<Way>());
        directions.push_back(std::make_unique<SpliceDirection>(pool, ""));
    }
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < ways.size(); ++i) {
            std::string message = std::to_string(round) + ":" + std::to_string(i);
            ASSERT_EQ(::send(ways[i]->source.far.get(), message.data(), message.size(), 0),
                      static_cast<ssize_t>(message.size()));
            ASSERT_EQ(ways[i]->pump(*directions[i]), SpliceDirection::Progress::open);
            EXPECT_EQ(drain(ways[i]->destination.far.get()), message);
        }
    }
    EXPECT_EQ(pool.made(), 1u);
}

TEST(SpliceDirection, ClosesAPipeThatStillHoldsBytesWhenItGoes)
{
    // As the service does: a send to a closed peer fails instead of
    // ending the process.
    ::signal(SIGPIPE, SIG_IGN);
    PipePool pool(64 * 1024, 4);
    {
        Way way;
        SpliceDirection direction(pool, "");
        way.destination.far.reset();  // nobody will take the bytes
        ASSERT_EQ(::send(way.source.far.get(), "lost", 4, 0), 4);
        way.pump(direction);
    }
    EXPECT_EQ(pool.spare(), 0u) << "a pipe with bytes in it was kept for another connection";
}

TEST(PipePool, KeepsAtMostItsSparePipes)
{
    PipePool pool(64 * 1024, 2);
    std::vector<PipePool::Pipe> taken;
    std::string error;
    for (int i = 0; i < 5; ++i) {
        PipePool::Pipe pipe;
        ASSERT_EQ(pool.take(pipe, error), PipePool::Outcome::pipe) << error;
        EXPECT_GE(pipe.capacity, 64u * 1024);
        taken.push_back(std::move(pipe));
    }
    for (PipePool::Pipe& pipe : taken)
        pool.give_back(std::move(pipe));
    EXPECT_EQ(pool.spare(), 2u);
    EXPECT_EQ(pool.made(), 5u);
    PipePool::Pipe pipe;
    ASSERT_EQ(pool.take(pipe, error), PipePool::Outcome::pipe);
    EXPECT_EQ(pool.made(), 5u) << "a spare pipe is taken before a new one is made";
}

// Pipes the kernel will not make as large as asked, as past the user's
// pipe allowance. Here they are asked above fs.pipe-max-size, which only a
// privileged process may pass.
class PipesCutShort : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ifstream("/proc/sys/fs/pipe-max-size") >> most_;
        ASSERT_GT(most_, 0u);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        platform::UniqueFd read_end(ends[0]), write_end(ends[1]);
        if (::fcntl(write_end.get(), F_SETPIPE_SZ, static_cast<int>(most_ * 2)) >= 0)
            GTEST_SKIP() << "this process may make pipes beyond fs.pipe-max-size";
    }

    std::chrono::steady_clock::time_point now_{std::chrono::hours(24)};
    std::vector<std::string> lines_;
    size_t most_ = 0;
};

TEST_F(PipesCutShort, AreReportedAndCopiedThroughInsteadForASecond)
{
    PipePool pool(most_ * 2, 4, [this](std::string_view line) { lines_.emplace_back(line); },
                  [this] { return now_; });
    std::string error;
    PipePool::Pipe pipe;
    EXPECT_EQ(pool.take(pipe, error), PipePool::Outcome::copy);
    EXPECT_EQ(pool.shrunk(), 1u);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_NE(lines_[0].find("pipe-user-pages-soft"), std::string::npos) << lines_[0];
    // Within the second no pipe is tried; after it, one is.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(pool.take(pipe, error), PipePool::Outcome::copy);
    EXPECT_EQ(pool.made(), 1u);
    for (int i = 0; i < 9; ++i) {
        now_ += std::chrono::milliseconds(1001);
        EXPECT_EQ(pool.take(pipe, error), PipePool::Outcome::copy);
    }
    EXPECT_EQ(pool.made(), 10u);
    EXPECT_EQ(lines_.size(), 2u) << "told on the 1st and the 10th";
    EXPECT_EQ(pool.spare(), 0u);
}

TEST_F(PipesCutShort, LeaveADirectionCopyingEveryByteInOrder)
{
    PipePool pool(most_ * 2, 4, {}, [this] { return now_; });
    Way way;
    SpliceDirection direction(pool, "pending:");
    std::string sent = "pending:";
    std::string received;
    for (int i = 0; i < 200; ++i) {
        std::string chunk(1000 + i * 37, static_cast<char>('a' + i % 26));
        ssize_t n = ::send(way.source.far.get(), chunk.data(), chunk.size(), MSG_DONTWAIT);
        if (n > 0)
            sent += chunk.substr(0, static_cast<size_t>(n));
        ASSERT_NE(way.pump(direction), SpliceDirection::Progress::failed) << direction.error();
        EXPECT_FALSE(direction.holds_pipe());
        received += drain(way.destination.far.get());
    }
    way.source.far.reset();
    for (int i = 0; i < 1000 && !direction.finished(); ++i) {
        ASSERT_NE(way.pump(direction), SpliceDirection::Progress::failed) << direction.error();
        received += drain(way.destination.far.get());
    }
    received += drain(way.destination.far.get());
    EXPECT_TRUE(direction.finished());
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "the bytes came out of order";
    EXPECT_FALSE(direction.copying()) << "an empty direction keeps no buffer";
}

} // namespace
