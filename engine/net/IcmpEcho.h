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

// Sets the socket's options, sends the request and waits for its answer.
// The socket must be an open ICMP datagram or raw socket of the target's
// family (IPv4 or IPv6).
TEchoResult Exchange(TProbeSocket &socket, const TEchoRequest &request, const TCancelEvent *cancel,
                     const TForeignReply &onForeign = {});

// RFC 1071 checksum of the bytes.
std::uint16_t Checksum(std::span<const std::uint8_t> bytes);

} // namespace IcmpEcho
