#pragma once

// One ICMP echo exchange: send an echo request with a given time-to-live
// and wait for its answer (echo reply or ICMP error) on the same socket.
//
// On an ICMP datagram socket the kernel sets the identifier and checksum,
// delivers only this socket's replies and queues ICMP errors on the error
// queue (IP_RECVERR). On a raw ICMP socket every ICMP packet of the
// namespace arrives (on a raw ICMPv6 socket, every answer type that
// ProbeSocket's filter passes, without its IPv6 header); answers are told
// apart by identifier and sequence number (echo replies) or by the quoted
// echo request (errors).
//
// An answer counts only when it is about the target: an echo reply must
// come from the target, and an error must quote (or, on the error queue,
// name) a request that went to the target. Raw IPv4 answers must also
// carry a good ICMP checksum. Identifiers and sequence numbers are drawn at
// random (TEchoNumbers), so that another host cannot forge an answer by
// guessing them.

#include "ProbeSocket.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

namespace IcmpEcho {

struct TEchoRequest
{
    sockaddr_storage Target{};
    socklen_t TargetLength = 0;
    int TimeToLive = 64;
    std::uint8_t TypeOfService = 0;
    bool DontFragment = false;
    // Identifier written into the request on a raw socket (a datagram
    // socket's kernel writes its own).
    std::uint16_t Identifier = 0;
    std::uint16_t Sequence = 0;
    // The data after the 8-byte ICMP header.
    std::span<const std::uint8_t> Data;
    int TimeoutMs = 1000;
};

// The step of an exchange that failed.
enum class TEchoStep { None, TimeToLive, TypeOfService, DontFragment, ErrorQueue, Send, Wait, Receive };

enum class TEchoOutcome {
    Answered,  // Type and Code hold the answer (echo reply or error)
    TimedOut,  // nothing matching arrived in time
    Cancelled, // the cancel event was set
    Failed,    // a socket call failed: Errno
};

struct TEchoResult
{
    TEchoOutcome Outcome = TEchoOutcome::TimedOut;
    int Errno = 0;
    // The failed call (Failed only).
    TEchoStep FailedStep = TEchoStep::None;
    // For Answered: the ICMP type and code, or for a local error taken from
    // the error queue (origin local) Errno with LocalError set.
    std::uint8_t Type = 0;
    std::uint8_t Code = 0;
    bool LocalError = false;
    // The next-hop MTU of a "fragmentation needed" or "packet too big"
    // answer (for a local error, the MTU the kernel reported); 0 otherwise.
    std::uint32_t NextHopMtu = 0;
    // The node that answered: family 0 when unknown.
    int AnswerFamily = 0;
    std::array<std::uint8_t, 16> AnswerAddress{};
    // Time-to-live of a raw-socket answer (0 when not known).
    std::uint8_t AnswerTimeToLive = 0;
    // Milliseconds from the send to the answer (or to giving up).
    double RoundTripMs = 0;
    // When the request was handed to the kernel (steady clock).
    std::chrono::steady_clock::time_point SentAt{};
};

// Called for a raw-socket echo reply that carries another identifier (some
// other program's ping): identifier and sender.
using TForeignReply = std::function<void(std::uint16_t identifier, const sockaddr_storage &sender)>;

// The identifier and sequence numbers of one prober's echo requests: both
// drawn once from the kernel's random source, the sequence counting on
// from its random start with every request.
class TEchoNumbers
{
public:
    TEchoNumbers();
    std::uint16_t Identifier() const noexcept { return FIdentifier; }
    std::uint16_t NextSequence() noexcept { return FSequence++; }

private:
    std::uint16_t FIdentifier = 0;
    std::uint16_t FSequence = 0;
};

// Random bits from getrandom(2) (std::random_device where that fails).
std::uint32_t RandomBits();

// Whether the socket address (an answer's sender, or the destination the
// kernel names for a queued error) is the request's target.
bool IsTarget(const sockaddr_storage &address, const TEchoRequest &request);

// Whether a message read from an ICMP datagram socket answers the request:
// an echo reply of the family with the request's sequence number, from the
// target. The kernel writes the identifier (the socket's port) itself and
// delivers only replies that carry it.
bool AnswersDatagramReply(std::span<const std::uint8_t> message, const sockaddr_storage &from,
                          const TEchoRequest &request);
// Whether a message of an ICMP datagram socket's error queue is about the
// request: its payload (the request as sent) carries the request's
// sequence number, and `destination` (where that request went) is the
// target.
bool AnswersQueuedError(std::span<const std::uint8_t> payload, const sockaddr_storage &destination,
                        const TEchoRequest &request);

// Sets the socket's options, sends the request and waits for its answer.
// The socket must be an open ICMP datagram or raw socket of the target's
// family (IPv4 or IPv6).
TEchoResult Exchange(TProbeSocket &socket, const TEchoRequest &request, const TCancelEvent *cancel,
                     const TForeignReply &onForeign = {});

// The path MTU the local stack holds for the target: its route's MTU, or
// less once a "fragmentation needed" (or "packet too big") answer lowered
// it. Read as IP_MTU (IPV6_MTU) of a UDP socket connected to the target,
// which sends nothing; 0 when it cannot be read.
std::uint32_t PathMtu(const sockaddr_storage &target, socklen_t length);

// RFC 1071 checksum of the bytes.
std::uint16_t Checksum(std::span<const std::uint8_t> bytes);

} // namespace IcmpEcho
