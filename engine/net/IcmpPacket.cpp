/*
 * Parses and classifies ICMP answers as bytes. It reads big-endian IPv4 and ICMP headers, the IPv4
 * header and transport prefix that an ICMP error quotes, and ICMPv6 messages with their quoted
 * fixed IPv6 header. Matchers then decide whether a parsed packet answers a given echo request or
 * UDP probe. It also walks socket control messages for kernel receive timestamps and error-queue
 * records. It maps ICMP type and code, or an errno, to echo status codes, unreachable kinds with
 * their text, and the next-hop MTU. Parsers return nullopt for bytes too short to hold what they
 * read.
 */
#include "IcmpPacket.h"

#include <algorithm>
#include <ctime>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace IcmpPacket {

namespace {

// Big-endian read; the caller must make sure offset + 1 is in range. Example: bytes 0x01 0x02 give
// 258.
std::uint16_t ReadU16(TBytes bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

std::array<std::uint8_t, 4> ReadAddress4(TBytes bytes, std::size_t offset)
{
    return {bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]};
}

// Needs at least 8 bytes. Bytes 4–7 are read as identifier and sequence whatever the type, so for
// error types these fields hold other data, such as the MTU used by NextHopMtuOf. The checksum
// bytes are not read.
TIcmpHeader ReadIcmpHeader(TBytes bytes)
{
    TIcmpHeader header;
    header.Type = bytes[0];
    header.Code = bytes[1];
    header.Identifier = ReadU16(bytes, 4);
    header.Sequence = ReadU16(bytes, 6);
    return header;
}

} // namespace

// The version nibble must be 4, and the header length is in 32-bit words. Example: first byte 0x45
// gives 5 × 4 = 20 bytes. Lengths below the minimum or beyond the bytes held are rejected.
// TotalLength is read but not checked against the span.
std::optional<TIPv4Header> ParseIPv4Header(TBytes bytes)
{
    if (bytes.size() < IPv4MinHeader || (bytes[0] >> 4) != 4)
        return std::nullopt;
    TIPv4Header header;
    header.HeaderLength = static_cast<std::size_t>(bytes[0] & 0x0F) * 4;
    if (header.HeaderLength < IPv4MinHeader || header.HeaderLength > bytes.size())
        return std::nullopt;
    header.TotalLength = ReadU16(bytes, 2);
    header.TimeToLive = bytes[8];
    header.Protocol = bytes[9];
    header.Source = ReadAddress4(bytes, 12);
    header.Destination = ReadAddress4(bytes, 16);
    return header;
}

// Checks the length only; the type is not checked.
std::optional<TIcmpHeader> ParseIcmpHeader(TBytes bytes)
{
    if (bytes.size() < IcmpHeader)
        return std::nullopt;
    return ReadIcmpHeader(bytes);
}

// The IPv4 error types that quote the offending packet after the 8-byte ICMP header.
bool IsIcmpError(std::uint8_t type)
{
    return type == IcmpDestUnreachable || type == IcmpSourceQuench || type == IcmpTimeExceeded
           || type == IcmpParameterProblem;
}

// Returns nullopt for anything but ICMP over IPv4 or an ICMP part shorter than 8 bytes.
std::optional<TReceivedIcmp> ParseIPv4IcmpPacket(TBytes bytes)
{
    const std::optional<TIPv4Header> ip = ParseIPv4Header(bytes);
    if (!ip || ip->Protocol != ProtocolIcmp)
        return std::nullopt;
    const TBytes icmp = bytes.subspan(ip->HeaderLength);
    if (icmp.size() < IcmpHeader)
        return std::nullopt;
    TReceivedIcmp packet;
    packet.Ip = *ip;
    packet.Icmp = ReadIcmpHeader(icmp);
    // Summing the whole ICMP message, checksum field included, gives 0 when the checksum is right.
    // A bad checksum is recorded, not rejected: the matchers test ChecksumValid.
    packet.ChecksumValid = Checksum(icmp) == 0;
    // Echo replies and other non-error types carry no quote, so Quote stays empty.
    if (!IsIcmpError(packet.Icmp.Type))
        return packet;

    const TBytes quoted = icmp.subspan(IcmpHeader);
    const std::optional<TIPv4Header> quotedIp = ParseIPv4Header(quoted);
    if (!quotedIp)
        return packet;
    TQuotedProbe quote;
    quote.Ip = *quotedIp;
    const TBytes transport = quoted.subspan(quotedIp->HeaderLength);
    // The first 8 transport bytes are read both as UDP ports and as an ICMP header; the quoted
    // protocol decides which reading the matchers use. With fewer bytes the quote is kept but
    // HasTransport stays false.
    if (transport.size() >= 8) {
        quote.HasTransport = true;
        quote.SourcePort = ReadU16(transport, 0);
        quote.DestinationPort = ReadU16(transport, 2);
        quote.Icmp = ReadIcmpHeader(transport);
    }
    packet.Quote = quote;
    return packet;
}

// Sums 16-bit big-endian words in 64 bits, pads an odd last byte as the high byte, folds carries
// back in, and returns the one's complement. Example: bytes FF FF 00 01 sum to 0x10000, which
// folds to 0x0001, giving a result of 0xFFFE.
std::uint16_t Checksum(TBytes bytes)
{
    std::uint64_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += static_cast<std::uint64_t>((bytes[i] << 8) | bytes[i + 1]);
    if (i < bytes.size())
        sum += static_cast<std::uint64_t>(bytes[i] << 8);
    while (sum >> 16)
        sum = (sum >> 16) + (sum & 0xFFFF);
    return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

// An echo reply must come from the target with both numbers equal. An error may come from any
// node, but it must quote an ICMP echo request to the target with the same identifier and
// sequence.
bool AnswersEcho(const TReceivedIcmp &packet, const std::array<std::uint8_t, 4> &target, std::uint16_t identifier,
                 std::uint16_t sequence)
{
    if (!packet.ChecksumValid)
        return false;
    if (packet.Icmp.Type == IcmpEchoReply)
        return packet.Ip.Source == target && packet.Icmp.Identifier == identifier && packet.Icmp.Sequence == sequence;
    if (!IsIcmpError(packet.Icmp.Type) || !packet.Quote || !packet.Quote->HasTransport)
        return false;
    const TQuotedProbe &quote = *packet.Quote;
    return quote.Ip.Protocol == ProtocolIcmp && quote.Ip.Destination == target && quote.Icmp.Type == IcmpEchoRequest
           && quote.Icmp.Identifier == identifier && quote.Icmp.Sequence == sequence;
}

// The ICMPv6 error types that quote the offending packet after the 8-byte header.
bool IsIcmp6Error(std::uint8_t type)
{
    return type == Icmp6DestUnreachable || type == Icmp6PacketTooBig || type == Icmp6TimeExceeded
           || type == Icmp6ParameterProblem;
}

// The input starts at the ICMPv6 header, with no IPv6 header before it. Non-error types, or a
// quote shorter than the fixed IPv6 header or not of version 6, come back without a Quote.
std::optional<TReceivedIcmp6> ParseIcmp6Packet(TBytes bytes)
{
    if (bytes.size() < IcmpHeader)
        return std::nullopt;
    TReceivedIcmp6 packet;
    packet.Icmp = ReadIcmpHeader(bytes);
    if (!IsIcmp6Error(packet.Icmp.Type))
        return packet;

    const TBytes quoted = bytes.subspan(IcmpHeader);
    if (quoted.size() < IPv6Header || (quoted[0] >> 4) != 6)
        return packet;
    TQuotedProbe6 quote;
    // NextHeader is the fixed header's next-header field, and the destination is bytes 24 to 39 of
    // that header. The transport part begins right after the fixed header.
    quote.NextHeader = quoted[6];
    std::copy(quoted.begin() + 24, quoted.begin() + 40, quote.Destination.begin());
    const TBytes transport = quoted.subspan(IPv6Header);
    if (transport.size() >= 8) {
        quote.HasTransport = true;
        quote.Icmp = ReadIcmpHeader(transport);
    }
    packet.Quote = quote;
    return packet;
}

// Unlike AnswersEcho, no checksum flag is consulted, and the sender is supplied by the caller
// because the ICMPv6 message carries no source address.
bool AnswersEcho6(const TReceivedIcmp6 &packet, const std::array<std::uint8_t, 16> &sender,
                  const std::array<std::uint8_t, 16> &target, std::uint16_t identifier, std::uint16_t sequence)
{
    if (packet.Icmp.Type == Icmp6EchoReply)
        return sender == target && packet.Icmp.Identifier == identifier && packet.Icmp.Sequence == sequence;
    if (!IsIcmp6Error(packet.Icmp.Type) || !packet.Quote || !packet.Quote->HasTransport)
        return false;
    const TQuotedProbe6 &quote = *packet.Quote;
    return quote.NextHeader == ProtocolIcmp6 && quote.Destination == target && quote.Icmp.Type == Icmp6EchoRequest
           && quote.Icmp.Identifier == identifier && quote.Icmp.Sequence == sequence;
}

// Any IPv4 error type counts, from any node, as long as its checksum is good and it quotes a UDP
// datagram to `destination` with both ports equal.
bool AnswersUdpProbe(const TReceivedIcmp &packet, const std::array<std::uint8_t, 4> &destination,
                     std::uint16_t sourcePort, std::uint16_t destinationPort)
{
    if (!packet.ChecksumValid || !IsIcmpError(packet.Icmp.Type) || !packet.Quote || !packet.Quote->HasTransport)
        return false;
    const TQuotedProbe &quote = *packet.Quote;
    return quote.Ip.Protocol == ProtocolUdp && quote.Ip.Destination == destination && quote.SourcePort == sourcePort
           && quote.DestinationPort == destinationPort;
}

namespace {

// Calls `visit(level, type, data)` for each control message whose length
// fits the span, until it returns true; stops at the first bad length.
template <class F>
void WalkControl(TBytes control, F visit)
{
    // CMSG_LEN(0) is the aligned header size, where each message's data begins. The header is
    // copied out with memcpy because the span need not be aligned for cmsghdr.
    const std::size_t headerSize = CMSG_LEN(0);
    std::size_t offset = 0;
    while (offset <= control.size() && control.size() - offset >= headerSize) {
        cmsghdr header;
        std::memcpy(&header, control.data() + offset, sizeof header);
        const std::size_t length = header.cmsg_len;
        // A length shorter than a header, or one that runs past the span (a truncated buffer),
        // ends the walk without visiting the message.
        if (length < headerSize || length > control.size() - offset)
            return;
        if (visit(header.cmsg_level, header.cmsg_type, control.subspan(offset + headerSize, length - headerSize)))
            return;
        offset += CMSG_ALIGN(length);
    }
}

} // namespace

// Returns the first valid SO_TIMESTAMPNS value, in realtime nanoseconds; malformed stamps are
// skipped. Example: tv_sec 5 and tv_nsec 250 give 5000000250.
std::optional<std::int64_t> ParseTimestampControl(TBytes control)
{
    std::optional<std::int64_t> result;
    WalkControl(control, [&result](int level, int type, TBytes data) {
        if (level != SOL_SOCKET || type != SO_TIMESTAMPNS || data.size() < sizeof(timespec))
            return false;
        timespec stamp;
        std::memcpy(&stamp, data.data(), sizeof stamp);
        if (stamp.tv_nsec < 0 || stamp.tv_nsec >= 1000000000 || stamp.tv_sec < 0)
            return false;
        result = static_cast<std::int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
        return true;
    });
    return result;
}

// Returns the first IP_RECVERR or IPV6_RECVERR message with room for a sock_extended_err; a bad
// length anywhere before it returns nullopt.
std::optional<TQueuedError> ParseErrorQueueControl(TBytes control)
{
    // Control messages as the kernel lays them out: a cmsghdr, its data from
    // CMSG_LEN(0) on, the next one at the aligned end of this one.
    const std::size_t headerSize = CMSG_LEN(0);
    std::size_t offset = 0;
    while (offset <= control.size() && control.size() - offset >= headerSize) {
        cmsghdr header;
        std::memcpy(&header, control.data() + offset, sizeof header);
        const std::size_t length = header.cmsg_len;
        if (length < headerSize || length > control.size() - offset)
            return std::nullopt;
        const bool isError = (header.cmsg_level == SOL_IP && header.cmsg_type == IP_RECVERR)
                             || (header.cmsg_level == SOL_IPV6 && header.cmsg_type == IPV6_RECVERR);
        const std::size_t dataLength = length - headerSize;
        if (isError && dataLength >= sizeof(sock_extended_err)) {
            sock_extended_err error;
            std::memcpy(&error, control.data() + offset + headerSize, sizeof error);
            TQueuedError result;
            result.Errno = static_cast<std::int32_t>(error.ee_errno);
            result.Origin = error.ee_origin;
            result.Type = error.ee_type;
            result.Code = error.ee_code;
            result.Info = error.ee_info;
            // The offender's socket address follows the record.
            const std::size_t addressOffset = offset + headerSize + sizeof error;
            const std::size_t addressRoom = dataLength - sizeof error;
            // The family is read on its own first, so that a full sockaddr of that family is
            // copied only when it fits. With neither family, OffenderFamily keeps its default.
            sa_family_t family = AF_UNSPEC;
            if (addressRoom >= sizeof family)
                std::memcpy(&family, control.data() + addressOffset, sizeof family);
            if (family == AF_INET && addressRoom >= sizeof(sockaddr_in)) {
                sockaddr_in address;
                std::memcpy(&address, control.data() + addressOffset, sizeof address);
                result.OffenderFamily = AF_INET;
                std::memcpy(result.Offender.data(), &address.sin_addr, 4);
            } else if (family == AF_INET6 && addressRoom >= sizeof(sockaddr_in6)) {
                sockaddr_in6 address;
                std::memcpy(&address, control.data() + addressOffset, sizeof address);
                result.OffenderFamily = AF_INET6;
                std::memcpy(result.Offender.data(), &address.sin6_addr, 16);
            }
            return result;
        }
        offset += CMSG_ALIGN(length);
    }
    return std::nullopt;
}

// IPv4 "fragmentation needed" (unreachable code 4) maps to the same esPacketTooBig as the ICMPv6
// packet-too-big type. Time exceeded is in transit for code 0 and in reassembly for any other
// code.
std::uint32_t EchoStatusOfIcmp(bool icmp6, std::uint8_t type, std::uint8_t code)
{
    if (icmp6) {
        switch (type) {
        case Icmp6EchoReply:
            return esSuccess;
        case Icmp6DestUnreachable:
            switch (code) {
            case 0: // no route
            case 2: // beyond scope
            case 5: // source address failed policy
            case 6: // reject route
                return esNetworkUnreachable;
            case 4:
                return esPortUnreachable;
            default: // 1 administratively prohibited, 3 address unreachable
                return esHostUnreachable;
            }
        case Icmp6PacketTooBig:
            return esPacketTooBig;
        case Icmp6TimeExceeded:
            return code == 0 ? esTtlExpiredTransit : esTtlExpiredReassembly;
        case Icmp6ParameterProblem:
            return esParameterProblem;
        default:
            return esGeneralFailure;
        }
    }
    switch (type) {
    case IcmpEchoReply:
        return esSuccess;
    case IcmpDestUnreachable:
        switch (code) {
        case 0:  // network unreachable
        case 6:  // network unknown
        case 9:  // network administratively prohibited
        case 11: // network unreachable for the type of service
            return esNetworkUnreachable;
        case 2:
            return esProtocolUnreachable;
        case 3:
            return esPortUnreachable;
        case 4:
            return esPacketTooBig;
        case 5:
            return esBadRoute;
        default: // host unreachable, unknown, prohibited; communication prohibited
            return esHostUnreachable;
        }
    case IcmpSourceQuench:
        return esSourceQuench;
    case IcmpTimeExceeded:
        return code == 0 ? esTtlExpiredTransit : esTtlExpiredReassembly;
    case IcmpParameterProblem:
        return esParameterProblem;
    default:
        return esGeneralFailure;
    }
}

// Groups codes apart from EchoStatusOfIcmp. For example, IPv4 code 9 counts as network unreachable
// there but as Prohibited here, and ICMPv6 packet too big is FragmentationNeeded here even though
// it is not a destination-unreachable type.
TUnreachable UnreachableOf(bool icmp6, std::uint8_t type, std::uint8_t code)
{
    if (icmp6) {
        if (type == Icmp6PacketTooBig)
            return TUnreachable::FragmentationNeeded;
        if (type != Icmp6DestUnreachable)
            return TUnreachable::None;
        switch (code) {
        case 0: // no route
        case 2: // beyond the scope of the source address
            return TUnreachable::Net;
        case 3:
            return TUnreachable::Host;
        case 4:
            return TUnreachable::Port;
        case 1: // administratively prohibited
        case 5: // source address failed ingress/egress policy
        case 6: // reject route
            return TUnreachable::Prohibited;
        default:
            return TUnreachable::Other;
        }
    }
    if (type != IcmpDestUnreachable)
        return TUnreachable::None;
    switch (code) {
    case 0:  // network unreachable
    case 6:  // network unknown
    case 11: // network unreachable for the type of service
        return TUnreachable::Net;
    case 1:  // host unreachable
    case 7:  // host unknown
    case 12: // host unreachable for the type of service
        return TUnreachable::Host;
    case 2:
        return TUnreachable::Protocol;
    case 3:
        return TUnreachable::Port;
    case 4:
        return TUnreachable::FragmentationNeeded;
    case 9:  // network administratively prohibited
    case 10: // host administratively prohibited
    case 13: // communication administratively prohibited
        return TUnreachable::Prohibited;
    default: // source route failed, source host isolated, precedence
        return TUnreachable::Other;
    }
}

// None has no text and falls through to the empty string.
const char *UnreachableText(TUnreachable kind)
{
    switch (kind) {
    case TUnreachable::None:
        break;
    case TUnreachable::Net:
        return "Network unreachable";
    case TUnreachable::Host:
        return "Host unreachable";
    case TUnreachable::Protocol:
        return "Protocol unreachable";
    case TUnreachable::Port:
        return "Port unreachable";
    case TUnreachable::Prohibited:
        return "Administratively prohibited";
    case TUnreachable::FragmentationNeeded:
        return "Fragmentation needed";
    case TUnreachable::Other:
        return "Destination unreachable";
    }
    return "";
}

// Rebuilds the MTU from the fields ReadIcmpHeader split it into. ICMPv6 carries 32 bits in bytes
// 4–7 (identifier high, sequence low); IPv4 carries 16 bits in bytes 6–7. Example: an IPv4
// sequence of 0x05DC gives 1500.
std::uint32_t NextHopMtuOf(bool icmp6, const TIcmpHeader &header)
{
    if (icmp6)
        return header.Type == Icmp6PacketTooBig ? (std::uint32_t{header.Identifier} << 16) | header.Sequence : 0;
    return header.Type == IcmpDestUnreachable && header.Code == 4 ? header.Sequence : 0;
}

// For errors from socket calls or from local error-queue records; any errno not listed maps to
// esGeneralFailure.
std::uint32_t EchoStatusOfErrno(int error)
{
    switch (error) {
    case ENETUNREACH:
    case ENETDOWN:
        return esNetworkUnreachable;
    case EHOSTUNREACH:
    case EHOSTDOWN:
        return esHostUnreachable;
    case EPROTO:
    case ENOPROTOOPT:
        return esProtocolUnreachable;
    case ECONNREFUSED:
        return esPortUnreachable;
    case ENOBUFS:
    case ENOMEM:
        return esNoResources;
    case EMSGSIZE:
        return esPacketTooBig;
    case ETIMEDOUT:
    case EAGAIN:
        return esTimedOut;
    case EINVAL:
        return esBadRequest;
    case EADDRNOTAVAIL:
    case EDESTADDRREQ:
        return esBadDestination;
    default:
        return esGeneralFailure;
    }
}

} // namespace IcmpPacket
