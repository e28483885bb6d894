// ICMP errors as a raw socket receives them, and error-queue control
// messages: the readers refuse or accept any bytes without reading past
// them, and what they accept is consistent with the bytes.

#include "FuzzSupport.h"

#include "IcmpPacket.h"
#include "PacketBytes.h"

#include <ctime>
#include <linux/errqueue.h>
#include <netinet/in.h>

#include <cstring>

using namespace IcmpPacket;

namespace {

// Builds the string from the vector's iterators, so zero bytes inside a packet stay in the seed.
std::string Text(const std::vector<std::uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TV_FUZZ_SEEDS(seeds)
{
    using PacketBytes::TPacket;
    const PacketBytes::TAddress4 me{10, 0, 0, 2}, router{10, 0, 1, 1}, target{10, 0, 9, 9};
    // A time-exceeded error from the router that quotes an echo request sent from me to the
    // target.
    seeds.Add("icmp_error_valid_ttl", Text(TPacket()
                                               .IPv4(ProtocolIcmp, router, me)
                                               .Icmp(IcmpTimeExceeded, 0)
                                               .IPv4(ProtocolIcmp, me, target, 1)
                                               .Icmp(IcmpEchoRequest, 0, 0x1234, 7)
                                               .SealIcmp()
                                               .Data()));
    // Destination unreachable with code 3 (port unreachable) from the target itself, quoting a UDP
    // probe.
    seeds.Add("icmp_error_valid_udp", Text(TPacket()
                                               .IPv4(ProtocolIcmp, target, me)
                                               .Icmp(IcmpDestUnreachable, 3)
                                               .IPv4(ProtocolUdp, me, target, 1)
                                               .Udp(40000, 33434)
                                               .SealIcmp()
                                               .Data()));
    // Both IPv4 headers get the extra argument 15 here, and the quoted probe is UDP.
    seeds.Add("icmp_error_edge_options", Text(TPacket()
                                                  .IPv4(ProtocolIcmp, router, me, 64, 15)
                                                  .Icmp(IcmpTimeExceeded, 0)
                                                  .IPv4(ProtocolUdp, me, target, 1, 15)
                                                  .Udp(1, 2)
                                                  .SealIcmp()
                                                  .Data()));
    // Only the first 50 bytes are kept, so the packet stops partway into the quoted part.
    seeds.Add("icmp_error_malform_cut_quote", Text(TPacket()
                                                       .IPv4(ProtocolIcmp, router, me)
                                                       .Icmp(IcmpTimeExceeded, 0)
                                                       .IPv4(ProtocolIcmp, me, target, 1, 15)
                                                       .Data())
                                                  .substr(0, 50));
    // Error-queue control bytes start with a 0xFF marker byte.
    std::string control(1, '\xFF');
    // One control message as IP_RECVERR delivers it: a sock_extended_err followed by the
    // offender's sockaddr_in. CMSG_SPACE sizes the buffer with trailing padding, while cmsg_len
    // takes CMSG_LEN, which has none.
    std::vector<std::uint8_t> buffer(CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in)));
    cmsghdr header{};
    header.cmsg_len = CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in));
    header.cmsg_level = SOL_IP;
    header.cmsg_type = IP_RECVERR;
    std::memcpy(buffer.data(), &header, sizeof header);
    sock_extended_err error{};
    error.ee_origin = SO_EE_ORIGIN_ICMP;
    // ICMP type 11 is time exceeded.
    error.ee_type = 11;
    // The payload starts CMSG_LEN(0) bytes in, right after the aligned header. The offender
    // address follows the error struct directly, where SO_EE_OFFENDER looks for it.
    std::memcpy(buffer.data() + CMSG_LEN(0), &error, sizeof error);
    sockaddr_in offender{};
    offender.sin_family = AF_INET;
    std::memcpy(buffer.data() + CMSG_LEN(0) + sizeof error, &offender, sizeof offender);
    seeds.Add("errqueue_valid", control + Text(buffer));
    // 30 bytes end before the offender address is complete, so the parser meets a message cut
    // short.
    seeds.Add("errqueue_malform_cut", control + Text(buffer).substr(0, 30));
}

TV_FUZZ_TARGET(data, size)
{
    const TBytes bytes(data, size);
    // The marker byte picks the error-queue path, and the parser gets only the bytes after it. An
    // empty input falls through to the packet reader.
    if (size > 0 && data[0] == 0xFF) {
        const auto error = ParseErrorQueueControl(bytes.subspan(1));
        // Whatever is accepted names no offender, an IPv4 one or an IPv6 one.
        if (error)
            TV_FUZZ_CHECK(error->OffenderFamily == 0 || error->OffenderFamily == AF_INET
                          || error->OffenderFamily == AF_INET6);
        return;
    }
    const auto packet = ParseIPv4IcmpPacket(bytes);
    if (!packet)
        return;
    // An accepted packet must hold at least a minimal IPv4 header and a whole ICMP header after
    // it.
    TV_FUZZ_CHECK(packet->Ip.HeaderLength >= IPv4MinHeader && packet->Ip.HeaderLength + IcmpHeader <= size);
    TV_FUZZ_CHECK(data[packet->Ip.HeaderLength] == packet->Icmp.Type);
    if (packet->Quote) {
        // A quote is only read for ICMP error types.
        TV_FUZZ_CHECK(IsIcmpError(packet->Icmp.Type));
        // This is where the quoted IPv4 header ends. With plain 20-byte headers, it is 20 + 8 + 20
        // = 48.
        const std::size_t quoteEnd = packet->Ip.HeaderLength + IcmpHeader + packet->Quote->Ip.HeaderLength;
        TV_FUZZ_CHECK(quoteEnd <= size);
        // A transport part means the 8 bytes after the quoted header are present too.
        if (packet->Quote->HasTransport)
            TV_FUZZ_CHECK(quoteEnd + 8 <= size);
        const TQuotedProbe &quote = *packet->Quote;
        // The question is asked with the quote's own address and ports. It must be answered yes
        // exactly when the checksum holds, the transport bytes were read and the quoted protocol
        // is UDP.
        const bool udp = AnswersUdpProbe(*packet, quote.Ip.Destination, quote.SourcePort, quote.DestinationPort);
        TV_FUZZ_CHECK(udp == (packet->ChecksumValid && quote.HasTransport && quote.Ip.Protocol == ProtocolUdp));
        // An error answers an echo request only to the destination it quotes.
        std::array<std::uint8_t, 4> other = quote.Ip.Destination;
        // Flipping the top bit of the first byte makes sure the address differs from the quoted
        // destination.
        other[0] ^= 0x80;
        TV_FUZZ_CHECK(!AnswersEcho(*packet, other, quote.Icmp.Identifier, quote.Icmp.Sequence));
    }
}
