#pragma once

// Readers of received probe answers. Every function here is a pure function
// over a byte span that the kernel handed us: a raw ICMP socket delivers
// every ICMP packet of the namespace, so each header length and offset is
// checked against the span before it is read, and a packet that is too
// short for what it claims is refused (an empty result), never read past.
//
// Addresses are kept as their bytes in network order; ports, identifiers
// and sequence numbers are converted to host order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace IcmpPacket {

using TBytes = std::span<const std::uint8_t>;

// ICMP (IPv4) message types.
inline constexpr std::uint8_t IcmpEchoReply = 0;
inline constexpr std::uint8_t IcmpDestUnreachable = 3;
inline constexpr std::uint8_t IcmpSourceQuench = 4;
inline constexpr std::uint8_t IcmpEchoRequest = 8;
inline constexpr std::uint8_t IcmpTimeExceeded = 11;
inline constexpr std::uint8_t IcmpParameterProblem = 12;
// ICMPv6 message types.
inline constexpr std::uint8_t Icmp6DestUnreachable = 1;
inline constexpr std::uint8_t Icmp6PacketTooBig = 2;
inline constexpr std::uint8_t Icmp6TimeExceeded = 3;
inline constexpr std::uint8_t Icmp6ParameterProblem = 4;
inline constexpr std::uint8_t Icmp6EchoRequest = 128;
inline constexpr std::uint8_t Icmp6EchoReply = 129;

constexpr std::uint8_t ProtocolIcmp = 1;
constexpr std::uint8_t ProtocolTcp = 6;
constexpr std::uint8_t ProtocolUdp = 17;
constexpr std::uint8_t ProtocolIcmp6 = 58;

constexpr std::size_t IPv4MinHeader = 20;
constexpr std::size_t IPv6Header = 40;
constexpr std::size_t IcmpHeader = 8;

// The fields of an IPv4 header that probing needs.
struct TIPv4Header
{
    std::size_t HeaderLength = 0; // bytes, from the header-length field (20 to 60)
    std::uint16_t TotalLength = 0;
    std::uint8_t TimeToLive = 0;
    std::uint8_t Protocol = 0;
    std::array<std::uint8_t, 4> Source{};
    std::array<std::uint8_t, 4> Destination{};
};

// Reads an IPv4 header: version 4, a header length of 20 to 60 bytes that
// the span holds whole. The total length is reported as written; callers
// that need the payload use the span, not that field.
std::optional<TIPv4Header> ParseIPv4Header(TBytes bytes);

// An ICMP header (first 8 bytes of an ICMP message).
struct TIcmpHeader
{
    std::uint8_t Type = 0;
    std::uint8_t Code = 0;
    // Bytes 4-7 as identifier and sequence number (echo messages).
    std::uint16_t Identifier = 0;
    std::uint16_t Sequence = 0;
};

// Reads the first 8 bytes of an ICMP message (a datagram ICMP socket
// delivers the message without its IP header).
std::optional<TIcmpHeader> ParseIcmpHeader(TBytes bytes);

// What an ICMP error message quotes of the probe that caused it: the
// probe's IPv4 header and the first 8 bytes of its transport header, read as
// ports (UDP, TCP) or as an ICMP header (ICMP).
struct TQuotedProbe
{
    TIPv4Header Ip;
    // The quote holds the first 8 bytes of the transport header.
    bool HasTransport = false;
    std::uint16_t SourcePort = 0;
    std::uint16_t DestinationPort = 0;
    TIcmpHeader Icmp;
};

// An ICMP packet as a raw IPv4 ICMP socket receives it (outer IPv4 header
// first).
struct TReceivedIcmp
{
    TIPv4Header Ip;
    TIcmpHeader Icmp;
    // Destination unreachable, source quench, time exceeded and parameter
    // problem carry a quote; present when it holds at least the quoted IPv4
    // header.
    std::optional<TQuotedProbe> Quote;
    // Whether the ICMP checksum holds over the message as received. A raw
    // IPv4 socket gets packets before the kernel has checked them.
    bool ChecksumValid = false;
};

// Whether the type is an ICMP error that quotes the offending packet.
bool IsIcmpError(std::uint8_t type);

// Reads a packet from a raw IPv4 ICMP socket. Refused: a bad outer header,
// a protocol other than ICMP, fewer than 8 ICMP bytes. An error whose quote
// is cut short is kept without its quote (or without the quoted transport
// header), so the caller can still count it but never matches it.
std::optional<TReceivedIcmp> ParseIPv4IcmpPacket(TBytes bytes);

// RFC 1071 checksum of the bytes; a message whose checksum field is right
// sums to 0.
std::uint16_t Checksum(TBytes bytes);

// Whether the packet answers our echo request to `target`: an echo reply
// from the target with our identifier and sequence number, or an error
// quoting an ICMP echo request with them that went to the target. A packet
// with a bad checksum answers nothing.
bool AnswersEcho(const TReceivedIcmp &packet, const std::array<std::uint8_t, 4> &target, std::uint16_t identifier,
                 std::uint16_t sequence);
// Whether the packet is an ICMP error with a good checksum quoting our UDP
// probe from `sourcePort` to destination:`destinationPort`.
bool AnswersUdpProbe(const TReceivedIcmp &packet, const std::array<std::uint8_t, 4> &destination,
                     std::uint16_t sourcePort, std::uint16_t destinationPort);

// What an ICMPv6 error quotes of the probe that caused it: from the probe's
// IPv6 header its next header and destination, and the first 8 bytes that
// follow that header, read as an ICMPv6 header.
struct TQuotedProbe6
{
    std::uint8_t NextHeader = 0;
    std::array<std::uint8_t, 16> Destination{};
    // The quote holds 8 bytes after the IPv6 header.
    bool HasTransport = false;
    TIcmpHeader Icmp;
};

// An ICMPv6 message as a raw ICMPv6 socket receives it: the kernel keeps
// the IPv6 header to itself, so the message starts with the ICMPv6 header.
struct TReceivedIcmp6
{
    TIcmpHeader Icmp;
    // Destination unreachable, packet too big, time exceeded and parameter
    // problem carry a quote; present when it holds the whole quoted IPv6
    // header.
    std::optional<TQuotedProbe6> Quote;
};

// Whether the ICMPv6 type is an error that quotes the offending packet.
bool IsIcmp6Error(std::uint8_t type);

// Reads a message from a raw ICMPv6 socket. Refused: fewer than 8 bytes.
// An error whose quote is cut short is kept without its quote (or without
// the quoted transport header), so it never matches a probe.
std::optional<TReceivedIcmp6> ParseIcmp6Packet(TBytes bytes);

// Whether the message answers our ICMPv6 echo request to `target`: an echo
// reply that `sender` (the socket address it came from) shows to come from
// the target, with our identifier and sequence number, or an error quoting
// an ICMPv6 echo request with them that went to the target. The kernel
// checks the checksum of ICMPv6 before a raw socket sees the message.
bool AnswersEcho6(const TReceivedIcmp6 &packet, const std::array<std::uint8_t, 16> &sender,
                  const std::array<std::uint8_t, 16> &target, std::uint16_t identifier, std::uint16_t sequence);

// Origins of a queued socket error (the kernel's SO_EE_ORIGIN_* values).
enum TErrorOrigin : std::uint8_t {
    eoNone = 0,
    eoLocal = 1,
    eoIcmp = 2,
    eoIcmp6 = 3,
};

// An error read from a socket's error queue (IP_RECVERR / IPV6_RECVERR):
// its cause, the ICMP type and code for errors that came by ICMP, and the
// node that sent them.
struct TQueuedError
{
    std::int32_t Errno = 0;
    std::uint8_t Origin = eoNone;
    std::uint8_t Type = 0;
    std::uint8_t Code = 0;
    std::uint32_t Info = 0; // the MTU for "fragmentation needed"/"packet too big"
    // Address family of the offender: 0 (none), AF_INET or AF_INET6.
    int OffenderFamily = 0;
    // Offender address bytes (4 used for IPv4).
    std::array<std::uint8_t, 16> Offender{};
};

// Finds the error record among the control messages that recvmsg with
// MSG_ERRQUEUE filled in (`control`: msg_control up to msg_controllen).
// Each control message's length is checked against the span; records
// that are too short are skipped, and a record without room for its
// offender address reports no offender.
std::optional<TQueuedError> ParseErrorQueueControl(TBytes control);

// The kernel's receive time of a packet (SO_TIMESTAMPNS: nanoseconds of
// CLOCK_REALTIME) among the control messages of a recvmsg; nothing when
// there is none or its record is cut short.
std::optional<std::int64_t> ParseTimestampControl(TBytes control);

// Status codes of the echo interface that the traces report.
enum TEchoStatus : std::uint32_t {
    esSuccess = 0,
    esBufferTooSmall = 11001,
    esNetworkUnreachable = 11002,
    esHostUnreachable = 11003,
    esProtocolUnreachable = 11004,
    esPortUnreachable = 11005,
    esNoResources = 11006,
    esBadOption = 11007,
    esHardwareError = 11008,
    esPacketTooBig = 11009,
    esTimedOut = 11010,
    esBadRequest = 11011,
    esBadRoute = 11012,
    esTtlExpiredTransit = 11013,
    esTtlExpiredReassembly = 11014,
    esParameterProblem = 11015,
    esSourceQuench = 11016,
    esOptionTooBig = 11017,
    esBadDestination = 11018,
    esGeneralFailure = 11050,
};

// What an ICMP "destination unreachable" (ICMPv6 also "packet too big")
// says about the probe.
enum class TUnreachable : std::uint8_t {
    None, // not an unreachable answer
    Net,
    Host,
    Protocol,
    Port,
    Prohibited,          // administratively prohibited, by filter or policy
    FragmentationNeeded, // don't-fragment set and the next link too small
    Other,               // source route failed, precedence and the like
};

// The unreachable kind of an answer by family (`icmp6`), type and code.
TUnreachable UnreachableOf(bool icmp6, std::uint8_t type, std::uint8_t code);
// "Network unreachable", "Host unreachable", ...; empty for None.
const char *UnreachableText(TUnreachable kind);
// The next-hop MTU that an answer carries in its second header word: bytes
// 6-7 of an IPv4 "fragmentation needed", bytes 4-7 of an ICMPv6 "packet too
// big"; 0 for every other answer.
std::uint32_t NextHopMtuOf(bool icmp6, const TIcmpHeader &header);

// The echo status of an ICMP answer (echo reply, or an error by type and
// code) for IPv4 (`icmp6` false) or IPv6.
std::uint32_t EchoStatusOfIcmp(bool icmp6, std::uint8_t type, std::uint8_t code);
// The echo status of a local send or receive error (errno); 0 is not an
// error and gives esGeneralFailure.
std::uint32_t EchoStatusOfErrno(int error);

} // namespace IcmpPacket
