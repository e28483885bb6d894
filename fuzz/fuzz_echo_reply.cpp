// Echo replies as a raw ICMP socket receives them (IPv4 header first) and
// as an ICMP datagram socket does (ICMP header first): the readers never
// read past the bytes, and a match means the identifier and sequence number
// stand in the packet where the headers say, the reply came from the target
// and its checksum holds.

#include "FuzzSupport.h"

#include "IcmpPacket.h"
#include "PacketBytes.h"

using namespace IcmpPacket;

namespace {

std::string Text(const std::vector<std::uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::uint16_t At16(const std::uint8_t *data, std::size_t offset)
{
    return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

} // namespace

TV_FUZZ_SEEDS(seeds)
{
    using PacketBytes::TPacket;
    const PacketBytes::TAddress4 me{10, 0, 0, 2}, target{10, 0, 9, 9};
    seeds.Add(
        "echo_reply_valid",
        Text(TPacket().IPv4(ProtocolIcmp, target, me).Icmp(IcmpEchoReply, 0, 0x1234, 7).Zeros(32).SealIcmp().Data()));
    seeds.Add(
        "echo_reply_edge_options",
        Text(TPacket().IPv4(ProtocolIcmp, target, me, 64, 15).Icmp(IcmpEchoReply, 0, 0x1234, 7).SealIcmp().Data()));
    seeds.Add(
        "echo_reply_malform_checksum",
        Text(TPacket().IPv4(ProtocolIcmp, target, me).Icmp(IcmpEchoReply, 0, 0x1234, 7).Zeros(32).SealIcmp(1).Data()));
    seeds.Add("echo_reply_malform_ihl", Text(TPacket().IPv4(ProtocolIcmp, target, me, 64, 15).Data()).substr(0, 30));
    seeds.Add("echo_reply_valid_datagram", Text(TPacket().Icmp(IcmpEchoReply, 0, 0x1234, 7).Zeros(8).Data()));
}

TV_FUZZ_TARGET(data, size)
{
    const TBytes bytes(data, size);
    if (const auto header = ParseIcmpHeader(bytes)) {
        TV_FUZZ_CHECK(size >= IcmpHeader && header->Type == data[0] && header->Sequence == At16(data, 6));
    }
    const auto packet = ParseIPv4IcmpPacket(bytes);
    if (!packet)
        return;
    const std::size_t icmp = packet->Ip.HeaderLength;
    TV_FUZZ_CHECK(icmp + IcmpHeader <= size);
    TV_FUZZ_CHECK(packet->ChecksumValid == (Checksum(bytes.subspan(icmp)) == 0));
    if (packet->Icmp.Type == IcmpEchoReply) {
        const std::uint16_t id = At16(data, icmp + 4), seq = At16(data, icmp + 6);
        TV_FUZZ_CHECK(AnswersEcho(*packet, packet->Ip.Source, id, seq) == packet->ChecksumValid);
        // From any other address it answers nothing.
        std::array<std::uint8_t, 4> other = packet->Ip.Source;
        other[3] ^= 1;
        TV_FUZZ_CHECK(!AnswersEcho(*packet, other, id, seq));
        TV_FUZZ_CHECK(!packet->Quote);
    }
}
