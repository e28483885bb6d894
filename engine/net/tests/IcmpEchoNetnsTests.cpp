// One echo exchange on the test network, through ICMP datagram and raw
// sockets: every hop answers with time exceeded, the target with an echo
// reply, and silence, loss, unreachable routes, the don't-fragment flag and
// cancellation come out as they should.

#include "IcmpEcho.h"
#include "IcmpPacket.h"
#include "NetnsTopology.h"

#include <arpa/inet.h>

#include <thread>

using namespace IcmpEcho;

namespace {

// Returns an empty string when the result has no answer address (AnswerFamily 0).
std::string AnswerText(const TEchoResult &result)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (result.AnswerFamily)
        inet_ntop(result.AnswerFamily, result.AnswerAddress.data(), text, sizeof text);
    return text;
}

// Runs every test once for each socket kind given in INSTANTIATE_TEST_SUITE_P.
class IcmpEchoNetns : public TNetnsTest, public ::testing::WithParamInterface<TProbeSocketKind>
{
protected:
    // Each probe opens a fresh IPv4 socket and runs a single exchange. The identifier is fixed,
    // and sequences count on from 100 within one test.
    TEchoResult Probe(const char *target, int ttl, int timeoutMs = 1000, std::size_t dataSize = 24,
                      bool dontFragment = false, const TCancelEvent *cancel = nullptr)
    {
        TProbeSocket socket;
        EXPECT_EQ(socket.Open(GetParam(), AF_INET), 0);
        TEchoRequest request;
        auto &address = reinterpret_cast<sockaddr_in &>(request.Target);
        address.sin_family = AF_INET;
        inet_pton(AF_INET, target, &address.sin_addr);
        request.TargetLength = sizeof(sockaddr_in);
        request.TimeToLive = ttl;
        request.DontFragment = dontFragment;
        request.Identifier = 0x4242;
        request.Sequence = NextSequence++;
        // The echo data is dataSize copies of one constant byte.
        std::vector<std::uint8_t> data(dataSize, 0x61);
        request.Data = data;
        request.TimeoutMs = timeoutMs;
        return Exchange(socket, request, cancel);
    }
    std::uint16_t NextSequence = 100;
};

} // namespace

TEST_P(IcmpEchoNetns, HopsAnswerTimeExceededAndTheTargetAnEchoReply)
{
    // The probe with TTL n is answered by HopAddresses[n - 1]. Each hop before TargetHop sends
    // time exceeded, and the target sends the echo reply.
    for (int ttl = 1; ttl <= Netns::TargetHop; ++ttl) {
        const TEchoResult result = Probe(Netns::TargetAddress, ttl);
        ASSERT_EQ(result.Outcome, TEchoOutcome::Answered) << "hop " << ttl << " errno " << result.Errno;
        EXPECT_EQ(AnswerText(result), Netns::HopAddresses[ttl - 1]) << "hop " << ttl;
        EXPECT_EQ(result.Type, ttl < Netns::TargetHop ? IcmpPacket::IcmpTimeExceeded : IcmpPacket::IcmpEchoReply);
        EXPECT_GE(result.RoundTripMs, 0.0);
        // The one-second bound matches the default timeout.
        EXPECT_LT(result.RoundTripMs, 1000.0);
    }
}

TEST_P(IcmpEchoNetns, SilenceLossAndUnreachableRoutes)
{
    ASSERT_TRUE(Topology()->Change("silent"));
    // In the silent topology a TTL of 2 gets no answer within 300 ms, while a TTL of 3 is still
    // answered.
    EXPECT_EQ(Probe(Netns::TargetAddress, 2, 300).Outcome, TEchoOutcome::TimedOut);
    EXPECT_EQ(Probe(Netns::TargetAddress, 3, 1000).Outcome, TEchoOutcome::Answered);
    ASSERT_TRUE(Topology()->Change("restore"));

    ASSERT_TRUE(Topology()->Change("lose"));
    const TEchoResult lost = Probe(Netns::TargetAddress, 30, 300);
    EXPECT_EQ(lost.Outcome, TEchoOutcome::TimedOut);
    // A lost probe reports about its full timeout as its round trip, so at least 299 of the 300
    // ms.
    EXPECT_GE(lost.RoundTripMs, 299.0);
    ASSERT_TRUE(Topology()->Change("restore"));

    ASSERT_TRUE(Topology()->Change("unreachable"));
    // A router answers for an unreachable route at most once a second per
    // source, counting its other ICMP answers (net.ipv4.route.error_cost,
    // which no namespace can change).
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const TEchoResult unreachable = Probe(Netns::TargetAddress, 30);
    ASSERT_EQ(unreachable.Outcome, TEchoOutcome::Answered);
    EXPECT_EQ(unreachable.Type, IcmpPacket::IcmpDestUnreachable);
    EXPECT_EQ(IcmpPacket::EchoStatusOfIcmp(false, unreachable.Type, unreachable.Code), IcmpPacket::esHostUnreachable);
    // The unreachable answer comes from the third hop, HopAddresses[2].
    EXPECT_EQ(AnswerText(unreachable), Netns::HopAddresses[2]);
}

TEST_P(IcmpEchoNetns, DontFragmentRefusesWhatTheLinkCannotCarry)
{
    // 1600 data bytes with don't-fragment set. The refusal may surface either as a failed send or
    // as a local error answer, both with EMSGSIZE.
    const TEchoResult refused = Probe(Netns::TargetAddress, 30, 1000, 1600, true);
    const bool tooBig =
        (refused.Outcome == TEchoOutcome::Failed && refused.Errno == EMSGSIZE)
        || (refused.Outcome == TEchoOutcome::Answered && refused.LocalError && refused.Errno == EMSGSIZE);
    EXPECT_TRUE(tooBig) << "outcome " << int(refused.Outcome) << " errno " << refused.Errno;
    // Without the flag the request is fragmented and answered.
    EXPECT_EQ(Probe(Netns::TargetAddress, 30, 1000, 1600, false).Outcome, TEchoOutcome::Answered);
}

TEST_P(IcmpEchoNetns, ACancelledWaitEndsAtOnce)
{
    ASSERT_TRUE(Topology()->Change("lose"));
    TCancelEvent cancel;
    // Sets the event after 100 ms, while the probe waits on a lossy path with a 10-second timeout.
    std::thread canceller([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.Set();
    });
    const auto start = std::chrono::steady_clock::now();
    const TEchoResult result = Probe(Netns::TargetAddress, 30, 10000, 24, false, &cancel);
    canceller.join();
    EXPECT_EQ(result.Outcome, TEchoOutcome::Cancelled);
    // A bound well below the 10-second timeout shows the wait was cut short by the cancellation.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Covers the datagram and raw ICMP kinds. The lambda names the instances Datagram and Raw.
INSTANTIATE_TEST_SUITE_P(Sockets, IcmpEchoNetns,
                         ::testing::Values(TProbeSocketKind::IcmpDatagram, TProbeSocketKind::IcmpRaw),
                         [](const auto &param) {
                             return param.param == TProbeSocketKind::IcmpDatagram ? "Datagram" : "Raw";
                         });
