/*
 * Wraps the Linux socket calls the probes need, turning each failure into an errno value instead
 * of an exception. TCancelEvent keeps an eventfd counter: Set adds one, Reset drains it, and IsSet
 * polls it without waiting. TProbeSocket owns one descriptor, and a move hands it over, leaving
 * the source at -1. Open closes any earlier socket, chooses the socket type and protocol for the
 * kind, and records the family. The option setters use that family to choose between IPv4 and IPv6
 * options. Wait polls the socket and the cancel event together, and the receive calls then read
 * without blocking, retrying on EINTR.
 */
#include "ProbeSocket.h"

#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

// Non-blocking, so a Set on a full counter and a Reset on an empty one return at once. If eventfd
// fails, FFd holds -1.
TCancelEvent::TCancelEvent() : FFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TCancelEvent::~TCancelEvent()
{
    if (FFd >= 0)
        close(FFd);
}

void TCancelEvent::Set() noexcept
{
    // An eventfd takes 8-byte writes. Each Set adds 1, and any nonzero count makes the descriptor
    // readable.
    const std::uint64_t one = 1;
    // A full counter (EAGAIN) is set already.
    [[maybe_unused]] const ssize_t written = write(FFd, &one, sizeof one);
}

void TCancelEvent::Reset() noexcept
{
    std::uint64_t value = 0;
    // Without EFD_SEMAPHORE, a read returns the whole counter and sets it to 0, so one Reset
    // clears any number of Sets. On an unset event the read fails with EAGAIN and changes nothing.
    [[maybe_unused]] const ssize_t read_ = read(FFd, &value, sizeof value);
}

bool TCancelEvent::IsSet() const noexcept
{
    pollfd fd{FFd, POLLIN, 0};
    // A zero timeout makes poll only check: the eventfd is readable while its counter is above 0.
    return poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

TProbeSocket::~TProbeSocket()
{
    Close();
}

// The source is left holding -1, so its destructor closes nothing.
TProbeSocket::TProbeSocket(TProbeSocket &&other) noexcept
    : FFd(std::exchange(other.FFd, -1)), FKind(other.FKind), FFamily(other.FFamily)
{
}

TProbeSocket &TProbeSocket::operator=(TProbeSocket &&other) noexcept
{
    // Without this check, a self-move would close the descriptor and then take back -1.
    if (this != &other) {
        Close();
        FFd = std::exchange(other.FFd, -1);
        FKind = other.FKind;
        FFamily = other.FFamily;
    }
    return *this;
}

int TProbeSocket::Open(TProbeSocketKind kind, int family)
{
    // Any earlier socket is closed first, so an Open that fails leaves the object closed.
    Close();
    if (family != AF_INET && family != AF_INET6)
        return EAFNOSUPPORT;
    int type = SOCK_DGRAM;
    int protocol = 0;
    switch (kind) {
    case TProbeSocketKind::IcmpDatagram:
        protocol = family == AF_INET ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
        break;
    case TProbeSocketKind::IcmpRaw:
        type = SOCK_RAW;
        protocol = family == AF_INET ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
        break;
    case TProbeSocketKind::Udp:
        protocol = IPPROTO_UDP;
        break;
    }
    // Non-blocking, so a read never stalls: Wait does the waiting, and the receive calls pass
    // MSG_DONTWAIT as well.
    const int fd = socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
    if (fd < 0)
        return errno;
    // The state is stored before the filter is set, so the Close on a filter failure closes this
    // descriptor.
    FFd = fd;
    FKind = kind;
    FFamily = family;
    if (kind == TProbeSocketKind::IcmpRaw && family == AF_INET6) {
        // Only the answers to echo requests: no neighbour or router
        // discovery traffic to read and refuse.
        icmp6_filter filter;
        // Starts with every ICMPv6 type blocked and then lets the five answer types through.
        ICMP6_FILTER_SETBLOCKALL(&filter);
        for (const int answer :
             {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB})
            ICMP6_FILTER_SETPASS(answer, &filter);
        if (setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0) {
            // errno is saved before Close, which can overwrite it.
            const int error = errno;
            Close();
            return error;
        }
    }
    if (kind == TProbeSocketKind::Udp) {
        // Without stamps the engine times answers by its own clock.
        EnableTimestamps();
    }
    return 0;
}

void TProbeSocket::Close() noexcept
{
    if (FFd >= 0) {
        close(FFd);
        FFd = -1;
    }
}

namespace {

// Passes the value as an int and returns 0 or the errno.
int SetIntOption(int fd, int level, int name, int value)
{
    return setsockopt(fd, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

} // namespace

int TProbeSocket::SetTimeToLive(int ttl)
{
    // FFamily comes from Open. IPv6 calls the TTL the unicast hop limit.
    if (FFamily == AF_INET6)
        return SetIntOption(FFd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, ttl);
    return SetIntOption(FFd, IPPROTO_IP, IP_TTL, ttl);
}

int TProbeSocket::SetTypeOfService(std::uint8_t tos)
{
    if (FFamily == AF_INET6)
        return SetIntOption(FFd, IPPROTO_IPV6, IPV6_TCLASS, tos);
    return SetIntOption(FFd, IPPROTO_IP, IP_TOS, tos);
}

// PMTUDISC_DO sets the don't-fragment flag, so the kernel refuses an oversized send with EMSGSIZE.
// DONT lets it fragment.
int TProbeSocket::SetDontFragment(bool on)
{
    if (FFamily == AF_INET6)
        return SetIntOption(FFd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, on ? IPV6_PMTUDISC_DO : IPV6_PMTUDISC_DONT);
    return SetIntOption(FFd, IPPROTO_IP, IP_MTU_DISCOVER, on ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT);
}

int TProbeSocket::EnableErrorQueue()
{
    if (FFamily == AF_INET6)
        return SetIntOption(FFd, IPPROTO_IPV6, IPV6_RECVERR, 1);
    return SetIntOption(FFd, IPPROTO_IP, IP_RECVERR, 1);
}

int TProbeSocket::SetSendTimeout(int milliseconds)
{
    timeval value{};
    // For example, 1500 ms becomes tv_sec 1 and tv_usec 500000.
    value.tv_sec = milliseconds / 1000;
    value.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    return setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) == 0 ? 0 : errno;
}

int TProbeSocket::EnableTimestamps()
{
    return SetIntOption(FFd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
}

int TProbeSocket::Bind(const sockaddr_storage &address, socklen_t length)
{
    return bind(FFd, reinterpret_cast<const sockaddr *>(&address), length) == 0 ? 0 : errno;
}

int TProbeSocket::LocalPort(std::uint16_t &port) const
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // Reports the port in host byte order.
    if (getsockname(FFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return errno;
    if (address.ss_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    else if (address.ss_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    else
        return EAFNOSUPPORT;
    return 0;
}

int TProbeSocket::TakePendingError() const
{
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it. A failed getsockopt and a pending error both come back as a
    // plain errno value.
    if (getsockopt(FFd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

ssize_t TProbeSocket::SendTo(std::span<const std::uint8_t> bytes, const sockaddr_storage &to, socklen_t length)
{
    for (;;) {
        // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE. EINTR is retried, and other
        // errors are negated so they cannot be mistaken for a byte count.
        const ssize_t sent =
            sendto(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&to), length);
        if (sent >= 0)
            return sent;
        if (errno != EINTR)
            return -errno;
    }
}

TWaitResult TProbeSocket::Wait(int timeoutMs, const TCancelEvent *cancel) const
{
    // The cancel descriptor is polled only when one is given. Otherwise the count passed to poll
    // is 1.
    pollfd fds[2] = {{FFd, POLLIN, 0}, {cancel ? cancel->Fd() : -1, POLLIN, 0}};
    const int ready = poll(fds, cancel ? 2 : 1, timeoutMs < 0 ? -1 : timeoutMs);
    // An interrupted poll comes back as TimedOut, not Failed.
    if (ready < 0)
        return errno == EINTR ? TWaitResult::TimedOut : TWaitResult::Failed;
    // Cancellation wins over data that arrives in the same poll. POLLERR is checked before POLLIN,
    // so queued errors are reported ahead of readable packets.
    if (cancel && (fds[1].revents & POLLIN))
        return TWaitResult::Cancelled;
    if (fds[0].revents & POLLERR)
        return TWaitResult::ErrorQueued;
    if (fds[0].revents & POLLIN)
        return TWaitResult::Readable;
    if (fds[0].revents & (POLLHUP | POLLNVAL))
        return TWaitResult::Failed;
    return TWaitResult::TimedOut;
}

ssize_t TProbeSocket::Receive(std::span<std::uint8_t> buffer, sockaddr_storage &from) const
{
    for (;;) {
        // Both the length and the address are reset on each try, because recvfrom writes to them.
        // Unused address bytes stay zero.
        socklen_t length = sizeof from;
        std::memset(&from, 0, sizeof from);
        const ssize_t received =
            recvfrom(FFd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &length);
        if (received >= 0)
            return received;
        if (errno != EINTR)
            return -errno;
    }
}

ssize_t TProbeSocket::Receive(std::span<std::uint8_t> buffer, sockaddr_storage &from, std::span<std::uint8_t> control,
                              std::size_t &controlLength) const
{
    iovec part{buffer.data(), buffer.size()};
    msghdr header{};
    std::memset(&from, 0, sizeof from);
    header.msg_name = &from;
    header.msg_namelen = sizeof from;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    // Set to 0 before the read, so a failure reports no control bytes.
    controlLength = 0;
    for (;;) {
        const ssize_t received = recvmsg(FFd, &header, MSG_DONTWAIT);
        if (received >= 0) {
            // After recvmsg, msg_controllen holds the number of control bytes actually written.
            controlLength = header.msg_controllen;
            return received;
        }
        if (errno != EINTR)
            return -errno;
    }
}

int TProbeSocket::ReceiveError(std::span<std::uint8_t> payload, std::span<std::uint8_t> control,
                               TQueuedMessage &message) const
{
    iovec part{payload.data(), payload.size()};
    msghdr header{};
    // Reset first, so a failed read leaves both lengths at 0. Unlike Receive, this call returns a
    // positive errno.
    message = TQueuedMessage{};
    header.msg_name = &message.Destination;
    header.msg_namelen = sizeof message.Destination;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    for (;;) {
        // MSG_ERRQUEUE reads the error queue instead of incoming packets. msg_name receives the
        // address the failed datagram was sent to.
        const ssize_t received = recvmsg(FFd, &header, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (received >= 0) {
            message.PayloadLength = static_cast<std::size_t>(received);
            message.ControlLength = header.msg_controllen;
            return 0;
        }
        if (errno != EINTR)
            return errno;
    }
}
