// What a mailbox and a sender refuse: other users, broken datagrams,
// descriptors, and socket files that are not their own.
#include "ipc_fixture.h"

#include "platform/files.h"
#include "platform/ipc/remote_send.h"
#include "platform/unique_fd.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

using namespace platform;
using namespace platform::ipc;
using ipctest::IpcTest;

namespace {

// A datagram socket bound at `path` (closing it leaves the file behind, as
// a process that died would).
UniqueFd bound_socket(const std::string& path)
{
    // An empty result means that the bind failed, for example because something already exists at
    // the path. The caller must keep the returned descriptor for as long as the socket should be
    // live.
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and one byte is held back, so the path stays terminated. A path
    // longer than that would be cut.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

std::optional<uid_t> nobody_uid()
{
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        return std::nullopt;
    return nobody->pw_uid;
}

// Works only for sizes that the encoder accepts, since value() throws on an empty result.
std::vector<std::byte> copy_datagram(WindowHandle window, std::size_t size)
{
    RemoteMessage remote;
    remote.kind = TargetKind::window;
    remote.target = window.value;
    remote.message = WM_COPYDATA;
    remote.data.assign(size, 'c');
    return encode_datagram(remote).value();
}

// A folder that every user may enter and write to, removed afterwards.
struct SharedFolder {
    SharedFolder()
    {
        // mkdtemp writes the chosen name into `pattern` and creates the folder with mode 0700,
        // hence the chmod. If either call fails, `path` stays empty, which the test has to check.
        std::string pattern = (std::filesystem::temp_directory_path() / "qutest-shared-XXXXXX").string();
        if (::mkdtemp(pattern.data()) && ::chmod(pattern.c_str(), 0777) == 0)
            path = pattern;
    }
    ~SharedFolder()
    {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

std::string as_text(const std::vector<std::byte>& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

// The same datagram is sent twice, once as nobody and once as the test's own user, so the sender
// is the only difference between the copy that is dropped and the one that arrives.
TEST_F(IpcTest, ADatagramFromAnotherUserIsDropped)
{
    const auto nobody = nobody_uid();
    if (::geteuid() != 0 || !nobody || std::system("command -v setpriv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sending as another user needs root and setpriv";
    // Only here is the folder open to others, so that the other user's
    // datagram reaches the mailbox at all.
    const SharedFolder shared;
    ASSERT_FALSE(shared.path.empty());
    const auto mailbox = Mailbox::open_for_windows(path_from_native(shared.path));
    ASSERT_TRUE(mailbox);
    // Sending to a Unix socket needs write permission on its file. Without this the system would
    // turn the other user away, and the mailbox's own check would never run.
    ASSERT_EQ(::chmod(mailbox->socket_path().c_str(), 0666), 0);
    const std::string datagram = shared.path + "/datagram";
    ASSERT_TRUE(testsupport::write_file(datagram, as_text(ipctest::window_datagram(recorder_, 0x3600, 1080, 4242))));
    // The sender running as nobody has to read this file itself.
    ASSERT_EQ(::chmod(datagram.c_str(), 0644), 0);

    const auto from_other_user = run_sender({"raw", mailbox->socket_path(), datagram},
                                            {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    ASSERT_EQ(from_other_user.exit_code, 0) << "the other user's datagram must reach the socket";
    const auto from_same_user = run_sender({"raw", mailbox->socket_path(), datagram});
    ASSERT_EQ(from_same_user.exit_code, 0);
    // send_marker_and_wait posts to the fixture's private folder, but this mailbox lives in the
    // shared one, so the marker is posted by hand.
    ASSERT_TRUE(post_remote_message(path_from_native(shared.path), ::getpid(), recorder_, marker, 0, 0));
    ASSERT_TRUE(pump_until([&] { return !received_.empty() && received_.back().message == marker; }));

    const auto before = deliveries_before_marker();
    ASSERT_EQ(before.size(), 1u) << "only the same user's copy of the datagram";
    // Both copies carry the same contents, so the process id is what shows which of them got
    // through.
    EXPECT_EQ(before[0].sender, from_same_user.pid);
    EXPECT_EQ(before[0].wparam, 1080u);
}

TEST_F(IpcTest, BrokenOrMisaddressedDatagramsAreDroppedAndTheMailboxKeepsWorking)
{
    const auto mailbox = Mailbox::open_for_windows(folder());
    ASSERT_TRUE(mailbox);
    // Gives a handle that was once valid but no longer names a window, so its datagram is well
    // formed and fails only on its target.
    const WindowHandle gone = register_window([](WindowHandle, MessageId, WParam, LParam) -> LResult { return 0; });
    destroy_window(gone);

    auto valid = ipctest::window_datagram(recorder_, 0x3600, 1, 2);
    const std::vector<std::byte> cut(valid.begin(), valid.end() - 1);
    auto trailing = valid;
    trailing.push_back(std::byte{0});
    // An encoded datagram of the largest size gets one more byte by hand, because copy_datagram
    // cannot build one beyond the limit.
    auto oversized = copy_datagram(recorder_, max_copy_data_bytes);
    oversized.push_back(std::byte{0});
    RemoteMessage to_thread;
    to_thread.kind = TargetKind::thread;
    // The target is this live thread, so a drop is due to the kind of target and not to a thread
    // that does not exist.
    to_thread.target = current_thread_id();
    to_thread.message = WM_USER;

    const struct {
        const char* name;
        std::vector<std::byte> datagram;
    } cases[] = {
        {"empty", {}},
        {"not a message", {std::byte{'h'}, std::byte{'i'}}},
        {"cut short", cut},
        {"with a trailing byte", trailing},
        {"longer than the largest datagram", oversized},
        {"a thread message at the windows' mailbox", encode_datagram(to_thread).value()},
        {"for a window that is gone", ipctest::window_datagram(gone, 0x3600, 1, 2)},
    };
    // Each case must leave the mailbox working: the marker sent after the broken datagram has to
    // arrive, and nothing may be recorded before it. Clearing the records first keeps the previous
    // round's marker from ending the wait early.
    for (const auto& c : cases) {
        received_.clear();
        const auto run = run_sender({"raw", mailbox->socket_path(), datagram_file(c.datagram)});
        ASSERT_EQ(run.exit_code, 0) << c.name << ": the datagram must reach the socket";
        ASSERT_TRUE(send_marker_and_wait()) << c.name;
        EXPECT_TRUE(deliveries_before_marker().empty()) << c.name;
    }
    // The largest datagram that is allowed still gets through.
    received_.clear();
    // Counterpart to the oversized case: one byte less is accepted, so the limit itself is still
    // allowed.
    ASSERT_EQ(run_sender({"raw", mailbox->socket_path(), datagram_file(copy_datagram(recorder_, max_copy_data_bytes))})
                  .exit_code,
              0);
    ASSERT_TRUE(send_marker_and_wait());
    ASSERT_EQ(deliveries_before_marker().size(), 1u);
    EXPECT_EQ(deliveries_before_marker()[0].bytes, std::string(max_copy_data_bytes, 'c'));
}

TEST_F(IpcTest, ADatagramThatPassesADescriptorIsDroppedAndTheDescriptorClosed)
{
    const auto mailbox = Mailbox::open_for_windows(folder());
    ASSERT_TRUE(mailbox);
    // Counted after the mailbox is open, so that its own descriptors are part of both counts.
    const std::size_t descriptors_before = ipctest::open_descriptor_count();
    const auto file = datagram_file(ipctest::window_datagram(recorder_, 0x3600, 1, 2));
    // A passed descriptor is installed in the receiving process when the datagram is received, so
    // dropping the message is not enough and it has to be closed. Three sends that each leaked one
    // would raise the count by three.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(run_sender({"raw-fd", mailbox->socket_path(), file}).exit_code, 0);
    ASSERT_TRUE(send_marker_and_wait());
    EXPECT_TRUE(deliveries_before_marker().empty());
    EXPECT_EQ(ipctest::open_descriptor_count(), descriptors_before);
}

TEST_F(IpcTest, ASocketLeftByAnEndedProcessIsReplacedButALiveOneIsKept)
{
    // This must be the name the mailbox itself uses for this process, for example msg-p1234 for
    // process 1234. If the two drift apart, the leftover socket is planted where nobody looks and
    // its replacement is no longer tested.
    const std::string path = dir_.file("msg-p" + std::to_string(::getpid()));
    bound_socket(path); // closed at once: its file stays behind
    ASSERT_TRUE(std::filesystem::is_socket(path));
    auto first = Mailbox::open_for_windows(folder());
    ASSERT_TRUE(first) << "the stale socket is replaced";

    EXPECT_FALSE(Mailbox::open_for_windows(folder())) << "a second mailbox while the first receives";
    // The refused second open must not have removed or rebound the first mailbox's socket file;
    // the marker finds the mailbox through that file.
    EXPECT_TRUE(send_marker_and_wait()) << "the first one still receives";
}

TEST_F(IpcTest, WhatIsNotAStaleSocketOfTheUserIsLeftInPlace)
{
    const auto nobody = nobody_uid();
    const std::string path = dir_.file("msg-p" + std::to_string(::getpid()));
    const std::string elsewhere = dir_.file("elsewhere");
    // Target of the link case. Its text is read again at the end, to show that nothing was written
    // or removed through the link.
    ASSERT_TRUE(testsupport::write_file(elsewhere, "keep"));
    const bool can_give_files_away = nobody && ::geteuid() == 0;
    const struct {
        const char* name;
        bool needs_root;
        std::function<bool()> plant;
    } cases[] = {
        {"a regular file", false, [&] { return testsupport::write_file(path, "keep"); }},
        {"a link", false, [&] { return ::symlink(elsewhere.c_str(), path.c_str()) == 0; }},
        {"a folder", false, [&] { return ::mkdir(path.c_str(), 0700) == 0; }},
        {"a stale socket of another user", true,
         [&] { return bound_socket(path) && ::lchown(path.c_str(), *nobody, -1) == 0; }},
    };
    for (const auto& c : cases) {
        // Clears the previous case's file, link or folder. A link is removed itself, not what it
        // points to, so `elsewhere` survives.
        std::filesystem::remove_all(path);
        if (c.needs_root && !can_give_files_away)
            continue; // only root can hand a file to another user
        ASSERT_TRUE(c.plant()) << c.name;
        EXPECT_FALSE(Mailbox::open_for_windows(folder())) << c.name;
        // symlink_status looks at the link itself, whereas status would follow it and report on
        // `elsewhere`.
        EXPECT_TRUE(std::filesystem::symlink_status(path).type() != std::filesystem::file_type::not_found) << c.name;
    }
    EXPECT_EQ(testsupport::read_file(elsewhere), "keep");
}

TEST_F(IpcTest, ASenderHandsNothingToASocketFileThatIsNotItsUsers)
{
    const auto mailbox = Mailbox::open_for_windows(folder());
    ASSERT_TRUE(mailbox);
    const auto nobody = nobody_uid();
    // Each case plants something at the address of process 999999 and sends
    // to it; the planted socket and the real mailbox must both stay empty.
    const std::string target = dir_.file("msg-p999999");
    // Declared outside the cases so that the socket bound by the last one stays open while the
    // sends run and can be read afterwards.
    UniqueFd planted;
    const bool can_give_files_away = nobody && ::geteuid() == 0;
    const struct {
        const char* name;
        bool needs_root;
        std::function<bool()> plant;
    } cases[] = {
        {"nothing", false, [] { return true; }},
        {"a link to a live mailbox", false,
         [&] { return ::symlink(mailbox->socket_path().c_str(), target.c_str()) == 0; }},
        {"a live socket of another user", true,
         [&] {
             planted = bound_socket(target);
             return planted && ::chmod(target.c_str(), 0666) == 0 && ::lchown(target.c_str(), *nobody, -1) == 0;
         }},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(target);
        // Closes the previous case's socket, so that the check at the end of the loop runs only
        // for a case that planted one.
        planted.reset();
        if (c.needs_root && !can_give_files_away)
            continue; // only root can hand a file to another user
        received_.clear();
        ASSERT_TRUE(c.plant()) << c.name;
        // The window handle is a real one of this process. If the link were followed, the message
        // would reach the live mailbox and be recorded, which the marker check below would show.
        EXPECT_FALSE(post_remote_message(folder(), 999999, recorder_, WM_USER, 1, 2)) << c.name;
        EXPECT_FALSE(send_remote_copydata(folder(), 999999, recorder_, 0, "secret")) << c.name;
        ASSERT_TRUE(send_marker_and_wait()) << c.name;
        EXPECT_TRUE(deliveries_before_marker().empty()) << c.name;
        if (planted) {
            char byte;
            // The socket is non-blocking, so an empty one gives -1 at once. A datagram of any
            // length, even zero, would give 0 or more and fail the check.
            EXPECT_LT(::recv(planted.get(), &byte, 1, MSG_DONTWAIT), 0) << c.name;
        }
    }
}
