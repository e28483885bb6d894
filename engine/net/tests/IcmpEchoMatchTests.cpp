// How an echo exchange on an ICMP datagram socket tells its answers from
// forged ones, and the numbers its requests carry.

#include "IcmpEcho.h"
#include "IcmpPacket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <set>
#include <utility>
#include <vector>

using namespace IcmpEcho;

namespace {

sockaddr_storage Address(int family, const char *text)
{
    sockaddr_storage address{};
    address.ss_family = static_cast<sa_family_t>(family);
    if (family == AF_INET)
        inet_pton(AF_INET, text, &reinterpret_cast<sockaddr_in &>(address).sin_addr);
    else
        inet_pton(AF_INET6, text, &reinterpret_cast<sockaddr_in6 &>(address).sin6_addr);
    return address;
}

TEchoRequest RequestTo(int family, const char *target, std::uint16_t sequence)
{
    TEchoRequest request;
    request.Target = Address(family, target);
    request.TargetLength = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    request.Sequence = sequence;
    return request;
}

// An ICMP header as a datagram socket delivers it (no IP header).
std::vector<std::uint8_t> Icmp(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence)
{
    return {type,
            0,
            0,
            0,
            static_cast<std::uint8_t>(identifier >> 8),
            static_cast<std::uint8_t>(identifier),
            static_cast<std::uint8_t>(sequence >> 8),
            static_cast<std::uint8_t>(sequence)};
}

} // namespace

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

// Replies read from the socket: the kernel has matched the identifier (it
// wrote its own), so the sender and the sequence decide.
TEST(IcmpEchoMatch, DatagramRepliesComeFromTheTargetWithOurSequence)
{
    using namespace IcmpPacket;
    const std::uint16_t seq = 0xC3A0;
    const std::uint16_t nextSeq = seq + 1;
    struct TCase
    {
        const char *Name;
        int Family;
        std::vector<std::uint8_t> Message;
        const char *From;
        bool Matches;
    };
    const TCase cases[] = {
        {"reply from the target", AF_INET, Icmp(IcmpEchoReply, 7, seq), "10.77.4.2", true},
        {"reply from another host", AF_INET, Icmp(IcmpEchoReply, 7, seq), "10.77.9.9", false},
        {"reply from a router", AF_INET, Icmp(IcmpEchoReply, 7, seq), "10.77.2.2", false},
        {"reply, other sequence", AF_INET, Icmp(IcmpEchoReply, 7, nextSeq), "10.77.4.2", false},
        {"not a reply", AF_INET, Icmp(IcmpEchoRequest, 7, seq), "10.77.4.2", false},
        {"cut short", AF_INET, Cut(Icmp(IcmpEchoReply, 7, seq), 7), "10.77.4.2", false},
        {"IPv6 reply from the target", AF_INET6, Icmp(Icmp6EchoReply, 7, seq), "2001:db8:77:4::2", true},
        {"IPv6 reply from another host", AF_INET6, Icmp(Icmp6EchoReply, 7, seq), "2001:db8:77:4::3", false},
        {"IPv4 reply type on IPv6", AF_INET6, Icmp(IcmpEchoReply, 7, seq), "2001:db8:77:4::2", false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const char *target = c.Family == AF_INET ? "10.77.4.2" : "2001:db8:77:4::2";
        EXPECT_EQ(AnswersDatagramReply(c.Message, Address(c.Family, c.From), RequestTo(c.Family, target, seq)),
                  c.Matches);
    }
    // A sender of the other family is not the target, whatever its bytes.
    EXPECT_FALSE(AnswersDatagramReply(Icmp(IcmpEchoReply, 7, seq), Address(AF_INET6, "::a4d:402"),
                                      RequestTo(AF_INET, "10.77.4.2", seq)));
}

// Errors from the socket's error queue: the payload is the request as it
// was sent, and the kernel names where that request went.
TEST(IcmpEchoMatch, QueuedErrorsAreAboutARequestToTheTarget)
{
    using namespace IcmpPacket;
    const std::uint16_t seq = 0x0102;
    const TEchoRequest request = RequestTo(AF_INET, "10.77.4.2", seq);
    struct TCase
    {
        const char *Name;
        std::vector<std::uint8_t> Payload;
        const char *Destination;
        bool Matches;
    };
    const TCase cases[] = {
        {"our request to the target", Icmp(IcmpEchoRequest, 9, seq), "10.77.4.2", true},
        {"a request to another destination", Icmp(IcmpEchoRequest, 9, seq), "10.77.9.9", false},
        {"another sequence", Icmp(IcmpEchoRequest, 9, seq - 1), "10.77.4.2", false},
        {"payload cut short", Cut(Icmp(IcmpEchoRequest, 9, seq), 6), "10.77.4.2", false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(AnswersQueuedError(c.Payload, Address(AF_INET, c.Destination), request), c.Matches);
    }
}

// Each prober draws its own identifier and first sequence number; the
// sequence then counts on by one, across the 16-bit wrap.
TEST(IcmpEchoMatch, NumbersAreDrawnPerProberAndCountOn)
{
    std::set<std::pair<std::uint16_t, std::uint16_t>> drawn;
    for (int i = 0; i < 16; ++i) {
        TEchoNumbers numbers;
        const std::uint16_t first = numbers.NextSequence();
        drawn.emplace(numbers.Identifier(), first);
        EXPECT_EQ(numbers.NextSequence(), static_cast<std::uint16_t>(first + 1));
    }
    // Sixteen equal draws of 32 random bits do not happen: a fixed
    // identifier or start (the process id, 0 or 1) would give one pair.
    EXPECT_GT(drawn.size(), 1u);

    TEchoNumbers numbers;
    const std::uint16_t first = numbers.NextSequence();
    int wrong = 0;
    for (std::uint32_t i = 1; i <= 65536; ++i)
        wrong += numbers.NextSequence() != static_cast<std::uint16_t>(first + i) ? 1 : 0;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(numbers.NextSequence(), static_cast<std::uint16_t>(first + 1));
}
