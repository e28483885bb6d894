/*
 * Runs one ICMP echo exchange on a TProbeSocket and reports what answered it. Exchange sets the
 * socket options (and the error queue on a datagram socket), turns on receive timestamps and
 * drains the socket, then builds, sends and waits until a deadline. Answers come through three
 * paths: the error queue of a datagram socket, whole ICMP packets of a raw socket matched by the
 * IcmpPacket parsers, or echo replies of a datagram socket. Round trips are measured on the steady
 * clock from the send, using the kernel's receive stamp where one is usable. PathMtu and
 * RandomBits supply the MTU of failed sends and the random echo numbers.
 */
#include "IcmpEcho.h"

#include "IcmpPacket.h"

#include <ctime>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

namespace IcmpEcho {

namespace {

using Clock = std::chrono::steady_clock;

// Used for Cancelled and TimedOut, where no packet (and so no kernel stamp) exists; the result
// keeps fractions of a millisecond.
double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds from `start` to the kernel's receive time of a packet
// (realtime nanoseconds from its control messages), so that the time the
// waiting thread took to run is not counted; the time of now without one.
double MillisecondsTo(Clock::time_point start, std::span<const std::uint8_t> control)
{
    // The steady and realtime clocks are read back to back, so the stamp's age on the realtime
    // clock can be subtracted from steady now. Example: the stamp is 3 ms old and the send was 10
    // ms ago, so arrival is now minus 3 ms and the result is 7 ms.
    const Clock::time_point now = Clock::now();
    Clock::time_point arrival = now;
    if (const auto stamp = IcmpPacket::ParseTimestampControl(control)) {
        const std::int64_t realNow =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        // A negative age or one of 60 s or more (the realtime clock was stepped, or the stamp is
        // stale) is ignored, and now is used.
        const std::int64_t age = realNow - *stamp;
        if (age >= 0 && age < 60LL * 1000000000)
            arrival = now - std::chrono::nanoseconds(age);
    }
    // Clamping keeps the result from going below zero when the stamp predates the send; it then
    // reads 0 ms.
    if (arrival < start)
        arrival = start;
    return std::chrono::duration<double, std::milli>(arrival - start).count();
}

// Families other than IPv4 and IPv6 leave AnswerFamily at 0, which marks the answering node as
// unknown.
void SetAnswerAddress(TEchoResult &result, const sockaddr_storage &from)
{
    if (from.ss_family == AF_INET) {
        result.AnswerFamily = AF_INET;
        std::memcpy(result.AnswerAddress.data(), &reinterpret_cast<const sockaddr_in &>(from).sin_addr, 4);
    } else if (from.ss_family == AF_INET6) {
        result.AnswerFamily = AF_INET6;
        std::memcpy(result.AnswerAddress.data(), &reinterpret_cast<const sockaddr_in6 &>(from).sin6_addr, 16);
    }
}

// A raw socket's answer to the exchange: its type, code and next-hop MTU,
// the round trip and the address it came from.
void TakeRawAnswer(TEchoResult &result, const IcmpPacket::TIcmpHeader &icmp, bool icmp6, double elapsed,
                   const sockaddr_storage &from)
{
    result.Outcome = TEchoOutcome::Answered;
    result.Type = icmp.Type;
    result.Code = icmp.Code;
    // Nonzero only for an IPv4 "fragmentation needed" or an ICMPv6 "packet too big" answer.
    result.NextHopMtu = IcmpPacket::NextHopMtuOf(icmp6, icmp);
    result.RoundTripMs = elapsed;
    SetAnswerAddress(result, from);
}

// Empties what earlier exchanges left on the socket (late answers).
void Drain(const TProbeSocket &socket)
{
    // The regular queue is read until Receive goes negative, and then the error queue until
    // ReceiveError returns nonzero. Because Exchange calls this after setting the options and
    // before the send, nothing read later can predate this request.
    std::vector<std::uint8_t> buffer(2048);
    std::vector<std::uint8_t> control(512);
    sockaddr_storage from{};
    while (socket.Receive(buffer, from) >= 0) {
    }
    TProbeSocket::TQueuedMessage message;
    while (socket.ReceiveError(buffer, control, message) == 0) {
    }
}

} // namespace

// Thin wrapper, so that callers of IcmpEcho do not need IcmpPacket for the checksum.
std::uint16_t Checksum(std::span<const std::uint8_t> bytes)
{
    return IcmpPacket::Checksum(bytes);
}

std::uint32_t RandomBits()
{
    // A getrandom call interrupted by a signal, or one that returns fewer than 4 bytes, is retried
    // in full. Any other error falls through to std::random_device.
    std::uint32_t bits = 0;
    for (;;) {
        const ssize_t got = getrandom(&bits, sizeof bits, 0);
        if (got == static_cast<ssize_t>(sizeof bits))
            return bits;
        if (got < 0 && errno != EINTR)
            break;
    }
    std::random_device device;
    return static_cast<std::uint32_t>(device());
}

std::uint32_t PathMtu(const sockaddr_storage &target, socklen_t length)
{
    // Any family other than IPv4 or IPv6, or an address length larger than sockaddr_storage,
    // yields 0 at once, before a socket is opened.
    if ((target.ss_family != AF_INET && target.ss_family != AF_INET6) || length > sizeof(sockaddr_storage))
        return 0;
    const int fd = socket(target.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // A UDP connect only picks the route; a port is needed to make it.
    sockaddr_storage address = target;
    // Only the local copy gets the port; the caller's target is left as it was.
    if (address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in &>(address).sin_port = htons(9);
    else
        reinterpret_cast<sockaddr_in6 &>(address).sin6_port = htons(9);
    int mtu = 0;
    socklen_t size = sizeof mtu;
    // IP_MTU and IPV6_MTU can only be read from a connected socket, so the && skips getsockopt
    // when connect fails.
    const bool read = connect(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0
                      && (target.ss_family == AF_INET ? getsockopt(fd, IPPROTO_IP, IP_MTU, &mtu, &size)
                                                      : getsockopt(fd, IPPROTO_IPV6, IPV6_MTU, &mtu, &size))
                             == 0;
    // The descriptor is closed on every path once it has been opened; a failed read or an MTU of 0
    // or less returns 0.
    close(fd);
    return read && mtu > 0 ? static_cast<std::uint32_t>(mtu) : 0;
}

// One 32-bit draw feeds both numbers. Example: bits 0x12345678 give identifier 0x1234 and a first
// sequence of 0x5678.
TEchoNumbers::TEchoNumbers()
{
    const std::uint32_t bits = RandomBits();
    FIdentifier = static_cast<std::uint16_t>(bits >> 16);
    FSequence = static_cast<std::uint16_t>(bits);
}

// Only the addresses are compared, not the ports, and the families must match; any other family
// never matches.
bool IsTarget(const sockaddr_storage &address, const TEchoRequest &request)
{
    if (address.ss_family != request.Target.ss_family)
        return false;
    if (address.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in &>(address).sin_addr.s_addr
               == reinterpret_cast<const sockaddr_in &>(request.Target).sin_addr.s_addr;
    if (address.ss_family == AF_INET6)
        return std::memcmp(&reinterpret_cast<const sockaddr_in6 &>(address).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6 &>(request.Target).sin6_addr, sizeof(in6_addr))
               == 0;
    return false;
}

// The identifier is not compared, since the datagram socket's kernel writes its own and filters
// replies by it.
bool AnswersDatagramReply(std::span<const std::uint8_t> message, const sockaddr_storage &from,
                          const TEchoRequest &request)
{
    const auto answer = IcmpPacket::ParseIcmpHeader(message);
    const std::uint8_t replyType =
        request.Target.ss_family == AF_INET6 ? IcmpPacket::Icmp6EchoReply : IcmpPacket::IcmpEchoReply;
    return answer && answer->Type == replyType && answer->Sequence == request.Sequence && IsTarget(from, request);
}

bool AnswersQueuedError(std::span<const std::uint8_t> payload, const sockaddr_storage &destination,
                        const TEchoRequest &request)
{
    // Only the sequence of the quoted request is checked, not its type; the destination check ties
    // the error to the target.
    const auto quoted = IcmpPacket::ParseIcmpHeader(payload);
    return quoted && quoted->Sequence == request.Sequence && IsTarget(destination, request);
}

// Stops at the first setter that returns a nonzero errno and reports that errno with the step. A
// Failed result keeps SentAt as default when the failure comes before the send.
TEchoResult Exchange(TProbeSocket &socket, const TEchoRequest &request, const TCancelEvent *cancel,
                     const TForeignReply &onForeign)
{
    using namespace IcmpPacket;
    TEchoResult result;
    const bool raw = socket.Kind() == TProbeSocketKind::IcmpRaw;
    const bool v6 = socket.Family() == AF_INET6;
    // Returns a copy of the filled result, so that each failing step can write return fail(...).
    auto fail = [&result](int error, TEchoStep step) {
        result.Outcome = TEchoOutcome::Failed;
        result.Errno = error;
        result.FailedStep = step;
        return result;
    };
    if (int error = socket.SetTimeToLive(request.TimeToLive))
        return fail(error, TEchoStep::TimeToLive);
    if (int error = socket.SetTypeOfService(request.TypeOfService))
        return fail(error, TEchoStep::TypeOfService);
    if (int error = socket.SetDontFragment(request.DontFragment))
        return fail(error, TEchoStep::DontFragment);
    // Only a datagram socket needs the error queue; a raw socket receives ICMP errors as ordinary
    // packets.
    if (!raw) {
        if (int error = socket.EnableErrorQueue())
            return fail(error, TEchoStep::ErrorQueue);
    }
    socket.EnableTimestamps(); // without it the wake-up time counts
    Drain(socket);

    // Layout, big-endian: type at byte 0, code 0 at byte 1, checksum at 2–3 (zero for now),
    // identifier at 4–5, sequence at 6–7, then the data. Example: identifier 0x1234 gives byte 4 =
    // 0x12 and byte 5 = 0x34.
    std::vector<std::uint8_t> packet(IcmpHeader + request.Data.size());
    packet[0] = v6 ? Icmp6EchoRequest : IcmpEchoRequest;
    packet[4] = static_cast<std::uint8_t>(request.Identifier >> 8);
    packet[5] = static_cast<std::uint8_t>(request.Identifier);
    packet[6] = static_cast<std::uint8_t>(request.Sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(request.Sequence);
    std::copy(request.Data.begin(), request.Data.end(), packet.begin() + IcmpHeader);
    // The kernel computes the checksum of ICMPv6 (over its pseudo-header)
    // on every socket, and of ICMP on datagram sockets.
    if (raw && !v6) {
        // Computed while bytes 2–3 are still zero and over the header and data, so the receiver's
        // sum over the whole message comes out at 0.
        const std::uint16_t sum = Checksum(packet);
        packet[2] = static_cast<std::uint8_t>(sum >> 8);
        packet[3] = static_cast<std::uint8_t>(sum);
    }

    // Taken just before SendTo, so the round trip includes the send call itself.
    const Clock::time_point start = Clock::now();
    result.SentAt = start;
    const ssize_t sent = socket.SendTo(packet, request.Target, request.TargetLength);
    // SendTo reports failure as a negative errno.
    if (sent < 0) {
        // Too big for the path MTU the stack has cached (don't-fragment
        // set): say which MTU that is.
        if (sent == -EMSGSIZE)
            result.NextHopMtu = PathMtu(request.Target, request.TargetLength);
        return fail(static_cast<int>(-sent), TEchoStep::Send);
    }
    // A partial send counts as the message being too big.
    if (static_cast<std::size_t>(sent) != packet.size())
        return fail(EMSGSIZE, TEchoStep::Send);

    // A raw socket's answer is read whole, as its checksum covers all of it.
    std::vector<std::uint8_t> buffer(raw ? std::size_t{65535} : packet.size() + 512);
    std::vector<std::uint8_t> control(512);
    // Raw-socket matching compares raw address bytes, so the target is copied out once per
    // exchange.
    std::array<std::uint8_t, 4> target4{};
    std::array<std::uint8_t, 16> target6{};
    if (v6)
        std::memcpy(target6.data(), &reinterpret_cast<const sockaddr_in6 &>(request.Target).sin6_addr, target6.size());
    else
        std::memcpy(target4.data(), &reinterpret_cast<const sockaddr_in &>(request.Target).sin_addr, target4.size());
    // The deadline is fixed from the send, so packets that do not match never extend the wait. The
    // remaining time is rounded up, so 0.3 ms left still waits 1 ms instead of spinning at 0.
    const Clock::time_point deadline = start + std::chrono::milliseconds(request.TimeoutMs);
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        const TWaitResult waited = socket.Wait(static_cast<int>(left), cancel);
        if (waited == TWaitResult::Cancelled) {
            result.Outcome = TEchoOutcome::Cancelled;
            result.RoundTripMs = MillisecondsSince(start);
            return result;
        }
        if (waited == TWaitResult::Failed)
            return fail(EBADF, TEchoStep::Wait);
        // Looping back recomputes the time left, which ends the loop once the deadline has passed.
        if (waited == TWaitResult::TimedOut)
            continue;
        if (waited == TWaitResult::ErrorQueued) {
            TProbeSocket::TQueuedMessage message;
            // Elapsed time is taken from this message's control data right after the read, before
            // the result is judged; ControlLength is clamped to the buffer.
            const int error = socket.ReceiveError(buffer, control, message);
            const double elapsed =
                MillisecondsTo(start, std::span(control).first(std::min(message.ControlLength, control.size())));
            // EAGAIN means the error queue was empty after all, so the loop keeps waiting.
            if (error == EAGAIN)
                continue;
            if (error)
                return fail(error, TEchoStep::Receive);
            // The payload is the request as we sent it: its sequence number
            // says whether the error is about this exchange.
            const auto queued = ParseErrorQueueControl(std::span(control).first(message.ControlLength));
            if (!queued
                || !AnswersQueuedError(std::span(buffer).first(std::min(message.PayloadLength, buffer.size())),
                                       message.Destination, request))
                continue;
            result.Outcome = TEchoOutcome::Answered;
            result.RoundTripMs = elapsed;
            // An ICMP origin sets the answer's Type and Code; any other origin (such as the local
            // stack) is reported as LocalError with the record's errno.
            if (queued->Origin == eoIcmp || queued->Origin == eoIcmp6) {
                result.Type = queued->Type;
                result.Code = queued->Code;
            } else {
                result.LocalError = true;
                result.Errno = queued->Errno;
            }
            // The kernel's record carries the MTU in its info field (a
            // local EMSGSIZE the cached path MTU).
            if (queued->Errno == EMSGSIZE)
                result.NextHopMtu = queued->Info > 0 ? queued->Info : PathMtu(request.Target, request.TargetLength);
            // OffenderFamily stays at its default when the record carried no address, and the
            // answering node is then unknown.
            result.AnswerFamily = queued->OffenderFamily;
            result.AnswerAddress = queued->Offender;
            return result;
        }
        // Regular receive: this is a raw socket's ICMP packet or a datagram socket's echo reply.
        sockaddr_storage from{};
        std::size_t controlLength = 0;
        const ssize_t received = socket.Receive(buffer, from, control, controlLength);
        const double elapsed = MillisecondsTo(start, std::span(control).first(std::min(controlLength, control.size())));
        // Another reader or a spurious wake-up left nothing to read; keep waiting.
        if (received == -EAGAIN)
            continue;
        if (received < 0)
            return fail(static_cast<int>(-received), TEchoStep::Receive);
        const std::span<const std::uint8_t> bytes = std::span(buffer).first(static_cast<std::size_t>(received));
        // sender is filled only for an IPv6 socket address; AnswersEcho6 then compares it with the
        // target.
        if (raw && v6) {
            // A raw ICMPv6 socket delivers the message without its IPv6
            // header: the sender comes from the socket address.
            const auto answer = ParseIcmp6Packet(bytes);
            if (!answer)
                continue;
            std::array<std::uint8_t, 16> sender{};
            if (from.ss_family == AF_INET6)
                std::memcpy(sender.data(), &reinterpret_cast<const sockaddr_in6 &>(from).sin6_addr, sender.size());
            // A foreign identifier is reported only for echo replies; errors quoting other
            // requests are skipped silently.
            if (!AnswersEcho6(*answer, sender, target6, request.Identifier, request.Sequence)) {
                if (answer->Icmp.Type == Icmp6EchoReply && answer->Icmp.Identifier != request.Identifier && onForeign)
                    onForeign(answer->Icmp.Identifier, from);
                continue;
            }
            TakeRawAnswer(result, answer->Icmp, true, elapsed, from);
            return result;
        }
        if (raw) {
            // A raw IPv4 packet starts with its IP header; AnswersEcho also rejects it when the
            // ICMP checksum is bad.
            const auto answer = ParseIPv4IcmpPacket(bytes);
            if (!answer)
                continue;
            if (!AnswersEcho(*answer, target4, request.Identifier, request.Sequence)) {
                if (answer->Icmp.Type == IcmpEchoReply && answer->Icmp.Identifier != request.Identifier && onForeign)
                    onForeign(answer->Icmp.Identifier, from);
                continue;
            }
            TakeRawAnswer(result, answer->Icmp, false, elapsed, from);
            // Only this path knows the answer's IP header, so only raw IPv4 answers report a
            // time-to-live.
            result.AnswerTimeToLive = answer->Ip.TimeToLive;
            return result;
        }
        // Here the message begins with the ICMP header, as AnswersDatagramReply reads it from byte
        // 0, so bytes 0 and 1 are type and code.
        if (!AnswersDatagramReply(bytes, from, request))
            continue;
        result.Outcome = TEchoOutcome::Answered;
        result.Type = bytes[0];
        result.Code = bytes[1];
        result.RoundTripMs = elapsed;
        SetAnswerAddress(result, from);
        return result;
    }
    // The deadline passed with no match; RoundTripMs is the time actually waited, which is at
    // least TimeoutMs.
    result.Outcome = TEchoOutcome::TimedOut;
    result.RoundTripMs = MillisecondsSince(start);
    return result;
}

} // namespace IcmpEcho
