#pragma once

// Packets built by hand, byte by byte, for the tests and the fuzz seeds of
// the packet readers: outer IPv4 header, ICMP header, quoted probe.

#include <array>
#include <cstdint>
#include <vector>

namespace PacketBytes {

using TAddress4 = std::array<std::uint8_t, 4>;

class TPacket
{
public:
    TPacket &U8(std::uint8_t v)
    {
        FData.push_back(v);
        return *this;
    }
    TPacket &U16(std::uint16_t v) { return U8(static_cast<std::uint8_t>(v >> 8)).U8(static_cast<std::uint8_t>(v)); }
    TPacket &Address(const TAddress4 &a)
    {
        FData.insert(FData.end(), a.begin(), a.end());
        return *this;
    }
    TPacket &Zeros(std::size_t n)
    {
        FData.insert(FData.end(), n, 0);
        return *this;
    }
    // An IPv4 header of 4 * ihl bytes (options zero-filled).
    TPacket &IPv4(std::uint8_t protocol, const TAddress4 &source, const TAddress4 &destination, std::uint8_t ttl = 64,
                  std::uint8_t ihl = 5, std::uint16_t totalLength = 0)
    {
        U8(static_cast<std::uint8_t>(0x40 | (ihl & 0x0F))).U8(0).U16(totalLength).Zeros(4);
        U8(ttl).U8(protocol).Zeros(2).Address(source).Address(destination);
        return Zeros(ihl > 5 ? static_cast<std::size_t>(ihl - 5) * 4 : 0);
    }
    TPacket &Icmp(std::uint8_t type, std::uint8_t code, std::uint16_t identifier = 0, std::uint16_t sequence = 0)
    {
        return U8(type).U8(code).Zeros(2).U16(identifier).U16(sequence);
    }
    TPacket &Udp(std::uint16_t sourcePort, std::uint16_t destinationPort)
    {
        return U16(sourcePort).U16(destinationPort).U16(8).Zeros(2);
    }
    // Writes the ICMP checksum of a packet that starts with its IPv4
    // header (RFC 1071, over everything after that header), as a sender
    // would: call it last. `delta` is added to the checksum, so a nonzero
    // one makes a packet with a bad checksum.
    TPacket &SealIcmp(std::uint16_t delta = 0)
    {
        const std::size_t icmp = static_cast<std::size_t>(FData.at(0) & 0x0F) * 4;
        FData.at(icmp + 2) = 0;
        FData.at(icmp + 3) = 0;
        std::uint32_t sum = 0;
        for (std::size_t i = icmp; i < FData.size(); i += 2)
            sum += static_cast<std::uint32_t>(FData[i] << 8) | (i + 1 < FData.size() ? FData[i + 1] : 0u);
        while (sum >> 16)
            sum = (sum >> 16) + (sum & 0xFFFF);
        const auto checksum = static_cast<std::uint16_t>((~sum + delta) & 0xFFFF);
        FData[icmp + 2] = static_cast<std::uint8_t>(checksum >> 8);
        FData[icmp + 3] = static_cast<std::uint8_t>(checksum);
        return *this;
    }
    const std::vector<std::uint8_t> &Data() const { return FData; }

private:
    std::vector<std::uint8_t> FData;
};

} // namespace PacketBytes
