// Whole probes through the controller, its trace threads and the UDP
// engine on the namespace test network: every hop answers with kind 3, the
// target with kind 1; a silent hop and a lost target give no answer
// (SAMPLE_LOST); an unreachable route gives kind 2 from the router that
// reports it, with its ICMP code and status text, and ends the trace.

#include "IcmpTrace.h"
#include "NetnsTopology.h"
#include "PingController.h"
#include "TraceThread.h"
#include "UdpEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <map>
#include <string>
#include <vector>

namespace {

// Collects the notifications of one requester.
class TReplies
{
public:
    TReplies()
    {
        Handle = MessageEndpoints::Allocate([this](TMessage &message) {
            if (message.Msg == WM_PING_REPLY) {
                const TPingReply &reply = NotificationRecord<TPingReply>(message);
                Replies[reply.Hop] = reply;
            } else if (message.Msg == WM_REQUEST_DONE) {
                ++Done;
            }
        });
    }
    ~TReplies() { MessageEndpoints::Release(Handle); }

    // Runs the event loop until `count` requests are done.
    bool WaitDone(int count, int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (Done < count && timer.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return Done >= count;
    }

    THandle Handle = 0;
    std::map<int, TPingReply> Replies;
    int Done = 0;
};

struct TTypeCase
{
    const char *Name;
    TPacketType Type;
};

class TraceNetns : public TNetnsTest, public ::testing::WithParamInterface<TTypeCase>
{
protected:
    void SetUp() override
    {
        TNetnsTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        Settings.SetPacketType(GetParam().Type);
        Settings.SetUDPPacketStyle(upsUnixStyle);
        Settings.SetTimeoutTime(700);
        Controller = std::make_unique<TPingController>(std::make_unique<TStandardTraceThreadFactory>(),
                                                       std::make_unique<TStandardPingEngineFactory>());
    }
    void TearDown() override
    {
        Controller.reset();
        TNetnsTest::TearDown();
    }

    // Probes hops 1..lastHop of the target for sample 1 and waits for all.
    void Trace(TReplies &replies, int lastHop, const char *target = Netns::TargetAddress)
    {
        for (int hop = 1; hop <= lastHop; ++hop)
            Controller->AddPing(nullptr, replies.Handle, QString::fromLatin1(target), hop, -5, 1, &Settings);
        ASSERT_TRUE(replies.WaitDone(lastHop)) << replies.Done << " of " << lastHop << " done";
    }

    TEngineSettings Settings;
    std::unique_ptr<TPingController> Controller;
};

} // namespace

TEST_P(TraceNetns, EveryHopAnswersAndTheTargetIsReached)
{
    TReplies replies;
    Trace(replies, 6);
    for (int hop = 1; hop < Netns::TargetHop; ++hop) {
        ASSERT_TRUE(replies.Replies.count(hop)) << "hop " << hop;
        const TPingReply &reply = replies.Replies[hop];
        EXPECT_EQ(reply.Kind, rkTTLExpired) << "hop " << hop << ": " << reply.Message.toStdString();
        EXPECT_EQ(reply.ReachedAddress.toStdString(), Netns::HopAddresses[hop - 1]);
        EXPECT_GE(reply.RoundTrip, 0);
        EXPECT_EQ(reply.SampleNum, 1);
        EXPECT_EQ(reply.TargetAddress.toStdString(), Netns::TargetAddress);
    }
    ASSERT_TRUE(replies.Replies.count(Netns::TargetHop));
    const TPingReply &reached = replies.Replies[Netns::TargetHop];
    EXPECT_EQ(reached.Kind, rkDestination) << reached.Message.toStdString();
    EXPECT_EQ(reached.ReachedAddress.toStdString(), Netns::TargetAddress);
    EXPECT_GE(reached.RoundTrip, 0);
    // Probes beyond the target answer from it too, or were dropped after
    // its answer; none is a router's.
    for (const auto &[hop, reply] : replies.Replies) {
        if (hop > Netns::TargetHop) {
            EXPECT_EQ(reply.Kind, rkDestination) << "hop " << hop;
        }
    }
}

TEST_P(TraceNetns, ASilentHopAndALostTargetGiveNoAnswer)
{
    ASSERT_TRUE(Topology()->Change("silent"));
    {
        TReplies replies;
        Trace(replies, 3);
        ASSERT_TRUE(replies.Replies.count(2));
        EXPECT_EQ(replies.Replies[2].Kind, rkNoReply);
        EXPECT_EQ(replies.Replies[2].RoundTrip, SAMPLE_LOST);
        EXPECT_TRUE(replies.Replies[2].ReachedAddress.isEmpty());
        EXPECT_EQ(replies.Replies[3].Kind, rkTTLExpired);
    }
    ASSERT_TRUE(Topology()->Change("restore"));
    ASSERT_TRUE(Topology()->Change("lose"));
    TReplies replies;
    Trace(replies, 5);
    EXPECT_EQ(replies.Replies[3].Kind, rkTTLExpired);
    for (int hop : {4, 5}) {
        ASSERT_TRUE(replies.Replies.count(hop));
        EXPECT_EQ(replies.Replies[hop].RoundTrip, SAMPLE_LOST) << "hop " << hop;
        EXPECT_EQ(replies.Replies[hop].Kind, rkNoReply) << "hop " << hop;
    }
}

TEST_P(TraceNetns, AnUnreachableRouteNamesItsRouterAndEndsTheTrace)
{
    ASSERT_TRUE(Topology()->Change("unreachable"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // see netns-topology.sh
    TReplies replies;
    Trace(replies, 10);
    ASSERT_TRUE(replies.Replies.count(Netns::TargetHop - 1));
    const TPingReply &reply = replies.Replies[Netns::TargetHop - 1];
    EXPECT_EQ(reply.Kind, rkOtherReply) << reply.Message.toStdString();
    EXPECT_EQ(reply.ReachedAddress.toStdString(), Netns::HopAddresses[Netns::TargetHop - 2]);
    EXPECT_GE(reply.RoundTrip, 0);
    EXPECT_GE(reply.RoundTripMs, 0);
    // An unreachable route makes the router answer "host unreachable".
    EXPECT_EQ(reply.IcmpType, 3);
    EXPECT_EQ(reply.IcmpCode, 1);
    EXPECT_EQ(reply.NextHopMtu, 0);
    EXPECT_EQ(reply.Message.toStdString(), std::string("Host unreachable to ") + Netns::TargetAddress);
    // The probes beyond the router were dropped unsent: they ended without
    // a reply (a sent one would have drawn the router's answer, or its
    // silence once its error budget is spent).
    for (const auto &[hop, other] : replies.Replies)
        EXPECT_LT(hop, Netns::TargetHop) << "hop " << hop << ": " << other.Message.toStdString();
}

TEST_P(TraceNetns, ALinkTooSmallForTheProbeIsReportedWithItsMtu)
{
    ASSERT_TRUE(Topology()->Change("mtu"));
    Settings.SetSetDontFragmentFlag(true);
    Settings.SetPacketSizeIPv4(1400);
    TReplies first;
    Trace(first, 3);
    ASSERT_TRUE(first.Replies.count(3));
    const TPingReply &reported = first.Replies[3];
    EXPECT_EQ(reported.Kind, rkOtherReply) << reported.Message.toStdString();
    EXPECT_EQ(reported.ReachedAddress.toStdString(), Netns::HopAddresses[1]); // r2, before the small link
    EXPECT_EQ(reported.IcmpType, 3);
    EXPECT_EQ(reported.IcmpCode, 4);
    EXPECT_EQ(reported.NextHopMtu, 1280);
    EXPECT_EQ(reported.Message.toStdString(),
              std::string("Fragmentation needed (MTU 1280) to ") + Netns::TargetAddress);

    // The stack now holds 1280 as the path MTU and refuses the next probes
    // itself, even those to the first hop: each says so with that MTU.
    TReplies later;
    Controller->AddPing(nullptr, later.Handle, QString::fromLatin1(Netns::TargetAddress), 1, -5, 2, &Settings);
    ASSERT_TRUE(later.WaitDone(1));
    ASSERT_TRUE(later.Replies.count(1));
    const TPingReply &refused = later.Replies[1];
    EXPECT_EQ(refused.Kind, rkNoReply);
    EXPECT_EQ(refused.RoundTrip, SAMPLE_LOST);
    EXPECT_EQ(refused.NextHopMtu, 1280);
    EXPECT_EQ(refused.Message.toStdString(), std::string("Fragmentation needed (MTU 1280) to ") + Netns::TargetAddress);
}

INSTANTIATE_TEST_SUITE_P(Types, TraceNetns,
                         ::testing::Values(TTypeCase{"Icmp", ptICMPStandard}, TTypeCase{"RawIcmp", ptRawSockets},
                                           TTypeCase{"Udp", ptUDP}),
                         [](const auto &param) { return std::string(param.param.Name); });

namespace {

class IcmpTraceNetns : public TNetnsTest
{
};

} // namespace

// IPv6 through ICMPv6 datagram sockets, on the client namespace's own
// loopback.
TEST_F(IcmpTraceNetns, AnIPv6EchoIsAnswered)
{
    TEngineSettings settings;
    settings.SetTimeoutTime(1000);
    TMS_ICMPTrace trace;
    trace.EngineSettings = &settings;
    trace.SetIPAddress(QStringLiteral("::1"));
    ASSERT_EQ(trace.AddressType(), atIpV6);
    trace.SetTimeToLive(8);
    trace.DoTrace();
    EXPECT_EQ(trace.ResponseType(), rkDestination) << trace.Msg().toStdString();
    EXPECT_EQ(trace.Msg(), QStringLiteral("Success to ::1"));
    EXPECT_EQ(trace.ReachedIPAddress(), QStringLiteral("::1"));
    EXPECT_GE(trace.ElapsedTime(), 0);
    EXPECT_EQ(trace.SocketKind(true), TProbeSocketKind::IcmpDatagram);
}

// Requests given to the UDP engine are not withdrawn by a stop; those of
// the trace threads end at once, even while their probe waits.
TEST_F(IcmpTraceNetns, StoppingEndsAWaitingProbeAtOnce)
{
    ASSERT_TRUE(Topology()->Change("lose"));
    for (TPacketType type : {ptICMPStandard, ptRawSockets}) {
        SCOPED_TRACE(PacketTypeToText(type).toStdString());
        TEngineSettings settings;
        settings.SetPacketType(type);
        settings.SetTimeoutTime(20000);
        TPingController controller(std::make_unique<TStandardTraceThreadFactory>());
        TReplies replies;
        controller.AddPing(nullptr, replies.Handle, QString::fromLatin1(Netns::TargetAddress), 10, -5, 3, &settings);
        // The probe is out and its thread waits for the answer.
        QElapsedTimer timer;
        timer.start();
        while (controller.ActiveThreadCount() == 0 && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_GT(controller.ActiveThreadCount(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto start = std::chrono::steady_clock::now();
        controller.StopAllPings(replies.Handle);
        ASSERT_TRUE(replies.WaitDone(1, 5000));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(replies.Replies.empty());
        // The thread serves the next request at once, not cancelled.
        settings.SetTimeoutTime(700);
        TReplies next;
        controller.AddPing(nullptr, next.Handle, QString::fromLatin1(Netns::TargetAddress), 1, -5, 4, &settings);
        ASSERT_TRUE(next.WaitDone(1));
        EXPECT_EQ(next.Replies[1].Kind, rkTTLExpired) << next.Replies[1].Message.toStdString();
    }
}

// Where ICMP datagram sockets are refused (the group outside
// ping_group_range), the ICMP trace falls back to raw sockets.
TEST_F(IcmpTraceNetns, RefusedDatagramSocketsFallBackToRawSockets)
{
    ASSERT_EQ(Topology()->InClient("sysctl -qw net.ipv4.ping_group_range='1 0'"), 0);
    TEngineSettings settings;
    settings.SetTimeoutTime(1000);
    TMS_ICMPTrace trace;
    trace.EngineSettings = &settings;
    trace.SetIPAddress(QString::fromLatin1(Netns::TargetAddress));
    trace.SetTimeToLive(2);
    trace.DoTrace();
    const TProbeSocketKind kind = trace.SocketKind(false);
    EXPECT_EQ(trace.ResponseType(), rkTTLExpired) << trace.Msg().toStdString();
    EXPECT_EQ(trace.ReachedIPAddress().toStdString(), Netns::HopAddresses[1]);
    trace.SetTimeToLive(8);
    trace.DoTrace();
    Topology()->InClient("sysctl -qw net.ipv4.ping_group_range='0 2147483647'");
    EXPECT_EQ(kind, TProbeSocketKind::IcmpRaw);
    EXPECT_EQ(trace.ResponseType(), rkDestination) << trace.Msg().toStdString();
    EXPECT_EQ(trace.ReachedIPAddress().toStdString(), Netns::TargetAddress);
}

// ping_group_range governs ICMPv6 datagram sockets too: where it shuts out
// the process's group (as in every new namespace, root included), an IPv6
// trace goes through a raw ICMPv6 socket and finds every hop and the target.
TEST_F(IcmpTraceNetns, RefusedIPv6DatagramSocketsFallBackToRawSockets)
{
    ASSERT_EQ(Topology()->InClient("sysctl -qw net.ipv4.ping_group_range='1 0'"), 0);
    TEngineSettings settings;
    settings.SetTimeoutTime(1000);
    TMS_ICMPTrace trace;
    trace.EngineSettings = &settings;
    trace.SetIPAddress(QString::fromLatin1(Netns::TargetAddress6));
    struct TAnswer
    {
        quint8 Kind;
        std::string Address;
        std::string Message;
        int ElapsedTime;
    };
    std::vector<TAnswer> answers;
    for (int hop = 1; hop <= Netns::TargetHop; ++hop) {
        trace.SetTimeToLive(static_cast<quint8>(hop));
        trace.DoTrace();
        answers.push_back({trace.ResponseType(), trace.ReachedIPAddress().toStdString(), trace.Msg().toStdString(),
                           trace.ElapsedTime()});
    }
    const TProbeSocketKind kind = trace.SocketKind(true);
    Topology()->InClient("sysctl -qw net.ipv4.ping_group_range='0 2147483647'");
    EXPECT_EQ(kind, TProbeSocketKind::IcmpRaw);
    for (int hop = 1; hop <= Netns::TargetHop; ++hop) {
        const TAnswer &answer = answers[static_cast<std::size_t>(hop - 1)];
        SCOPED_TRACE("hop " + std::to_string(hop) + ": " + answer.Message);
        EXPECT_EQ(answer.Kind, hop == Netns::TargetHop ? rkDestination : rkTTLExpired);
        EXPECT_EQ(answer.Address, Netns::HopAddresses6[hop - 1]);
        EXPECT_GE(answer.ElapsedTime, 0);
    }
    EXPECT_EQ(answers.back().Message, std::string("Success to ") + Netns::TargetAddress6);
}
