/*
 * Receives datagrams from the user's other processes and posts them as messages to this process's
 * windows or to one thread. Opening binds the socket and registers it with the calling thread's
 * MessageQueue, which must exist by then. When the socket becomes readable, the queue calls
 * receive_waiting, which filters by sender, decodes, and passes the result to deliver. Destruction
 * undoes this in reverse and checks the thread.
 */
#include "platform/ipc/mailbox.h"

#include "platform/ipc/datagram_socket.h"
#include "platform/queue/window_registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform::ipc {

namespace {

// Datagrams taken per wake-up: the socket stays ready when more wait, so
// the loop comes back for them after its other work.
constexpr int datagrams_per_wake = 32;

// What a WM_COPYDATA message points to and owns.
struct CopyDataRecord {
    // `lpData` points into `bytes`, so a record must not be copied or moved, nor `bytes` changed,
    // once the pointer is set. Holding it by shared_ptr keeps it in one place.
    CopyDataStruct header;
    std::string bytes;
};

Message copy_data_message(WindowHandle window, const RemoteMessage& remote, pid_t sender)
{
    auto record = std::make_shared<CopyDataRecord>();
    record->bytes = remote.data;
    record->header.dwData = static_cast<std::uintptr_t>(remote.dw_data);
    record->header.cbData = static_cast<std::uint32_t>(record->bytes.size());
    record->header.lpData = record->bytes.empty() ? nullptr : record->bytes.data();
    // The receiver gets a bare pointer to the header; it stays valid because the message carries
    // the record that owns it.
    const auto lparam = reinterpret_cast<LParam>(&record->header);
    return Message{window, WM_COPYDATA, static_cast<WParam>(remote.wparam), lparam, sender, std::move(record)};
}

} // namespace

std::unique_ptr<Mailbox> Mailbox::open_for_windows(std::wstring_view folder)
{
    const pid_t self = ::getpid();
    return open(TargetKind::window, process_mailbox_address(folder, self), static_cast<std::uint32_t>(self));
}

std::unique_ptr<Mailbox> Mailbox::open_for_thread(std::wstring_view folder)
{
    const ThreadId self = current_thread_id();
    return open(TargetKind::thread, thread_mailbox_address(folder, self), self);
}

std::unique_ptr<Mailbox> Mailbox::open(TargetKind kind, std::optional<SocketAddress> address, std::uint32_t target)
{
    // The queue is checked before binding because the constructor uses it without a test, and so
    // that a failure here leaves no socket file behind.
    if (!address || !MessageQueue::current())
        return nullptr;
    UniqueFd socket = bind_receiving_socket(*address);
    if (!socket)
        return nullptr;
    return std::unique_ptr<Mailbox>(new Mailbox(kind, target, std::move(*address), std::move(socket)));
}

Mailbox::Mailbox(TargetKind kind, std::uint32_t target, SocketAddress address, UniqueFd socket)
    : kind_(kind), target_(target), address_(std::move(address)), socket_(std::move(socket)),
      buffer_(max_datagram_bytes)
{
    // Device and inode identify the socket file made by this mailbox, for the comparison in the
    // destructor.
    struct stat st{};
    if (::lstat(address_.path.c_str(), &st) == 0) {
        socket_device_ = st.st_dev;
        socket_inode_ = st.st_ino;
    }
    // The callback holds `this`, so the mailbox must stay at one address while the watch exists.
    watch_ = MessageQueue::current()->watch_fd(socket_.get(), POLLIN, [this](short) { receive_waiting(); });
}

Mailbox::~Mailbox()
{
    thread_checker_.check();
    // The watch ends first, so the queue neither calls into a mailbox being destroyed nor polls a
    // closed descriptor.
    watch_.reset();
    struct stat st{};
    // Another mailbox may have bound the same path since; its file has a different identity and
    // must stay.
    if (::lstat(address_.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == socket_device_ &&
        st.st_ino == socket_inode_)
        ::unlink(address_.path.c_str());
}

void Mailbox::receive_waiting()
{
    for (int i = 0; i < datagrams_per_wake; ++i) {
        const auto received = receive_datagram(socket_.get(), buffer_);
        if (!received)
            return;
        // Only the user's own processes may talk to it; a sender the kernel
        // cannot name here (pid 0) could not be told apart from this
        // process.
        if (!received->intact || received->sender_uid != ::getuid() || received->sender_pid <= 0)
            continue;
        // `buffer_` is reused, so bytes past `size` may belong to an earlier datagram. A refused
        // or undecodable datagram is dropped and the loop goes on to the next one.
        const auto message = decode_datagram(std::span(buffer_).first(received->size));
        if (message)
            deliver(*message, received->sender_pid);
    }
}

void Mailbox::deliver(const RemoteMessage& remote, pid_t sender) const
{
    if (remote.kind != kind_)
        return;
    if (kind_ == TargetKind::thread) {
        // A thread mailbox accepts just its own thread id. For windows, the target is a window
        // handle instead, which goes into the message and is not compared with `target_`.
        if (remote.target != target_)
            return;
        post_thread_message(target_, Message{{}, remote.message, static_cast<WParam>(remote.wparam),
                                             static_cast<LParam>(remote.lparam), sender, nullptr});
        return;
    }
    const WindowHandle window{remote.target};
    // A pointer from another process means nothing here, so the structure is rebuilt around the
    // bytes that came along and remote.lparam is not used.
    if (remote.message == WM_COPYDATA) {
        post_message(copy_data_message(window, remote, sender));
        return;
    }
    post_message(Message{window, remote.message, static_cast<WParam>(remote.wparam), static_cast<LParam>(remote.lparam),
                         sender, nullptr});
}

} // namespace platform::ipc
