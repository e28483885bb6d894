#include "IcmpEcho.h"

#include "IcmpPacket.h"

#include <ctime>
#include <linux/errqueue.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace IcmpEcho {

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Milliseconds from `start` to the kernel's receive time of a packet
// (realtime nanoseconds from its control messages), so that the time the
// waiting thread took to run is not counted; the time of now without one.
double MillisecondsTo(Clock::time_point start, std::span<const std::uint8_t> control)
{
    const Clock::time_point now = Clock::now();
    Clock::time_point arrival = now;
    if (const auto stamp = IcmpPacket::ParseTimestampControl(control)) {
        const std::int64_t realNow =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        const std::int64_t age = realNow - *stamp;
        if (age >= 0 && age < 60LL * 1000000000)
            arrival = now - std::chrono::nanoseconds(age);
    }
    if (arrival < start)
        arrival = start;
    return std::chrono::duration<double, std::milli>(arrival - start).count();
}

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

// Empties what earlier exchanges left on the socket (late answers).
void Drain(const TProbeSocket &socket)
{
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

std::uint16_t Checksum(std::span<const std::uint8_t> bytes)
{
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += static_cast<std::uint32_t>((bytes[i] << 8) | bytes[i + 1]);
    if (i < bytes.size())
        sum += static_cast<std::uint32_t>(bytes[i] << 8);
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

TEchoResult Exchange(TProbeSocket &socket, const TEchoRequest &request, const TCancelEvent *cancel,
                     const TForeignReply &onForeign)
{
    using namespace IcmpPacket;
    TEchoResult result;
    const bool raw = socket.Kind() == TProbeSocketKind::IcmpRaw;
    const bool v6 = socket.Family() == AF_INET6;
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
    if (!raw) {
        if (int error = socket.EnableErrorQueue())
            return fail(error, TEchoStep::ErrorQueue);
    }
    socket.EnableTimestamps(); // without it the wake-up time counts
    Drain(socket);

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
        const std::uint16_t sum = Checksum(packet);
        packet[2] = static_cast<std::uint8_t>(sum >> 8);
        packet[3] = static_cast<std::uint8_t>(sum);
    }

    const Clock::time_point start = Clock::now();
    result.SentAt = start;
    const ssize_t sent = socket.SendTo(packet, request.Target, request.TargetLength);
    if (sent < 0)
        return fail(static_cast<int>(-sent), TEchoStep::Send);
    if (static_cast<std::size_t>(sent) != packet.size())
        return fail(EMSGSIZE, TEchoStep::Send);

    std::vector<std::uint8_t> buffer(packet.size() + 512);
    std::vector<std::uint8_t> control(512);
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
        if (waited == TWaitResult::TimedOut)
            continue;
        if (waited == TWaitResult::ErrorQueued) {
            TProbeSocket::TQueuedMessage message;
            const int error = socket.ReceiveError(buffer, control, message);
            const double elapsed =
                MillisecondsTo(start, std::span(control).first(std::min(message.ControlLength, control.size())));
            if (error == EAGAIN)
                continue;
            if (error)
                return fail(error, TEchoStep::Receive);
            // The payload is the request as we sent it: its sequence number
            // says whether the error is about this exchange.
            const auto quoted =
                ParseIcmpHeader(std::span(buffer).first(std::min(message.PayloadLength, buffer.size())));
            const auto queued = ParseErrorQueueControl(std::span(control).first(message.ControlLength));
            if (!quoted || !queued || quoted->Sequence != request.Sequence)
                continue;
            result.Outcome = TEchoOutcome::Answered;
            result.RoundTripMs = elapsed;
            if (queued->Origin == eoIcmp || queued->Origin == eoIcmp6) {
                result.Type = queued->Type;
                result.Code = queued->Code;
            } else {
                result.LocalError = true;
                result.Errno = queued->Errno;
            }
            result.AnswerFamily = queued->OffenderFamily;
            result.AnswerAddress = queued->Offender;
            return result;
        }
        sockaddr_storage from{};
        std::size_t controlLength = 0;
        const ssize_t received = socket.Receive(buffer, from, control, controlLength);
        const double elapsed = MillisecondsTo(start, std::span(control).first(std::min(controlLength, control.size())));
        if (received == -EAGAIN)
            continue;
        if (received < 0)
            return fail(static_cast<int>(-received), TEchoStep::Receive);
        const std::span<const std::uint8_t> bytes = std::span(buffer).first(static_cast<std::size_t>(received));
        if (raw && v6) {
            // A raw ICMPv6 socket delivers the message without its IPv6
            // header: the sender comes from the socket address.
            const auto answer = ParseIcmp6Packet(bytes);
            if (!answer)
                continue;
            if (!AnswersEcho6(*answer, request.Identifier, request.Sequence)) {
                if (answer->Icmp.Type == Icmp6EchoReply && answer->Icmp.Identifier != request.Identifier && onForeign)
                    onForeign(answer->Icmp.Identifier, from);
                continue;
            }
            result.Outcome = TEchoOutcome::Answered;
            result.Type = answer->Icmp.Type;
            result.Code = answer->Icmp.Code;
            result.RoundTripMs = elapsed;
            SetAnswerAddress(result, from);
            return result;
        }
        if (raw) {
            const auto answer = ParseIPv4IcmpPacket(bytes);
            if (!answer)
                continue;
            if (!AnswersEcho(*answer, request.Identifier, request.Sequence)) {
                if (answer->Icmp.Type == IcmpEchoReply && answer->Icmp.Identifier != request.Identifier && onForeign)
                    onForeign(answer->Icmp.Identifier, from);
                continue;
            }
            result.Outcome = TEchoOutcome::Answered;
            result.Type = answer->Icmp.Type;
            result.Code = answer->Icmp.Code;
            result.AnswerTimeToLive = answer->Ip.TimeToLive;
            result.RoundTripMs = elapsed;
            SetAnswerAddress(result, from);
            return result;
        }
        const auto answer = ParseIcmpHeader(bytes);
        if (!answer || answer->Type != (v6 ? Icmp6EchoReply : IcmpEchoReply) || answer->Sequence != request.Sequence)
            continue;
        result.Outcome = TEchoOutcome::Answered;
        result.Type = answer->Type;
        result.Code = answer->Code;
        result.RoundTripMs = elapsed;
        SetAnswerAddress(result, from);
        return result;
    }
    result.Outcome = TEchoOutcome::TimedOut;
    result.RoundTripMs = MillisecondsSince(start);
    return result;
}

} // namespace IcmpEcho
