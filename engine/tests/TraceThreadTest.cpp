// Trace threads and traces without a network: idle retirement, name
// lookups of non-addresses, the ICMP trace's status table and size check,
// the UDP engine's port rule and its refusal of IPv6 targets.

#include "ErrorSink.h"
#include "IcmpTrace.h"
#include "PingController.h"
#include "TraceThread.h"
#include "UdpEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cmath>

#include <gtest/gtest.h>

namespace {

// Runs the event loop until `done` holds or the time passes.
template <class F>
bool PumpUntil(F done, int timeoutMs = 10000)
{
    // The timer measures the whole wait, and each pass hands the event loop at most a 10 ms slice,
    // so queued messages and signals get delivered between checks.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // The condition is checked once more after the loop, so a condition that became true during
    // the last slice still counts; false means the time ran out.
    return done();
}

// While this object exists, every error reported through the sink is collected, and the sink in
// place before it is put back when it goes away; Messages is only touched under Lock, both by the
// sink and by Taken.
struct TErrorRecorder
{
    TErrorRecorder()
    {
        Previous = SetErrorSink([this](const QString &message) {
            std::lock_guard lock(Lock);
            Messages << message;
        });
    }
    ~TErrorRecorder() { SetErrorSink(Previous); }
    QStringList Taken()
    {
        std::lock_guard lock(Lock);
        // Returns a copy made under the lock, so the caller can inspect it while the sink keeps
        // appending.
        return Messages;
    }
    TErrorSink Previous;
    std::mutex Lock;
    QStringList Messages;
};

} // namespace

// ReverseLookup refuses a non-address by throwing; through the controller, that same failure must
// go to the error sink and still post WM_REQUEST_DONE, with no WM_NAME_LOOKUP_DONE.
TEST(TraceThread, ANameLookupOfANonAddressFailsAndStillEndsTheRequest)
{
    EXPECT_THROW(ReverseLookup(QStringLiteral("example")), EPacketSendError);
    try {
        ReverseLookup(QStringLiteral("example"));
    } catch (const EPacketSendError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Address example is not an IP."));
    }

    // Declared before the controller, so it is already installed when the trace thread reports and
    // it outlives that thread.
    TErrorRecorder errors;
    int done = 0;
    int lookups = 0;
    // The endpoint counts each kind of message; it is released only after the controller's scope
    // closes, so no thread can post to a released handle.
    const THandle handle = MessageEndpoints::Allocate([&](TMessage &message) {
        done += message.Msg == WM_REQUEST_DONE;
        lookups += message.Msg == WM_NAME_LOOKUP_DONE;
    });
    // A manual clock lets the test move time past the idle timeout instead of waiting for it.
    auto clock = std::make_shared<TManualClock>();
    {
        TPingController controller(std::make_unique<TStandardTraceThreadFactory>(), nullptr, clock);
        controller.AddNameLookup(nullptr, handle, QStringLiteral("example"), 3);
        // done == 1 proves the request ended even though the lookup failed.
        ASSERT_TRUE(PumpUntil([&] { return done == 1; }));
        EXPECT_EQ(lookups, 0);
        EXPECT_EQ(errors.Taken(), QStringList{QStringLiteral("Address example is not an IP.")});

        // The idle thread retires once its 300000 ms wait runs out.
        ASSERT_TRUE(PumpUntil([&] { return controller.IdleThreadCount() == 1; }));
        // The thread counts as idle just before its wait reads the clock:
        // move the clock only once it and the kicker both wait on it.
        ASSERT_TRUE(PumpUntil([&] { return clock->WaiterCount() == 2; }));
        // This stops one second short of the deadline (299000 ms if IdleRetireMs is 300000), and
        // the 50 ms sleep gives the thread a chance to retire too early.
        clock->Advance(TTraceThread::IdleRetireMs - 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(controller.TraceThreadCount(), 1);
        // The total is now IdleRetireMs + 1000 (301000), past the deadline, so the thread must
        // retire.
        clock->Advance(2000);
        EXPECT_TRUE(PumpUntil([&] { return controller.TraceThreadCount() == 0; }));
        EXPECT_EQ(controller.IdleThreadCount(), 0);

        // A new request gets a new thread.
        controller.AddNameLookup(nullptr, handle, QStringLiteral("another"), 4);
        // With no thread left, this second request can only finish if the controller starts a
        // fresh thread.
        ASSERT_TRUE(PumpUntil([&] { return done == 2; }));
    }
    MessageEndpoints::Release(handle);
}

// Halves round to even (2.5 -> 2, 3.5 -> 4), values clamp to 32767, and NaN gives 0.
TEST(Trace, RoundTripsRoundHalfEvenAndStayBelowTheMarkers)
{
    EXPECT_EQ(RoundTripMilliseconds(2.5), 2);
    EXPECT_EQ(RoundTripMilliseconds(3.5), 4);
    EXPECT_EQ(RoundTripMilliseconds(0.49), 0);
    EXPECT_EQ(RoundTripMilliseconds(32766.6), 32767);
    // Beyond 16 bits a cut would give a marker (40000 -> -25536).
    EXPECT_EQ(RoundTripMilliseconds(40000), 32767);
    EXPECT_EQ(RoundTripMilliseconds(1e12), 32767);
    EXPECT_EQ(RoundTripMilliseconds(std::nan("")), 0);
}

TEST(IcmpTrace, StatusTable)
{
    struct Case
    {
        std::uint32_t Status;
        bool AnswerIsAddress;
        const char *Message;
        quint8 Kind;
        bool Keeps;
    };
    // Status 11013 appears twice: only when the answer is an address is it a TTL-expired hop that
    // keeps the answer. An unknown status such as 12345 gets its number in front of a generic
    // text.
    const Case cases[] = {
        {0, true, "Success", rkDestination, true},
        {11010, false, "", rkNoReply, false},
        {11005, true, "Port unreachable", rkOtherReply, false},
        {11002, true, "Network unreachable", rkOtherReply, false},
        {11009, false, "Packet too large (Exceeds MTU?)", rkNoReply, false},
        {11013, true, "TTL Expired in transit (intermediate hop)", rkTTLExpired, true},
        {11013, false, "", rkNoReply, false},
        {11255, false, "Pending", rkNoReply, false},
        {12345, false, "12345 Error sending packet.", rkNoReply, false},
    };
    for (const Case &c : cases) {
        const auto text = TMS_ICMPTrace::StatusText(c.Status, c.AnswerIsAddress);
        EXPECT_EQ(text.Message.toStdString(), c.Message) << c.Status;
        EXPECT_EQ(text.Kind, c.Kind) << c.Status;
        EXPECT_EQ(text.KeepsAnswer, c.Keeps) << c.Status;
    }
}

// 27 is one byte below 20 bytes of IPv4 header plus 8 of ICMP header; for IPv6 the floor is 40 + 8
// = 48.
TEST(IcmpTrace, APacketSizeBelowTheHeadersIsRefusedWithoutSending)
{
    TEngineSettings settings;
    settings.SetPacketSizeIPv4(27);
    TMS_ICMPTrace trace;
    trace.EngineSettings = &settings;
    trace.SetIPAddress(QStringLiteral("192.0.2.1"));
    trace.SetTimeToLive(3);
    trace.DoTrace();
    // Nothing was sent, so the elapsed time holds the -32768 marker.
    EXPECT_EQ(trace.ResponseType(), rkNoReply);
    EXPECT_EQ(trace.ElapsedTime(), -32768);
    EXPECT_EQ(trace.Msg(), QStringLiteral("Packet size must be at least 28 bytes."));
    // An IPv6 target is checked against the IPv6 size setting, not the IPv4 one.
    settings.SetPacketSizeIPv6(47);
    trace.SetIPAddress(QStringLiteral("2001:db8::1"));
    trace.DoTrace();
    EXPECT_EQ(trace.Msg(), QStringLiteral("Packet size must be at least 48 bytes."));
}

// Ports start at 33434; Allocate returns the lowest free port.
TEST(UdpEngine, PortsAreReusedByTheRule)
{
    TUDPPortList ports;
    const qint64 now = 1000000;
    EXPECT_EQ(ports.Allocate(now), 33434u);
    EXPECT_EQ(ports.Allocate(now), 33435u);
    EXPECT_EQ(ports.Allocate(now), 33436u);
    ports.Release(33434);
    EXPECT_EQ(ports.Allocate(now), 33434u);
    // A timed-out port waits 5000 ms (either way on the clock).
    ports.MarkTimedOut(33435, now);
    EXPECT_EQ(ports.Allocate(now + 5000), 33437u);
    ports.Release(33437);
    EXPECT_EQ(ports.Allocate(now - 5000), 33437u);
    EXPECT_EQ(ports.Allocate(now + 5001), 33435u);
    // Releasing a port below the base throws instead of being ignored.
    try {
        ports.Release(33433);
        ADD_FAILURE() << "a port below the base was released";
    } catch (const EUDPPingError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Invalid Port Passed: 33433"));
    }
    // Fills all MaxPorts ports so that the next Allocate must throw.
    TUDPPortList full;
    for (int i = 0; i < TUDPPortList::MaxPorts; ++i)
        full.Allocate(now);
    try {
        full.Allocate(now);
        ADD_FAILURE() << "port 501 was handed out";
    } catch (const EUDPPingTooManyPortsInUse &e) {
        EXPECT_EQ(e.Message(), QStringLiteral(", UDP Ping is using too many ports (500)."));
    }
}

// The refusal reaches OnSendError from the engine's own processing, so the test pumps events until
// a message arrives.
TEST(UdpEngine, AnIPv6TargetIsRefusedAsASendError)
{
    QString message;
    TUDPPingEngine engine;
    engine.OnSendError = [&](TPingEngineAbstract *, TRequest *, std::exception_ptr error) {
        message = ExceptionMessage(error);
    };
    auto request = engine.NewRequest();
    request->Target = QStringLiteral("2001:db8::1");
    request->TTL = 3;
    engine.AddRequest(std::move(request));
    ASSERT_TRUE(PumpUntil([&] { return !message.isEmpty(); }));
    EXPECT_EQ(message, QStringLiteral("Invalid IP Address: 2001:db8::1"));
    // Its port went back.
    EXPECT_EQ(engine.Ports().InUseCount(), 0);
}
