#pragma once

// The one place that opens probing sockets and sends through them. The
// traces and engines hand it finished bytes and read what it receives with
// the pure readers of IcmpPacket.h; nothing else in the program opens a raw
// or ICMP socket.
//
// Failures are returned as errno values (0 for success), so the callers
// build their own messages; no call here throws.
//
// Closing a socket does not wake a thread blocked on it on Linux, and the
// descriptor number may be reused at once. A socket is therefore closed only
// by the thread that waits on it, after it has left its wait; other threads
// stop a wait with a TCancelEvent.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

// A wake-up for a waiting probe: an eventfd that stays readable once set,
// until Reset.
class TCancelEvent
{
public:
    TCancelEvent();
    ~TCancelEvent();
    TCancelEvent(const TCancelEvent &) = delete;
    TCancelEvent &operator=(const TCancelEvent &) = delete;

    // Safe from any thread and from a signal handler.
    void Set() noexcept;
    void Reset() noexcept;
    bool IsSet() const noexcept;
    int Fd() const noexcept { return FFd; }

private:
    int FFd = -1;
};

enum class TProbeSocketKind {
    // SOCK_DGRAM/IPPROTO_ICMP(V6): no privilege, but the process's group
    // must lie in net.ipv4.ping_group_range. The kernel sets the echo
    // identifier and checksum and delivers only this socket's answers.
    IcmpDatagram,
    // SOCK_RAW/IPPROTO_ICMP(V6): needs CAP_NET_RAW; receives every ICMP
    // packet with its IPv4 header, or (IPv6) every ICMPv6 echo reply and
    // error without its IPv6 header, the kernel computing the checksum.
    IcmpRaw,
    // SOCK_DGRAM/IPPROTO_UDP, with receive timestamps (SO_TIMESTAMPNS)
    // asked for when it is opened.
    Udp,
};

enum class TWaitResult { Readable, ErrorQueued, TimedOut, Cancelled, Failed };

class TProbeSocket
{
public:
    TProbeSocket() = default;
    ~TProbeSocket();
    TProbeSocket(TProbeSocket &&other) noexcept;
    TProbeSocket &operator=(TProbeSocket &&other) noexcept;
    TProbeSocket(const TProbeSocket &) = delete;
    TProbeSocket &operator=(const TProbeSocket &) = delete;

    // Opens a socket of the kind for AF_INET or AF_INET6 (close-on-exec,
    // non-blocking). Returns 0 or the errno (EACCES: the group is outside
    // ping_group_range; EPERM: no CAP_NET_RAW). A UDP socket asks for
    // receive timestamps at once: the kernel switches them on through
    // deferred work, which should be done before the first probe's answer.
    int Open(TProbeSocketKind kind, int family);
    void Close() noexcept;
    bool IsOpen() const noexcept { return FFd >= 0; }
    int Fd() const noexcept { return FFd; }
    TProbeSocketKind Kind() const noexcept { return FKind; }
    int Family() const noexcept { return FFamily; }

    // Socket options; each returns 0 or the errno.
    int SetTimeToLive(int ttl);
    int SetTypeOfService(std::uint8_t tos);
    int SetDontFragment(bool on);
    // Queues ICMP errors (time exceeded, unreachable) with their sender on
    // the socket's error queue.
    int EnableErrorQueue();
    int SetSendTimeout(int milliseconds);
    // Asks for the kernel's receive time of every packet and queued error
    // (SO_TIMESTAMPNS), read with IcmpPacket::ParseTimestampControl.
    int EnableTimestamps();
    int Bind(const sockaddr_storage &address, socklen_t length);
    // The local port (for an ICMP datagram socket: the echo identifier the
    // kernel writes into every request), after a bind or the first send.
    int LocalPort(std::uint16_t &port) const;

    // Reads and clears the socket's pending error (SO_ERROR). With an error
    // queue, every queued ICMP error also stands as the pending error, which
    // the next send would report as its own failure.
    int TakePendingError() const;

    // Sends one datagram; returns the bytes sent or -errno.
    ssize_t SendTo(std::span<const std::uint8_t> bytes, const sockaddr_storage &to, socklen_t length);

    // Waits until a packet or a queued error can be read, the time passes
    // (milliseconds; negative: no limit) or `cancel` is set.
    TWaitResult Wait(int timeoutMs, const TCancelEvent *cancel) const;

    // Receives one packet into `buffer`; returns its length (cut to the
    // buffer) or -errno (-EAGAIN: nothing waiting).
    ssize_t Receive(std::span<std::uint8_t> buffer, sockaddr_storage &from) const;
    // As Receive, with the control messages in `control` (their length in
    // controlLength).
    ssize_t Receive(std::span<std::uint8_t> buffer, sockaddr_storage &from, std::span<std::uint8_t> control,
                    std::size_t &controlLength) const;

    // One message of the error queue: the payload that was sent (cut to
    // `payload`), the address it was sent to, and the control messages
    // (read them with IcmpPacket::ParseErrorQueueControl).
    struct TQueuedMessage
    {
        std::size_t PayloadLength = 0;
        sockaddr_storage Destination{};
        std::size_t ControlLength = 0;
    };
    // Returns 0 or the errno (EAGAIN: the queue is empty).
    int ReceiveError(std::span<std::uint8_t> payload, std::span<std::uint8_t> control, TQueuedMessage &message) const;

private:
    int FFd = -1;
    TProbeSocketKind FKind = TProbeSocketKind::IcmpDatagram;
    int FFamily = 0;
};
