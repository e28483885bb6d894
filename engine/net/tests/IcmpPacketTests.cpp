// The readers of received packets: what they accept, what they match, and
// that every short or inconsistent length is refused rather than read past.

#include "IcmpPacket.h"
#include "PacketBytes.h"

#include <gtest/gtest.h>

#include <ctime>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>

using namespace IcmpPacket;
using PacketBytes::TAddress4;
using PacketBytes::TPacket;

namespace {

// Me is the local host, Router a hop on the way, and Target the probed destination. Replies travel
// from Target to Me.
const TAddress4 Me{10, 77, 1, 2};
const TAddress4 Router{10, 77, 2, 2};
const TAddress4 Target{10, 77, 4, 2};

// An IPv4 echo reply from Target with TTL 61 and the given header length in 32-bit words, followed
// by 12 zero data bytes.
std::vector<std::uint8_t> EchoReply(std::uint16_t id, std::uint16_t seq, std::uint8_t ihl = 5)
{
    return TPacket()
        .IPv4(ProtocolIcmp, Target, Me, 61, ihl)
        .Icmp(IcmpEchoReply, 0, id, seq)
        .Zeros(12)
        .SealIcmp()
        .Data();
}

// A time-exceeded message from the router quoting an echo request.
std::vector<std::uint8_t> TimeExceededForEcho(std::uint16_t id, std::uint16_t seq, std::uint8_t quotedIhl = 5)
{
    // The outer IPv4 header runs Router to Me, then comes a time-exceeded header, then the quoted
    // IPv4 header Me to Target with TTL 1 and the given length, then the quoted echo request.
    return TPacket()
        .IPv4(ProtocolIcmp, Router, Me)
        .Icmp(IcmpTimeExceeded, 0)
        .IPv4(ProtocolIcmp, Me, Target, 1, quotedIhl)
        .Icmp(IcmpEchoRequest, 0, id, seq)
        .SealIcmp()
        .Data();
}

std::vector<std::uint8_t> PortUnreachableForUdp(std::uint16_t sport, std::uint16_t dport)
{
    // A port unreachable (type 3, code 3) from Target, quoting the UDP header that was sent to it.
    return TPacket()
        .IPv4(ProtocolIcmp, Target, Me)
        .Icmp(IcmpDestUnreachable, 3)
        .IPv4(ProtocolUdp, Me, Target, 1)
        .Udp(sport, dport)
        .SealIcmp()
        .Data();
}

// Truncates, or zero-pads when size is larger.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

} // namespace

TEST(IcmpPacket, EchoRepliesMatchByIdentifierAndSequence)
{
    const auto reply = EchoReply(0x1234, 7);
    const auto packet = ParseIPv4IcmpPacket(reply);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->Ip.Source, Target);
    EXPECT_EQ(packet->Ip.TimeToLive, 61);
    EXPECT_EQ(packet->Icmp.Type, IcmpEchoReply);
    // A reply carries no quoted packet.
    EXPECT_FALSE(packet->Quote);
    EXPECT_TRUE(packet->ChecksumValid);
    // A match needs the sender to be Target and both the identifier and the sequence to be equal.
    EXPECT_TRUE(AnswersEcho(*packet, Target, 0x1234, 7));
    EXPECT_FALSE(AnswersEcho(*packet, Target, 0x1234, 8));
    EXPECT_FALSE(AnswersEcho(*packet, Target, 0x1235, 7));
    // An echo request (our own probe seen on a raw socket) answers nothing.
    const auto request = TPacket().IPv4(ProtocolIcmp, Me, Target).Icmp(IcmpEchoRequest, 0, 0x1234, 7).SealIcmp().Data();
    EXPECT_FALSE(AnswersEcho(*ParseIPv4IcmpPacket(request), Target, 0x1234, 7));
}

TEST(IcmpPacket, HeaderLengthsComeFromTheHeaders)
{
    // Options in the outer and in the quoted header move every later field.
    const auto reply = EchoReply(1, 2, 7);
    ASSERT_TRUE(ParseIPv4IcmpPacket(reply));
    EXPECT_EQ(ParseIPv4IcmpPacket(reply)->Ip.HeaderLength, 28u);
    EXPECT_TRUE(AnswersEcho(*ParseIPv4IcmpPacket(reply), Target, 1, 2));
    // A quoted IHL of 15 means a 60-byte quoted header.
    const auto error = TimeExceededForEcho(3, 4, 15);
    const auto packet = ParseIPv4IcmpPacket(error);
    ASSERT_TRUE(packet && packet->Quote);
    EXPECT_EQ(packet->Quote->Ip.HeaderLength, 60u);
    EXPECT_TRUE(AnswersEcho(*packet, Target, 3, 4));
}

TEST(IcmpPacket, RefusesWhatIsTooShortOrNotIPv4Icmp)
{
    const auto reply = EchoReply(1, 2);
    struct Case
    {
        const char *what;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> badVersion = reply;
    // Byte 0 holds the version in its high nibble and the IHL in its low one. 0x65 is version 6.
    badVersion[0] = 0x65;
    std::vector<std::uint8_t> shortIhl = reply;
    // An IHL of 4 means 16 bytes, below the 20-byte minimum.
    shortIhl[0] = 0x44;
    std::vector<std::uint8_t> udp = reply;
    // Byte 9 of the IPv4 header is the protocol.
    udp[9] = ProtocolUdp;
    const Case cases[] = {
        {"empty", {}},
        {"19 header bytes", Cut(reply, 19)},
        {"ICMP header cut", Cut(reply, 27)},
        {"header length beyond the packet", Cut(EchoReply(1, 2, 15), 40)},
        {"version 6", badVersion},
        {"header length below 20", shortIhl},
        {"not ICMP", udp},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(ParseIPv4IcmpPacket(c.bytes)) << c.what;
    // 28 bytes, a 20-byte IPv4 header plus an 8-byte ICMP header, is the smallest packet accepted.
    EXPECT_TRUE(ParseIPv4IcmpPacket(Cut(reply, 28)));
}

TEST(IcmpPacket, ErrorsMatchTheQuotedEchoRequest)
{
    const auto error = TimeExceededForEcho(0xBEEF, 300);
    const auto packet = ParseIPv4IcmpPacket(error);
    ASSERT_TRUE(packet && packet->Quote && packet->Quote->HasTransport);
    EXPECT_EQ(packet->Ip.Source, Router);
    EXPECT_EQ(packet->Quote->Ip.Destination, Target);
    EXPECT_TRUE(AnswersEcho(*packet, Target, 0xBEEF, 300));
    EXPECT_FALSE(AnswersEcho(*packet, Target, 0xBEEF, 301));
    // A quote cut inside the quoted ICMP header, or inside the quoted IPv4
    // header, keeps the packet but matches nothing.
    for (std::size_t size : {std::size_t{28}, std::size_t{40}, std::size_t{48}, std::size_t{55}}) {
        const auto cut = ParseIPv4IcmpPacket(Cut(error, size));
        ASSERT_TRUE(cut) << size;
        EXPECT_EQ(cut->Icmp.Type, IcmpTimeExceeded);
        EXPECT_FALSE(AnswersEcho(*cut, Target, 0xBEEF, 300)) << size;
    }
    EXPECT_TRUE(AnswersEcho(*ParseIPv4IcmpPacket(Cut(error, 56)), Target, 0xBEEF, 300));
    // A quote that claims more header than it holds is no quote.
    std::vector<std::uint8_t> lying = error;
    // Byte 28 starts the quoted header. 0x4F gives an IHL of 15, a claim of 60 bytes where only 28
    // remain.
    lying[28] = 0x4F;
    EXPECT_FALSE(ParseIPv4IcmpPacket(lying)->Quote);
}

TEST(IcmpPacket, ErrorsMatchTheQuotedUdpProbe)
{
    const auto packet = ParseIPv4IcmpPacket(PortUnreachableForUdp(40000, 33435));
    ASSERT_TRUE(packet);
    // A UDP answer matches on Target as the quoted destination and on the quoted source and
    // destination ports.
    EXPECT_TRUE(AnswersUdpProbe(*packet, Target, 40000, 33435));
    EXPECT_FALSE(AnswersUdpProbe(*packet, Target, 40000, 33434));
    EXPECT_FALSE(AnswersUdpProbe(*packet, Target, 40001, 33435));
    EXPECT_FALSE(AnswersUdpProbe(*packet, Router, 40000, 33435));
    // Not an echo answer, even when the ports read as identifier/sequence.
    EXPECT_FALSE(AnswersEcho(*packet, Target, 40000, 33435));
    // A quoted ICMP probe is no UDP answer.
    const auto echoError = ParseIPv4IcmpPacket(TimeExceededForEcho(40000, 33435));
    // The quote holds an ICMP request, so no pair of port values can match it.
    EXPECT_FALSE(AnswersUdpProbe(*echoError, Target, 0, 40000));
}

namespace {

// Control bytes as recvmsg(MSG_ERRQUEUE) fills them: optionally another
// control message first, then the error record and `addressBytes` of the
// offender's address.
std::vector<std::uint8_t> ErrorControl(const sock_extended_err &error, const void *address, std::size_t addressBytes,
                                       bool otherFirst = false, int level = SOL_IP, int type = IP_RECVERR)
{
    // Builds the messages with the CMSG macros. used adds up the padded CMSG_SPACE sizes, so the
    // buffer ends right after the last message.
    std::vector<std::uint8_t> buffer(512);
    msghdr header{};
    header.msg_control = buffer.data();
    header.msg_controllen = buffer.size();
    cmsghdr *message = CMSG_FIRSTHDR(&header);
    std::size_t used = 0;
    // An IP_TTL message placed first shows that the parser walks past control messages it does not
    // want.
    if (otherFirst) {
        message->cmsg_level = SOL_IP;
        message->cmsg_type = IP_TTL;
        message->cmsg_len = CMSG_LEN(sizeof(int));
        const int ttl = 5;
        std::memcpy(CMSG_DATA(message), &ttl, sizeof ttl);
        used += CMSG_SPACE(sizeof(int));
        message = CMSG_NXTHDR(&header, message);
    }
    message->cmsg_level = level;
    message->cmsg_type = type;
    // The offender's address follows sock_extended_err inside the same message, so cmsg_len covers
    // both.
    message->cmsg_len = CMSG_LEN(sizeof error + addressBytes);
    std::memcpy(CMSG_DATA(message), &error, sizeof error);
    if (addressBytes)
        std::memcpy(CMSG_DATA(message) + sizeof error, address, addressBytes);
    used += CMSG_SPACE(sizeof error + addressBytes);
    buffer.resize(used);
    return buffer;
}

sock_extended_err IcmpError(std::uint8_t type, std::uint8_t code)
{
    sock_extended_err error{};
    // Marks the record as coming from an ICMP message, carrying the errno the kernel reports with
    // it.
    error.ee_errno = EHOSTUNREACH;
    error.ee_origin = SO_EE_ORIGIN_ICMP;
    error.ee_type = type;
    error.ee_code = code;
    return error;
}

} // namespace

TEST(IcmpPacket, ErrorQueueRecordsGiveTypeCodeAndOffender)
{
    sockaddr_in offender{};
    offender.sin_family = AF_INET;
    std::memcpy(&offender.sin_addr, Router.data(), 4);
    for (bool otherFirst : {false, true}) {
        // Type 11 is time exceeded. The record must be found whether or not another message comes
        // before it.
        const auto control = ErrorControl(IcmpError(11, 0), &offender, sizeof offender, otherFirst);
        const auto error = ParseErrorQueueControl(control);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Origin, eoIcmp);
        EXPECT_EQ(error->Errno, EHOSTUNREACH);
        EXPECT_EQ(error->Type, 11);
        EXPECT_EQ(error->OffenderFamily, AF_INET);
        EXPECT_TRUE(std::equal(Router.begin(), Router.end(), error->Offender.begin()));
    }
    sockaddr_in6 offender6{};
    offender6.sin6_family = AF_INET6;
    // The offender address is all zero except its last byte.
    offender6.sin6_addr.s6_addr[15] = 9;
    const auto v6 = ParseErrorQueueControl(
        ErrorControl(IcmpError(3, 0), &offender6, sizeof offender6, false, SOL_IPV6, IPV6_RECVERR));
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->OffenderFamily, AF_INET6);
    EXPECT_EQ(v6->Offender[15], 9);
}

TEST(IcmpPacket, ErrorQueueLengthsAreChecked)
{
    sockaddr_in offender{};
    offender.sin_family = AF_INET;
    // No room for the offender address: the error without an offender.
    const auto noOffender = ParseErrorQueueControl(ErrorControl(IcmpError(11, 0), &offender, 4));
    ASSERT_TRUE(noOffender);
    EXPECT_EQ(noOffender->OffenderFamily, 0);
    // A control length beyond the buffer, or below a header, ends the walk.
    auto control = ErrorControl(IcmpError(11, 0), &offender, sizeof offender);
    // Dropping the last 20 bytes leaves a cmsg_len that claims more than the buffer holds.
    EXPECT_FALSE(ParseErrorQueueControl(std::span(control).first(control.size() - 20)));
    cmsghdr header;
    std::memcpy(&header, control.data(), sizeof header);
    // A length of 3 is smaller than a cmsghdr itself.
    header.cmsg_len = 3;
    std::memcpy(control.data(), &header, sizeof header);
    EXPECT_FALSE(ParseErrorQueueControl(control));
    EXPECT_FALSE(ParseErrorQueueControl({}));
    // A record too short for sock_extended_err is no error.
    auto tooShort = ErrorControl(IcmpError(11, 0), nullptr, 0);
    std::memcpy(&header, tooShort.data(), sizeof header);
    // One byte short of a whole sock_extended_err.
    header.cmsg_len = CMSG_LEN(sizeof(sock_extended_err) - 1);
    std::memcpy(tooShort.data(), &header, sizeof header);
    EXPECT_FALSE(ParseErrorQueueControl(tooShort));
}

TEST(IcmpPacket, TimestampsAreReadWithTheirLengthsChecked)
{
    std::vector<std::uint8_t> buffer(CMSG_SPACE(sizeof(timespec)));
    cmsghdr header{};
    header.cmsg_level = SOL_SOCKET;
    header.cmsg_type = SO_TIMESTAMPNS;
    header.cmsg_len = CMSG_LEN(sizeof(timespec));
    std::memcpy(buffer.data(), &header, sizeof header);
    const timespec stamp{1700000000, 123456789};
    // CMSG_LEN(0) is the offset of a message's data from its header.
    std::memcpy(buffer.data() + CMSG_LEN(0), &stamp, sizeof stamp);
    // The time comes back as nanoseconds: 1700000000 × 10^9 + 123456789.
    EXPECT_EQ(ParseTimestampControl(buffer), 1700000000LL * 1000000000 + 123456789);
    // One byte too few for the declared message.
    EXPECT_FALSE(ParseTimestampControl(std::span(buffer).first(buffer.size() - 1)));
    header.cmsg_len = CMSG_LEN(sizeof(timespec) - 1);
    std::memcpy(buffer.data(), &header, sizeof header);
    EXPECT_FALSE(ParseTimestampControl(buffer));
    // tv_nsec must stay below 10^9, so this stamp is refused.
    const timespec bad{1, 1000000000};
    header.cmsg_len = CMSG_LEN(sizeof(timespec));
    std::memcpy(buffer.data(), &header, sizeof header);
    std::memcpy(buffer.data() + CMSG_LEN(0), &bad, sizeof bad);
    EXPECT_FALSE(ParseTimestampControl(buffer));
}

TEST(IcmpPacket, StatusOfAnswers)
{
    struct Case
    {
        bool v6;
        std::uint8_t type, code;
        std::uint32_t status;
    };
    // Each case gives the status for one ICMP type and code. IPv4 3/13 counts as host unreachable,
    // and ICMPv6 type 3 is time exceeded in transit.
    const Case cases[] = {
        {false, 0, 0, esSuccess},
        {false, 11, 0, esTtlExpiredTransit},
        {false, 11, 1, esTtlExpiredReassembly},
        {false, 3, 0, esNetworkUnreachable},
        {false, 3, 1, esHostUnreachable},
        {false, 3, 2, esProtocolUnreachable},
        {false, 3, 3, esPortUnreachable},
        {false, 3, 4, esPacketTooBig},
        {false, 3, 13, esHostUnreachable},
        {false, 12, 0, esParameterProblem},
        {false, 4, 0, esSourceQuench},
        {false, 5, 0, esGeneralFailure},
        {true, 129, 0, esSuccess},
        {true, 3, 0, esTtlExpiredTransit},
        {true, 1, 0, esNetworkUnreachable},
        {true, 1, 3, esHostUnreachable},
        {true, 1, 4, esPortUnreachable},
        {true, 2, 0, esPacketTooBig},
        {true, 0, 0, esGeneralFailure},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EchoStatusOfIcmp(c.v6, c.type, c.code), c.status)
            << (c.v6 ? "v6 " : "v4 ") << int(c.type) << "/" << int(c.code);
    // Local send errors map to statuses too. An errno of 0 falls to general failure.
    EXPECT_EQ(EchoStatusOfErrno(EMSGSIZE), esPacketTooBig);
    EXPECT_EQ(EchoStatusOfErrno(ENETUNREACH), esNetworkUnreachable);
    EXPECT_EQ(EchoStatusOfErrno(ECONNREFUSED), esPortUnreachable);
    EXPECT_EQ(EchoStatusOfErrno(0), esGeneralFailure);
}

TEST(IcmpPacket, UnreachableKindsAndMtus)
{
    struct Case
    {
        bool v6;
        std::uint8_t type, code;
        TUnreachable kind;
        const char *text;
    };
    // IPv4 codes 0 and 6 are Net, 1 and 7 Host, 9, 10 and 13 Prohibited, and 5 or an unknown code
    // such as 200 is Other. Messages that are not unreachables give None and an empty text.
    const Case cases[] = {
        {false, 0, 0, TUnreachable::None, ""},
        {false, 11, 0, TUnreachable::None, ""},
        {false, 3, 0, TUnreachable::Net, "Network unreachable"},
        {false, 3, 6, TUnreachable::Net, "Network unreachable"},
        {false, 3, 1, TUnreachable::Host, "Host unreachable"},
        {false, 3, 7, TUnreachable::Host, "Host unreachable"},
        {false, 3, 2, TUnreachable::Protocol, "Protocol unreachable"},
        {false, 3, 3, TUnreachable::Port, "Port unreachable"},
        {false, 3, 4, TUnreachable::FragmentationNeeded, "Fragmentation needed"},
        {false, 3, 9, TUnreachable::Prohibited, "Administratively prohibited"},
        {false, 3, 10, TUnreachable::Prohibited, "Administratively prohibited"},
        {false, 3, 13, TUnreachable::Prohibited, "Administratively prohibited"},
        {false, 3, 5, TUnreachable::Other, "Destination unreachable"},
        {false, 3, 200, TUnreachable::Other, "Destination unreachable"},
        {true, 129, 0, TUnreachable::None, ""},
        {true, 3, 0, TUnreachable::None, ""},
        {true, 1, 0, TUnreachable::Net, "Network unreachable"},
        {true, 1, 1, TUnreachable::Prohibited, "Administratively prohibited"},
        {true, 1, 3, TUnreachable::Host, "Host unreachable"},
        {true, 1, 4, TUnreachable::Port, "Port unreachable"},
        {true, 1, 6, TUnreachable::Prohibited, "Administratively prohibited"},
        {true, 2, 0, TUnreachable::FragmentationNeeded, "Fragmentation needed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.v6 ? "ICMPv6 " : "ICMP ") << int(c.type) << "/" << int(c.code));
        EXPECT_EQ(UnreachableOf(c.v6, c.type, c.code), c.kind);
        EXPECT_STREQ(UnreachableText(UnreachableOf(c.v6, c.type, c.code)), c.text);
    }

    // The MTU sits in the second header word of the answers that carry one.
    auto header = [](std::uint8_t type, std::uint8_t code, std::uint16_t high, std::uint16_t low) {
        TIcmpHeader result;
        result.Type = type;
        result.Code = code;
        result.Identifier = high;
        result.Sequence = low;
        return result;
    };
    // IPv4 fragmentation needed (3/4) carries the MTU in the low word. Other types and codes give
    // 0.
    EXPECT_EQ(NextHopMtuOf(false, header(3, 4, 0, 1280)), 1280u);
    EXPECT_EQ(NextHopMtuOf(false, header(3, 1, 0, 1280)), 0u);
    EXPECT_EQ(NextHopMtuOf(false, header(11, 0, 0, 1280)), 0u);
    // ICMPv6 packet too big carries a 32-bit MTU: (1 << 16) | 0x0010 = 65552.
    EXPECT_EQ(NextHopMtuOf(true, header(2, 0, 1, 0x0010)), 0x10010u);
    EXPECT_EQ(NextHopMtuOf(true, header(1, 0, 0, 1280)), 0u);
}

namespace {

// 2001:db8::9, the destination Icmp6 quotes.
const std::array<std::uint8_t, 16> Target6{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};

// An ICMPv6 message as a raw ICMPv6 socket receives it (no IPv6 header):
// `type`/`code`, and for an error a quoted IPv6 header (next header
// `quotedNext`, destination 2001:db8::9) and an echo request `id`/`seq`.
std::vector<std::uint8_t> Icmp6(std::uint8_t type, std::uint8_t code, std::uint16_t id, std::uint16_t seq,
                                std::uint8_t quotedNext = ProtocolIcmp6)
{
    // An 8-byte ICMP header with the type, the code, a zero checksum, and the identifier and
    // sequence in network order.
    auto header = [](std::uint8_t t, std::uint8_t c, std::uint16_t i, std::uint16_t s) {
        return std::vector<std::uint8_t>{t,
                                         c,
                                         0,
                                         0,
                                         static_cast<std::uint8_t>(i >> 8),
                                         static_cast<std::uint8_t>(i),
                                         static_cast<std::uint8_t>(s >> 8),
                                         static_cast<std::uint8_t>(s)};
    };
    // Messages that are not errors are the bare header.
    if (!IsIcmp6Error(type))
        return header(type, code, id, seq);
    // An error header with a zero second word, followed by a 40-byte quoted IPv6 header, the
    // quoted echo request and 8 zero bytes. The payload length of 16 covers the last two parts.
    std::vector<std::uint8_t> bytes = header(type, code, 0, 0);
    std::vector<std::uint8_t> ip(IPv6Header, 0);
    ip[0] = 0x60;
    ip[5] = 16; // payload length
    ip[6] = quotedNext;
    ip[7] = 1; // hop limit
    // Bytes 24 to 39 of an IPv6 header hold the destination address.
    ip[24] = 0x20;
    ip[25] = 0x01;
    ip[26] = 0x0d;
    ip[27] = 0xb8;
    ip[39] = 9;
    bytes.insert(bytes.end(), ip.begin(), ip.end());
    const auto request = header(Icmp6EchoRequest, 0, id, seq);
    bytes.insert(bytes.end(), request.begin(), request.end());
    bytes.resize(bytes.size() + 8, 0);
    return bytes;
}

} // namespace

// Raw ICMPv6 answers: replies match by identifier and sequence, errors by
// the echo request they quote; a cut quote, another protocol or a message
// that is no answer matches nothing.
TEST(IcmpPacket, Icmp6AnswersMatchTheirEchoRequest)
{
    struct TCase
    {
        const char *Name;
        std::vector<std::uint8_t> Bytes;
        bool Matches;
    };
    // 8 + 40 + 8 + 8 = 64 bytes in all.
    const auto timeExceeded = Icmp6(Icmp6TimeExceeded, 0, 0xBEEF, 300);
    const TCase cases[] = {
        {"echo reply", Icmp6(Icmp6EchoReply, 0, 0xBEEF, 300), true},
        {"reply, other sequence", Icmp6(Icmp6EchoReply, 0, 0xBEEF, 301), false},
        {"reply, other identifier", Icmp6(Icmp6EchoReply, 0, 0xBEEE, 300), false},
        {"time exceeded", timeExceeded, true},
        {"unreachable", Icmp6(Icmp6DestUnreachable, 4, 0xBEEF, 300), true},
        {"packet too big", Icmp6(Icmp6PacketTooBig, 0, 0xBEEF, 300), true},
        {"error, other sequence", Icmp6(Icmp6TimeExceeded, 0, 0xBEEF, 299), false},
        {"error quoting UDP", Icmp6(Icmp6DestUnreachable, 4, 0xBEEF, 300, ProtocolUdp), false},
        {"quote cut in the echo header", Cut(timeExceeded, 8 + IPv6Header + 7), false},
        {"quote cut in the IPv6 header", Cut(timeExceeded, 8 + IPv6Header - 1), false},
        {"our own request", Icmp6(Icmp6EchoRequest, 0, 0xBEEF, 300), false},
        {"neighbour advertisement", Icmp6(136, 0, 0xBEEF, 300), false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const auto packet = ParseIcmp6Packet(c.Bytes);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->Icmp.Type, c.Bytes[0]);
        // The arguments are the sender, then the target, then the identifier and the sequence.
        EXPECT_EQ(AnswersEcho6(*packet, Target6, Target6, 0xBEEF, 300), c.Matches);
    }
    const auto quoted = ParseIcmp6Packet(timeExceeded);
    ASSERT_TRUE(quoted && quoted->Quote);
    EXPECT_EQ(quoted->Quote->Destination[0], 0x20);
    EXPECT_EQ(quoted->Quote->Destination[15], 9);
    // A cut quote is no quote; fewer than 8 bytes is no message.
    EXPECT_FALSE(ParseIcmp6Packet(Cut(timeExceeded, 8 + IPv6Header - 1))->Quote);
    // Fewer than the 8 header bytes.
    EXPECT_FALSE(ParseIcmp6Packet(Cut(timeExceeded, 7)));
    // An IPv4 header where the IPv6 one should be is no quote.
    std::vector<std::uint8_t> wrongVersion = timeExceeded;
    // Byte 8 is the first byte of the quoted header. 0x45 means version 4 with a 20-byte header.
    wrongVersion[8] = 0x45;
    EXPECT_FALSE(ParseIcmp6Packet(wrongVersion)->Quote);
}

// What a raw IPv4 socket sees besides our answers: replies and errors that
// carry our numbers but come from elsewhere, are about another destination
// or were altered on the way. Only the genuine answers match.
TEST(IcmpPacket, ForgedIPv4AnswersAreRefused)
{
    const TAddress4 elsewhere{10, 77, 9, 9};
    const std::uint16_t id = 0x5A17, seq = 0x9C01;
    // Echo replies with 16 zero data bytes. A nonzero delta builds the bad-checksum cases.
    auto reply = [&](const TAddress4 &from, std::uint16_t replyId, std::uint16_t replySeq, std::uint16_t delta = 0) {
        return TPacket()
            .IPv4(ProtocolIcmp, from, Me)
            .Icmp(IcmpEchoReply, 0, replyId, replySeq)
            .Zeros(16)
            .SealIcmp(delta)
            .Data();
    };
    // Errors from Router quoting an echo request to quotedDestination, with the same checksum
    // delta.
    auto error = [&](std::uint8_t type, const TAddress4 &quotedDestination, std::uint16_t quotedSeq,
                     std::uint16_t delta = 0) {
        return TPacket()
            .IPv4(ProtocolIcmp, Router, Me)
            .Icmp(type, 0)
            .IPv4(ProtocolIcmp, Me, quotedDestination, 1)
            .Icmp(IcmpEchoRequest, 0, id, quotedSeq)
            .SealIcmp(delta)
            .Data();
    };
    struct TCase
    {
        const char *Name;
        std::vector<std::uint8_t> Bytes;
        bool Matches;
    };
    const TCase cases[] = {
        {"reply from the target", reply(Target, id, seq), true},
        {"reply from another host", reply(elsewhere, id, seq), false},
        {"reply from the router", reply(Router, id, seq), false},
        {"reply with a bad checksum", reply(Target, id, seq, 1), false},
        {"reply, other identifier", reply(Target, id ^ 1, seq), false},
        {"reply, other sequence", reply(Target, id, static_cast<std::uint16_t>(seq + 1)), false},
        {"time exceeded quoting the target", error(IcmpTimeExceeded, Target, seq), true},
        {"unreachable quoting the target", error(IcmpDestUnreachable, Target, seq), true},
        {"time exceeded quoting another destination", error(IcmpTimeExceeded, elsewhere, seq), false},
        {"unreachable quoting another destination", error(IcmpDestUnreachable, elsewhere, seq), false},
        {"error with a bad checksum", error(IcmpTimeExceeded, Target, seq, 0x100), false},
        {"error, other sequence", error(IcmpTimeExceeded, Target, static_cast<std::uint16_t>(seq - 1)), false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const auto packet = ParseIPv4IcmpPacket(c.Bytes);
        ASSERT_TRUE(packet);
        EXPECT_EQ(AnswersEcho(*packet, Target, id, seq), c.Matches);
    }
    // An altered port unreachable is no UDP answer either.
    auto unreachable = [](std::uint16_t delta) {
        return TPacket()
            .IPv4(ProtocolIcmp, Target, Me)
            .Icmp(IcmpDestUnreachable, 3)
            .IPv4(ProtocolUdp, Me, Target, 1)
            .Udp(40000, 33435)
            .SealIcmp(delta)
            .Data();
    };
    // An unaltered port unreachable matches, and the same packet with a delta does not.
    EXPECT_TRUE(AnswersUdpProbe(*ParseIPv4IcmpPacket(unreachable(0)), Target, 40000, 33435));
    EXPECT_FALSE(AnswersUdpProbe(*ParseIPv4IcmpPacket(unreachable(7)), Target, 40000, 33435));
}

// The same for ICMPv6, whose checksum the kernel checks: a reply must come
// from the target and an error must quote a request to it.
TEST(IcmpPacket, ForgedIcmp6AnswersAreRefused)
{
    std::array<std::uint8_t, 16> elsewhere = Target6;
    // Differs from Target6 only in its last byte.
    elsewhere[15] = 0x10;
    std::vector<std::uint8_t> otherDestination = Icmp6(Icmp6TimeExceeded, 0, 0xBEEF, 300);
    // 8 bytes of ICMPv6 header, then byte 39 of the quoted IPv6 header.
    otherDestination[8 + 39] = 0x10; // last byte of the quoted destination
    struct TCase
    {
        const char *Name;
        std::vector<std::uint8_t> Bytes;
        std::array<std::uint8_t, 16> Sender;
        bool Matches;
    };
    const TCase cases[] = {
        {"reply from the target", Icmp6(Icmp6EchoReply, 0, 0xBEEF, 300), Target6, true},
        {"reply from another host", Icmp6(Icmp6EchoReply, 0, 0xBEEF, 300), elsewhere, false},
        {"error quoting the target, from a router", Icmp6(Icmp6TimeExceeded, 0, 0xBEEF, 300), elsewhere, true},
        {"error quoting another destination", otherDestination, elsewhere, false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const auto packet = ParseIcmp6Packet(c.Bytes);
        ASSERT_TRUE(packet);
        EXPECT_EQ(AnswersEcho6(*packet, c.Sender, Target6, 0xBEEF, 300), c.Matches);
    }
}
