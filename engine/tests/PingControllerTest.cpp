/*
 * Drives a real TPingController through the fake trace threads and engines, stepping a manual
 * clock and pumping posted messages to check what requesters A and B receive. PingControllerTest
 * covers the trace-thread path: address checks, start-delay pacing and order, overflow and queue
 * size, cancelling, the outstanding-ping counters, shutdown and idle-thread retirement.
 * EnginePathTest sends Unix-style UDP and TCP through the fake engine, checking reply kinds, drops
 * once the target answers, errors and the all-sent event. Many tests pause servicing while
 * queueing, so the whole batch is waiting before any of it starts.
 */
#include "EngineTestSupport.h"

#include "EngineSettings.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace EngineTests;

namespace {

// A literal IPv4 address, which AddPing accepts, unlike the host name that the first test shows
// being refused.
const QString Target = QStringLiteral("192.0.2.9");

class PingControllerTest : public ::testing::Test
{
protected:
    // Script.Clock is set before the controller exists, because fake threads stamp their Started
    // entries with it. The controller shares the same manual clock.
    PingControllerTest()
    {
        Script.Clock = Clock;
        Controller = std::make_unique<TPingController>(std::make_unique<TFakeTraceFactory>(Script),
                                                       std::make_unique<TFakeEngineFactory>(EngineScript), Clock);
    }
    // Held requests are released before the controller is reset, so no fake thread stays blocked
    // on Hold during teardown.
    ~PingControllerTest() override
    {
        Script.Release();
        Controller.reset();
    }

    // The hops of the started requests, in starting order.
    std::vector<qint32> StartedHops()
    {
        std::vector<qint32> hops;
        for (const auto &s : Script.StartedCopy())
            hops.push_back(s.Hop);
        return hops;
    }
    // True once the kicker thread exists and reports delay as its next wait, which shows it has
    // settled before a test moves the clock.
    bool KickerWaits(qint64 delay)
    {
        return WaitUntil(
            [&] { return Controller->KickerThread() && Controller->KickerThread()->NextDelay() == delay; });
    }

    std::shared_ptr<TManualClock> Clock = std::make_shared<TManualClock>();
    TTraceScript Script;
    TEngineScript EngineScript;
    // Two requesters, so tests can show that one requester's requests and stops leave the other's
    // alone.
    TRequester A;
    TRequester B;
    std::unique_ptr<TPingController> Controller;
};

TEST_F(PingControllerTest, AddPingChecksTheAddressAndClampsTheHop)
{
    EXPECT_THROW(
        {
            try {
                // An empty address is refused with this exact text. The rethrow lets EXPECT_THROW
                // see the exception type after the message has been checked.
                Controller->AddPing(nullptr, A.Handle, QString(), 1, 0, 0, nullptr);
            } catch (const EPacketSendError &e) {
                EXPECT_EQ(e.Message(), "You have to pass an IP address to \"AddPing\"");
                throw;
            }
        },
        EPacketSendError);
    for (const QString &bad : {QStringLiteral("-"), QStringLiteral("host.example"), QStringLiteral("1.2.3.4.5")}) {
        try {
            Controller->AddPing(nullptr, A.Handle, bad, 1, 0, 0, nullptr);
            ADD_FAILURE() << "accepted " << bad.toStdString();
        } catch (const EPacketSendError &e) {
            EXPECT_EQ(e.Message(), bad + " isn't a valid IP address on this system.");
        }
    }
    try {
        Controller->AddTrace(nullptr, A.Handle, Target, QStringLiteral("target"), 0, nullptr);
        ADD_FAILURE() << "AddTrace accepted";
    } catch (const EPacketSendError &e) {
        EXPECT_EQ(e.Message(), "AddTrace only supported for scripted types right now...");
    }
    Pump();
    EXPECT_TRUE(A.Received.empty()) << "refused requests queue nothing";
    EXPECT_EQ(Controller->QueueSize(), 0);

    // After sorting, the started hops show that 50 ran as 35, while 35, 128, 200 and 255 ran
    // unchanged.
    for (const qint32 hop : {50, 35, 128, 255, 200})
        Controller->AddPing(nullptr, A.Handle, Target, hop, 0, 1, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return A.Count(WM_REQUEST_DONE) == 5; }));
    std::vector<qint32> hops = StartedHops(); // on several threads: in any order
    std::sort(hops.begin(), hops.end());
    EXPECT_EQ(hops, (std::vector<qint32>{35, 35, 128, 200, 255}));
    EXPECT_EQ(A.Count(WM_REQUEST_STARTED), 5);
    EXPECT_EQ(A.Count(WM_PING_REPLY), 5);
    // Each thread reports itself idle once its request is done, so the idle count reaches the
    // thread count.
    ASSERT_TRUE(WaitUntil([&] { return Controller->IdleThreadCount() == Controller->TraceThreadCount(); }));
}

TEST_F(PingControllerTest, NegativeStartDelaysPaceInArrivalOrder)
{
    const qint64 t0 = Clock->NowMs();
    // Pausing lets all three requests be queued before the kicker paces any of them.
    Controller->PauseNewRequestServicing();
    for (const qint32 hop : {1, 2, 3})
        Controller->AddPing(nullptr, A.Handle, Target, hop, -40, 7, nullptr);
    Controller->ResumeNewRequestServicing();

    // The first waits 40 ms after the empty queue, each next 40 ms more.
    ASSERT_TRUE(KickerWaits(40));
    EXPECT_EQ(Script.StartedCount(), 0u);
    // At 39 ms nothing has started; the 40th millisecond releases hop 1.
    Clock->Advance(39);
    Pump();
    EXPECT_EQ(Script.StartedCount(), 0u);
    Clock->Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return Script.StartedCount() == 1; }));
    Clock->Advance(40);
    ASSERT_TRUE(WaitUntil([&] { return Script.StartedCount() == 2; }));
    Clock->Advance(40);
    ASSERT_TRUE(WaitUntil([&] { return Script.StartedCount() == 3; }));

    const auto started = Script.StartedCopy();
    EXPECT_EQ(StartedHops(), (std::vector<qint32>{1, 2, 3}));
    // Both the At stamps and t0 come from the same manual clock, so these differences are exact.
    EXPECT_EQ(started[0].At - t0, 40);
    EXPECT_EQ(started[1].At - t0, 80);
    EXPECT_EQ(started[2].At - t0, 120);
    // Once the last of the sample started, the requester hears it.
    ASSERT_TRUE(WaitUntil([&] { return A.Count(WM_SAMPLE_ALL_SENT, 7) == 1; }));
    // With the queue empty, the kicker goes back to a 300000 ms wait.
    ASSERT_TRUE(KickerWaits(300000));
}

TEST_F(PingControllerTest, PositiveDelaysQueueBehindAndSmallerDelaysAhead)
{
    Controller->SetMaxThreadCount(1); // one request at a time, in queue order
    Controller->PauseNewRequestServicing();
    Controller->AddPing(nullptr, A.Handle, Target, 1, 10, 0, nullptr);
    Controller->AddPing(nullptr, A.Handle, Target, 2, -5, 0, nullptr);  // before the positive one
    Controller->AddPing(nullptr, A.Handle, Target, 3, -5, 0, nullptr);  // equal delays keep their order
    Controller->AddNameLookup(nullptr, A.Handle, Target, 4);            // delay 0: before the positive one
    Controller->AddPing(nullptr, A.Handle, Target, 5, -20, 0, nullptr); // first of all
    Controller->ResumeNewRequestServicing();
    // Advancing inside the condition moves the clock 100 ms per poll, which is enough to pass the
    // 10 ms positive delay of hop 1.
    ASSERT_TRUE(WaitUntil([&] {
        Clock->Advance(100);
        return Script.StartedCount() == 5;
    }));
    // The most negative delay goes first, then the two -5 delays in queue order, then the lookup
    // at delay 0, and the positive delay last.
    EXPECT_EQ(StartedHops(), (std::vector<qint32>{5, 2, 3, NAME_LOOKUP_HOP, 1}));
    // The sender's all-sent notice and the trace thread's done notices come
    // from different threads, so either may arrive last.
    ASSERT_TRUE(WaitUntil([&] {
        return A.Count(WM_NAME_LOOKUP_DONE) == 1 && A.Count(WM_REQUEST_DONE) == 5
               && A.Count(WM_SAMPLE_ALL_SENT, 0) >= 1;
    }));
    // Four pings give four replies; the lookup gives WM_NAME_LOOKUP_DONE instead.
    EXPECT_EQ(A.Count(WM_PING_REPLY), 4);
    // Five requests carried sample 0, yet A gets exactly one all-sent notice for it.
    EXPECT_EQ(A.Count(WM_SAMPLE_ALL_SENT, 0), 1);
}

TEST_F(PingControllerTest, OverflowIsToldOncePerRequester)
{
    Controller->SetMaxThreadCount(2);
    // Hold keeps both threads busy, so later requests stay waiting.
    Script.Hold = true;
    Controller->AddPing(nullptr, A.Handle, Target, 1, 0, 0, nullptr);
    Controller->AddPing(nullptr, A.Handle, Target, 2, 0, 0, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Controller->ActiveThreadCount() == 2 && Script.StartedCount() == 2; }));
    for (const qint32 hop : {3, 4, 5})
        Controller->AddPing(nullptr, A.Handle, Target, hop, 0, 0, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Controller->ICMPQueueFull(); }));
    Pump();
    EXPECT_EQ(A.Count(WM_QUEUE_OVERFLOW, 1), 1);
    // The queue size counts active and waiting requests: 2 held plus 3 waiting gives 5.
    EXPECT_EQ(Controller->QueueSize(), 5);
    // The limit of 2 stops the controller from creating a third thread.
    EXPECT_EQ(Script.ThreadsCreated, 2);

    Script.Release();
    ASSERT_TRUE(WaitUntil([&] { return A.Count(WM_REQUEST_DONE) == 5; }));
    // WParam 0 marks the end of the overflow. EXPECT_GE is used because more than one end notice
    // may arrive.
    EXPECT_GE(A.Count(WM_QUEUE_OVERFLOW, 0), 1); // the end of the overflow
    EXPECT_EQ(Script.ThreadsCreated, 2);

    Script.Hold = true;
    for (const qint32 hop : {6, 7, 8, 9})
        Controller->AddPing(nullptr, A.Handle, Target, hop, 0, 1, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Controller->ICMPQueueFull(); }));
    Pump();
    EXPECT_EQ(A.Count(WM_QUEUE_OVERFLOW, 1), 1) << "told only once in the controller's life";
    Controller->AddPing(nullptr, B.Handle, Target, 1, 0, 0, nullptr);
    // B has not been told yet, so its first request during the overflow gets a notice of its own.
    ASSERT_TRUE(WaitUntil([&] { return B.Count(WM_QUEUE_OVERFLOW, 1) == 1; }));
}

TEST_F(PingControllerTest, ADestinationReplyDropsTheHigherHopsOfItsSample)
{
    // Only hop 5 answers as the destination; every other hop answers as an intermediate router.
    Script.Answer = [](const TNewTrace &request, TPingReply &reply) {
        if (request.FCurMaxHops == 5) {
            reply.Kind = rkDestination;
            reply.ReachedAddress = request.FIPAddress;
        }
    };
    Controller->PauseNewRequestServicing();
    Controller->AddPing(nullptr, A.Handle, Target, 5, -1000, 7, nullptr);
    for (qint32 hop = 6; hop <= MAX_HOP_COUNT; ++hop)
        Controller->AddPing(nullptr, A.Handle, Target, hop, -1000, 7, nullptr);
    Controller->AddPing(nullptr, A.Handle, Target, FINAL_DESTINATION_HOP, -1000, 7, nullptr);
    Controller->AddNameLookup(nullptr, A.Handle, QStringLiteral("192.0.2.5"), 5);
    Controller->AddPing(nullptr, A.Handle, Target, 10, -1000, 8, nullptr);
    Controller->AddPing(nullptr, B.Handle, Target, 10, -1000, 7, nullptr);
    Controller->ResumeNewRequestServicing();
    // 35 waiting = the 31 hops 5 to 35 + the final-destination hop + the lookup + sample 8 + B's
    // ping.
    EXPECT_EQ(Controller->WaitingCount(), 35);

    // After 1000 ms the kicker starts hop 5. Its destination answer drops the higher waiting
    // requests of A's sample 7, but not B's sample 7.
    Clock->Advance(1000);
    ASSERT_TRUE(WaitUntil([&] { return A.Count(WM_PING_REPLY) == 1; }));
    Pump();
    EXPECT_EQ(Controller->WaitingCount(), 3); // the lookup, sample 8, the other requester
    // 32 done notices: the answered hop 5 plus 31 dropped requests (hops 6 to 35 and the
    // final-destination hop).
    EXPECT_EQ(A.Count(WM_REQUEST_DONE), 31 + 1);
    EXPECT_EQ(A.Count(WM_SAMPLE_ALL_SENT, 7), 1);
    {
        std::lock_guard lock(Controller->OutstandingPings().Monitor());
        const TOutstandingPingData *data = Controller->OutstandingPings().Element(A.Handle, 7, false);
        ASSERT_NE(data, nullptr);
        // Count 32 queued, Sent 1 (only hop 5 went out), and Received 31, the number of dropped
        // requests.
        EXPECT_EQ(data->Count, 32);
        EXPECT_EQ(data->Sent, 1);
        EXPECT_EQ(data->Received, 31);
        EXPECT_EQ(data->HighestHop, 35);
        EXPECT_TRUE(data->FinalReplyGuaranteed);
    }
    EXPECT_TRUE(Controller->GetFinalReplyGuaranteed(A.Handle, 7));
    // Sample 8 got no destination answer, so its final reply is not guaranteed.
    EXPECT_FALSE(Controller->GetFinalReplyGuaranteed(A.Handle, 8));
}

TEST_F(PingControllerTest, QueueFullCountsActiveAndWaitingRequests)
{
    // 45 is the thread limit of a newly built controller.
    EXPECT_EQ(Controller->MaxThreadCount(), 45);
    TEngineSettings settings;
    settings.SetPacketType(ptICMPStandard);
    Script.Hold = true;
    for (int i = 0; i < 10; ++i)
        Controller->AddPing(nullptr, A.Handle, Target, 1, 0, i, &settings);
    // While held, ten requests occupy ten threads and nothing waits.
    ASSERT_TRUE(WaitUntil([&] { return Controller->ActiveThreadCount() == 10 && Controller->WaitingCount() == 0; }));

    Controller->PauseNewRequestServicing();
    for (int i = 0; i < 70; ++i)
        Controller->AddPing(nullptr, A.Handle, Target, 1, 0, 100 + i, &settings);
    EXPECT_FALSE(Controller->QueueFull(&settings)); // 80 is not above 45 + 35
    Controller->AddPing(nullptr, A.Handle, Target, 1, 0, 200, &settings);
    EXPECT_TRUE(Controller->QueueFull(&settings)); // 81 is
    EXPECT_TRUE(Controller->QueueFull());
    // 81 = 10 active + 71 waiting.
    EXPECT_EQ(Controller->QueueSize(&settings), 81);
    TEngineSettings udp;
    udp.SetPacketType(ptUDP);
    EXPECT_FALSE(Controller->QueueFull(&udp)) << "the UDP engine's queue stands alone";
    EXPECT_EQ(Controller->QueueSize(&udp), 0);
    Controller->ResumeNewRequestServicing();
}

TEST_F(PingControllerTest, StopAllPingsEndsOneRequesterOnly)
{
    Controller->SetMaxThreadCount(1);
    Script.Hold = true;
    // With one thread and Hold set, A's first request is active and the next three wait.
    Controller->AddPing(nullptr, A.Handle, Target, 1, 0, 3, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Controller->ActiveThreadCount() == 1; }));
    Controller->AddPing(nullptr, A.Handle, Target, 2, 0, 3, nullptr);
    Controller->AddPing(nullptr, B.Handle, Target, 1, 0, 3, nullptr);
    Controller->AddPing(nullptr, A.Handle, Target, 3, 0, 3, nullptr);

    // The cancel of A's active request is visible right after the call returns; B's waiting
    // request stays queued.
    Controller->StopAllPings(A.Handle);
    {
        std::lock_guard lock(Script.Lock);
        EXPECT_EQ(Script.Cancelled, 1); // A's active request
    }
    // Three done notices for A: the cancelled one, posted by the fake thread, and A's two waiting
    // requests, ended without starting.
    ASSERT_TRUE(WaitUntil([&] { return A.Count(WM_REQUEST_DONE) == 3; }));
    EXPECT_EQ(A.Count(WM_PING_REPLY), 0) << "a cancelled probe is not answered";
    EXPECT_FALSE(Controller->AcknowledgeReceipt(A.Handle, 3)) << "A's counters are gone";

    // The thread freed by the cancel serves B's request, and only that.
    ASSERT_TRUE(WaitUntil([&] { return Script.StartedCount() == 2; }));
    EXPECT_EQ(Script.StartedCopy()[1].Handle, B.Handle);
    Script.Release();
    ASSERT_TRUE(WaitUntil([&] { return B.Count(WM_PING_REPLY) == 1 && B.Count(WM_REQUEST_DONE) == 1; }));
    EXPECT_TRUE(Controller->AcknowledgeReceipt(B.Handle, 3));
    // Only two requests ever started, so A's removed requests never reached a thread.
    EXPECT_EQ(Script.StartedCount(), 2u);
    EXPECT_EQ(Controller->WaitingCount(), 0);
}

TEST_F(PingControllerTest, LateAcknowledgementsCreateNoElements)
{
    // Acknowledging or asking about an unknown sample creates no element, so capacity stays 0.
    EXPECT_FALSE(Controller->AcknowledgeReceipt(A.Handle, 12));
    EXPECT_FALSE(Controller->GetFinalReplyGuaranteed(A.Handle, 12));
    EXPECT_EQ(Controller->OutstandingPings().ActiveCount(), 0);
    EXPECT_EQ(Controller->OutstandingPings().Capacity(), 0);

    // Sample 12 counts the final-destination hop, which the next lines expect to make its final
    // reply guaranteed; sample 13 counts hop 4.
    Controller->IncrementOutstandingPing(A.Handle, 12, FINAL_DESTINATION_HOP);
    Controller->IncrementOutstandingPing(A.Handle, 13, 4);
    EXPECT_TRUE(Controller->AcknowledgeReceipt(A.Handle, 12));
    EXPECT_TRUE(Controller->GetFinalReplyGuaranteed(A.Handle, 12));
    {
        std::lock_guard lock(Controller->OutstandingPings().Monitor());
        // Element and RetireElementData are called with the Monitor lock held, as every direct
        // element access here is.
        Controller->RetireElementData(Controller->OutstandingPings().Element(A.Handle, 12, false));
    }
    // A reply after the element retired: ignored, nothing grows.
    EXPECT_FALSE(Controller->AcknowledgeReceipt(A.Handle, 12));
    EXPECT_FALSE(Controller->GetFinalReplyGuaranteed(A.Handle, 12));
    EXPECT_EQ(Controller->OutstandingPings().ActiveCount(), 1);
    // The freed slot is reused before the array grows.
    Controller->IncrementOutstandingPing(B.Handle, 1, 1);
    // B's element takes the slot freed by sample 12, so capacity stays at 2 rather than growing.
    EXPECT_EQ(Controller->OutstandingPings().Capacity(), 2);

    // Removes A's remaining sample 13, leaving B's element as the only active one.
    Controller->StopAllPings(A.Handle);
    EXPECT_FALSE(Controller->AcknowledgeReceipt(A.Handle, 13));
    EXPECT_EQ(Controller->OutstandingPings().ActiveCount(), 1);

    // Counting down to what was sent tells the requester.
    Controller->DecrementOutstandingPing(B.Handle, 1, 1);
    ASSERT_TRUE(WaitUntil([&] { return B.Count(WM_SAMPLE_ALL_SENT, 1) == 1; }));
}

TEST_F(PingControllerTest, DestroyJoinsEveryThreadAndEndsWaitingRequests)
{
    Controller->SetMaxThreadCount(3);
    Script.Hold = true; // every probe blocks until cancelled
    // Queued whole before the kicker starts any: a thread taking one while
    // the rest is still being queued would see the queue at its limit and
    // post an overflow end of its own.
    Controller->PauseNewRequestServicing();
    for (int i = 0; i < 5; ++i)
        Controller->AddPing(nullptr, A.Handle, Target, 1, 0, i, nullptr);
    Controller->ResumeNewRequestServicing();
    ASSERT_TRUE(WaitUntil([&] { return Controller->ActiveThreadCount() == 3 && Script.StartedCount() == 3; }));
    bool allSent = false;
    // Destroy has cancelled and joined the three held fake threads by the time it returns, because
    // the counts below are read without waiting.
    Controller->Destroy();
    {
        std::lock_guard lock(Script.Lock);
        EXPECT_EQ(Script.ThreadsCreated, 3);
        EXPECT_EQ(Script.ThreadsExited, 3);
    }
    EXPECT_EQ(Controller->TraceThreadCount(), 0);
    EXPECT_EQ(Controller->KickerThread(), nullptr);
    Pump();
    EXPECT_EQ(A.Count(WM_REQUEST_DONE), 5); // three cancelled, two that waited
    EXPECT_EQ(A.Count(WM_PING_REPLY), 0);
    // Exactly one overflow-end notice reaches A during shutdown.
    EXPECT_EQ(A.Count(WM_QUEUE_OVERFLOW, 0), 1);
    // A destroyed controller refuses new pings.
    EXPECT_THROW(Controller->AddPing(nullptr, A.Handle, Target, 1, 0, 0, nullptr), EPacketSendError);
    Controller->Destroy(); // again: nothing
    EXPECT_FALSE(allSent);
}

TEST_F(PingControllerTest, IdleThreadsRetireOnlyWhenNotActiveAndAreJoined)
{
    Script.Hold = true;
    Controller->AddPing(nullptr, A.Handle, Target, 1, 0, 0, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Controller->ActiveThreadCount() == 1; }));
    TFakeTraceThread *thread = Script.Threads.at(0);
    EXPECT_FALSE(Controller->RetireTraceThread(thread)) << "an active thread stays";
    Script.Release();
    ASSERT_TRUE(WaitUntil([&] { return Controller->IdleThreadCount() == 1; }));

    // Simulates the idle wait running out. The controller accepts the retirement of this idle
    // thread, and its Run loop ends.
    thread->IdleTimeout();
    ASSERT_TRUE(WaitUntil([&] { return Controller->TraceThreadCount() == 0; }));
    EXPECT_EQ(Controller->IdleThreadCount(), 0);
    // The kicker joins the retired thread; the next request needs a new one.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(Script.Lock);
        return Script.ThreadsExited == 1;
    }));
    // After the retirement a new request needs a second thread, so ThreadsCreated reaches 2.
    Controller->AddPing(nullptr, A.Handle, Target, 2, 0, 0, nullptr);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(Script.Lock);
        return Script.ThreadsCreated == 2;
    }));
    ASSERT_TRUE(WaitUntil([&] { return A.Count(WM_REQUEST_DONE) == 2; }));
}

TEST_F(PingControllerTest, SettingsValuesReachTheEngineWithinBounds)
{
    TEngineSettings settings;
    // Out-of-range values: a huge timeout, a huge IPv4 size and a negative IPv6 size.
    settings.SetTimeoutTime(2000000000);
    settings.SetPacketSizeIPv4(1 << 30);
    settings.SetPacketSizeIPv6(-50);
    Controller->AddPing(nullptr, A.Handle, Target, 1, 0, 0, &settings);
    ASSERT_TRUE(WaitUntil([&] { return Script.StartedCount() == 1; }));
    // The trace thread receives the timeout clamped to MaxTimeoutTime.
    EXPECT_EQ(Script.StartedCopy()[0].TimeoutTime, TEngineLimits::MaxTimeoutTime);

    // Unix-style UDP goes through the fake engine, where the packet sizes clamp to MaxPacketSize
    // and MinPacketSize.
    settings.SetPacketType(ptUDP);
    settings.SetUDPPacketStyle(upsUnixStyle);
    Controller->AddPing(nullptr, A.Handle, Target, 2, 0, 0, &settings);
    ASSERT_TRUE(WaitUntil([&] { return EngineScript.SentCount() == 1; }));
    const auto sent = EngineScript.SentCopy()[0];
    EXPECT_EQ(sent.TimeoutTime, static_cast<quint32>(TEngineLimits::MaxTimeoutTime));
    EXPECT_EQ(sent.PacketSizeIPv4, TEngineLimits::MaxPacketSize);
    EXPECT_EQ(sent.PacketSizeIPv6, TEngineLimits::MinPacketSize);

    // A start delay beyond the inter-hop delay's bounds paces no longer than
    // the bound.
    Controller->AddPing(nullptr, B.Handle, Target, 1, -2000000000, 0, nullptr);
    Controller->AddPing(nullptr, B.Handle, Target, 2, -2000000000, 0, nullptr);
    ASSERT_TRUE(WaitUntil([&] {
        // Each poll moves the clock by the largest inter-hop delay, so the two paced requests
        // finish within a few polls.
        Clock->Advance(TEngineLimits::MaxThreadHitDelay);
        return B.Count(WM_REQUEST_DONE) == 2;
    }));

    // The thread limit clamps to MinThreadCount and MaxThreadCount.
    Controller->SetMaxThreadCount(0);
    EXPECT_EQ(Controller->MaxThreadCount(), TEngineLimits::MinThreadCount);
    Controller->SetMaxThreadCount(1 << 30);
    EXPECT_EQ(Controller->MaxThreadCount(), TEngineLimits::MaxThreadCount);
}

// --- The engine path ----------------------------------------------------------

class EnginePathTest : public ::testing::Test
{
protected:
    EnginePathTest()
    {
        // A raw pointer to the factory is kept before ownership moves to the controller, so tests
        // can reach LastUDP and LastTCP.
        auto factory = std::make_unique<TFakeEngineFactory>(EngineScript);
        Engines = factory.get();
        Script.Clock = Clock;
        Controller =
            std::make_unique<TPingController>(std::make_unique<TFakeTraceFactory>(Script), std::move(factory), Clock);
        // These fixture settings route pings to the fake UDP engine.
        Settings.SetPacketType(ptUDP);
        Settings.SetUDPPacketStyle(upsUnixStyle);
    }
    // The controller goes first, while the scripts and the requester it posts to still exist.
    ~EnginePathTest() override { Controller.reset(); }

    // Queues hops 1..last of one sample, all sent at once.
    void Queue(qint32 sample, qint32 last)
    {
        // Waits for exactly last more sends, counted from the current total, so the helper can be
        // called again for another sample.
        const std::size_t before = EngineScript.SentCount();
        for (qint32 hop = 1; hop <= last; ++hop)
            Controller->AddPing(nullptr, A.Handle, Target, hop, 0, sample, &Settings);
        // ASSERT inside a void helper leaves only the helper, so the calling test carries on after
        // a failure here.
        ASSERT_TRUE(WaitUntil([&] { return EngineScript.SentCount() == before + static_cast<std::size_t>(last); }));
    }

    std::shared_ptr<TManualClock> Clock = std::make_shared<TManualClock>();
    TTraceScript Script;
    TEngineScript EngineScript;
    TFakeEngineFactory *Engines = nullptr;
    TRequester A;
    TEngineSettings Settings;
    std::unique_ptr<TPingController> Controller;
};

TEST_F(EnginePathTest, TheUnixUDPStyleAndTCPGoToEnginesTheRestToThreads)
{
    TEngineSettings fixed;
    fixed.SetPacketType(ptUDP);
    fixed.SetUDPPacketStyle(upsFixedTarget);
    Controller->AddPing(nullptr, A.Handle, Target, 1, 0, 0, &fixed); // targeted port: a trace thread
    ASSERT_TRUE(WaitUntil([&] { return Script.StartedCount() == 1; }));
    EXPECT_EQ(Script.StartedCopy()[0].PacketType, ptUDP);
    // The fixed-target style made no UDP engine.
    EXPECT_EQ(Engines->LastUDP, nullptr);

    TEngineSettings tcp;
    tcp.SetPacketType(ptTCP);
    Controller->AddPing(nullptr, A.Handle, Target, 2, 0, 0, &tcp);
    ASSERT_TRUE(WaitUntil([&] { return EngineScript.SentCount() == 1; }));
    EXPECT_NE(Engines->LastTCP, nullptr);
    Controller->AddPing(nullptr, A.Handle, Target, 3, 0, 0, &Settings);
    ASSERT_TRUE(WaitUntil([&] { return EngineScript.SentCount() == 2; }));
    EXPECT_NE(Engines->LastUDP, nullptr);
    EXPECT_EQ(Script.StartedCount(), 1u);
    // Both paths tell the requester that its request started.
    ASSERT_TRUE(WaitUntil([&] { return A.Count(WM_REQUEST_STARTED) == 3; }));
}

TEST_F(EnginePathTest, RepliesTakeTheirKindFromTheStatusAndRoundTripsStayBelowTheMarkers)
{
    // Sample 4, hops 1 to 5, all in service at once.
    Queue(4, 5);
    TFakeEngine *engine = Engines->LastUDP;
    // Answer fields, in order: sample, TTL, status, source address and elapsed milliseconds.
    engine->Answer({4, 1, 11, QStringLiteral("198.51.100.1"), 12.5});
    engine->Answer({4, 2, 11, QStringLiteral("198.51.100.2"), 40000.0}); // beyond 16 bits' positive range
    engine->Answer({4, 3, 3, QStringLiteral("198.51.100.3"), 7});        // unreachable from a router
    engine->Answer({4, 4, 0, QStringLiteral("198.51.100.4"), 7});        // an echo reply, not from the target
    ASSERT_TRUE(WaitUntil([&] { return A.Count(WM_PING_REPLY) == 4; }));
    // Hop 5 has no answer; moving the clock by the largest timeout makes it a lost reply.
    Clock->Advance(TEngineLimits::MaxTimeoutTime); // hop 5 times out
    ASSERT_TRUE(WaitUntil([&] { return A.Count(WM_PING_REPLY) == 5; }));

    struct TExpect
    {
        int Hop;
        int Kind;
        TSample RoundTrip;
        QString From;
    };
    // Status 11 gives rkTTLExpired; statuses 3 and 0 from addresses other than the target give
    // rkOtherReply. 40000 ms clamps to 32767 and 12.5 rounds to 12. The lost hop has no address.
    const std::vector<TExpect> expected = {
        {1, rkTTLExpired, 12, QStringLiteral("198.51.100.1")},
        {2, rkTTLExpired, 32767, QStringLiteral("198.51.100.2")},
        {3, rkOtherReply, 7, QStringLiteral("198.51.100.3")},
        {4, rkOtherReply, 7, QStringLiteral("198.51.100.4")},
        {5, rkNoReply, SAMPLE_LOST, QString()},
    };
    const auto replies = A.Replies();
    ASSERT_EQ(replies.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(replies[i]->Hop, expected[i].Hop);
        EXPECT_EQ(replies[i]->Kind, expected[i].Kind) << "hop " << expected[i].Hop;
        EXPECT_EQ(replies[i]->RoundTrip, expected[i].RoundTrip) << "hop " << expected[i].Hop;
        EXPECT_EQ(replies[i]->ReachedAddress, expected[i].From);
        EXPECT_EQ(replies[i]->SampleNum, 4);
        EXPECT_EQ(replies[i]->TargetAddress, Target);
    }
    EXPECT_EQ(A.Count(WM_REQUEST_DONE), 5);
}

TEST_F(EnginePathTest, TheTargetsAnswerDropsItsSamplesWaitingHigherHops)
{
    // Hop 1 is sent; the rest wait behind its 1000 ms pacing.
    Controller->PauseNewRequestServicing();
    for (qint32 hop = 1; hop <= 4; ++hop)
        Controller->AddPing(nullptr, A.Handle, Target, hop, 1000, 9, &Settings);
    Controller->AddPing(nullptr, A.Handle, Target, FINAL_DESTINATION_HOP, 1000, 9, &Settings);
    Controller->AddPing(nullptr, A.Handle, Target, 3, 1000, 10, &Settings);
    Controller->ResumeNewRequestServicing();
    ASSERT_TRUE(WaitUntil([&] { return EngineScript.SentCount() == 1; }));
    // The queue size counts the sent hop 1 and the five requests waiting behind it.
    EXPECT_EQ(Controller->QueueSize(&Settings), 6);
    Pump();
    EXPECT_EQ(A.Count(WM_SAMPLE_ALL_SENT), 0) << "the pause held hop 1 until the sample was queued";

    // Status 0 from the target itself makes the reply rkDestination.
    Engines->LastUDP->Answer({9, 1, 0, Target, 2}); // the target answers at hop 1
    ASSERT_TRUE(WaitUntil([&] { return A.Count(WM_PING_REPLY) == 1; }));
    EXPECT_EQ(A.Replies()[0]->Kind, rkDestination);
    // Five done notices: hop 1 and sample 9's four waiting requests (hops 2 to 4 and the
    // final-destination hop), which are dropped.
    EXPECT_EQ(A.Count(WM_REQUEST_DONE), 4 + 1);
    EXPECT_EQ(A.Count(WM_SAMPLE_ALL_SENT, 9), 1);
    EXPECT_EQ(Engines->LastUDP->WaitingCount(), 1); // sample 10 stays
}

TEST_F(EnginePathTest, ProbesBeyondTheTargetAreDroppedBeforeTheyLeave)
{
    // As the traceroute command queues them: sample by sample, hop by hop,
    // each paced 2 ms by its negative start delay. The pause holds hop 1
    // until its sample is queued.
    Controller->PauseNewRequestServicing();
    for (qint32 sample : {0, 1}) {
        for (qint32 hop = 1; hop <= 6; ++hop)
            Controller->AddPing(nullptr, A.Handle, Target, hop, -2, sample, &Settings);
    }
    Controller->ResumeNewRequestServicing();
    ASSERT_TRUE(WaitUntil([&] { return EngineScript.SentCount() == 1; }));
    // Each 2 ms advance sends one more probe of sample 0, so hops 2 and 3 follow hop 1.
    for (std::size_t sent = 2; sent <= 3; ++sent) {
        Clock->Advance(2);
        ASSERT_TRUE(WaitUntil([&] { return EngineScript.SentCount() == sent; }));
    }
    Engines->LastUDP->Answer({0, 3, 3, Target, 1}); // port unreachable from the target at hop 3
    ASSERT_TRUE(WaitUntil([&] { return A.Count(WM_PING_REPLY) == 1; }));
    EXPECT_EQ(A.Replies()[0]->Kind, rkDestination);
    EXPECT_EQ(A.Count(WM_REQUEST_DONE), 3 + 1); // hops 4 to 6 never sent, and hop 3
    EXPECT_EQ(A.Count(WM_SAMPLE_ALL_SENT, 0), 1);
    EXPECT_EQ(Engines->LastUDP->WaitingCount(), 6); // sample 1 waits whole
    {
        std::lock_guard lock(Controller->OutstandingPings().Monitor());
        const TOutstandingPingData *data = Controller->OutstandingPings().Element(A.Handle, 0, false);
        ASSERT_NE(data, nullptr);
        // Count 6 queued; Received 3 equals the three dropped hops 4 to 6.
        EXPECT_EQ(data->Count, 6);
        EXPECT_EQ(data->Received, 3);
    }

    // Sample 1 then goes out whole, one probe per 2 ms advance.
    for (std::size_t sent = 4; sent <= 9; ++sent) {
        Clock->Advance(2);
        ASSERT_TRUE(WaitUntil([&] { return EngineScript.SentCount() == sent; }));
    }
    std::vector<std::pair<qint32, qint32>> sent;
    for (const auto &s : EngineScript.SentCopy())
        sent.emplace_back(s.Sample, s.TTL);
    const std::vector<std::pair<qint32, qint32>> expected = {{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2},
                                                             {1, 3}, {1, 4}, {1, 5}, {1, 6}};
    // Hops 4 to 6 of sample 0 are missing from the sends.
    EXPECT_EQ(sent, expected);
    EXPECT_TRUE(Controller->SendQueueEmpty());
}

TEST_F(EnginePathTest, EngineErrorsAreLostRepliesAndOneWithoutRequestStoresNoSample)
{
    TSinkRecorder sink;
    {
        std::lock_guard lock(EngineScript.Lock);
        // Set before the ping, so the fake's BuildPacket throws for this request.
        EngineScript.FailNextSend = true;
    }
    Controller->AddPing(nullptr, A.Handle, Target, 6, 0, 21, &Settings);
    ASSERT_TRUE(WaitUntil([&] { return A.Count(WM_PING_REPLY) == 1 && A.Count(WM_REQUEST_DONE) == 1; }));
    const auto failed = A.Replies()[0];
    EXPECT_EQ(failed->Hop, 6);
    EXPECT_EQ(failed->SampleNum, 21);
    EXPECT_EQ(failed->RoundTrip, SAMPLE_LOST);
    EXPECT_EQ(failed->Kind, rkNoReply);
    // The failed reply gives the target as the reached address.
    EXPECT_EQ(failed->ReachedAddress, Target);
    EXPECT_EQ(failed->Message, "send failed");
    EXPECT_TRUE(sink.Taken().isEmpty()) << "a request's failure is its reply";

    // A receive failure belongs to no request: A gets a reply with sample -1 and hop 0, and the
    // message also goes to the error sink.
    Engines->LastUDP->FailNextReceive();
    ASSERT_TRUE(WaitUntil([&] { return A.Count(WM_PING_REPLY) == 2; }));
    Pump();
    const auto orphan = A.Replies()[1];
    EXPECT_EQ(orphan->Kind, rkNoReply);
    EXPECT_EQ(orphan->RoundTrip, SAMPLE_LOST) << "never a fast success";
    EXPECT_EQ(orphan->SampleNum, -1) << "outside every data set";
    EXPECT_EQ(orphan->Hop, 0);
    EXPECT_EQ(orphan->Message, "receive socket failed");
    EXPECT_EQ(A.Count(WM_REQUEST_DONE), 1) << "no request ended";
    EXPECT_EQ(sink.Taken(), QStringList{QStringLiteral("receive socket failed")});
    // Sample -1 never got an element.
    EXPECT_FALSE(Controller->AcknowledgeReceipt(A.Handle, -1));
}

TEST_F(EnginePathTest, AllPacketsSentIsRaisedWhenEveryQueueEmpties)
{
    struct TListener : TComponent
    {
        ~TListener() override { SendFreeNotices(); }
        void AllSent(TObject *sender) { Senders.push_back(sender); }
        std::vector<TObject *> Senders;
    } listener;
    // Subscribes a member function; the test removes it again before listener goes out of scope.
    Controller->OnAllPacketsSent()->Add(&listener, &TListener::AllSent);
    Queue(1, 1);
    ASSERT_TRUE(WaitUntil([&] { return !listener.Senders.empty(); }));
    // The event's sender is the controller itself.
    EXPECT_EQ(listener.Senders[0], Controller.get());
    EXPECT_TRUE(Controller->SendQueueEmpty());
    Controller->OnAllPacketsSent()->Delete(&listener, &TListener::AllSent);
}

} // namespace
