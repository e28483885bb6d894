/*
 * Drives a fake ping engine with a hand-moved clock and a script object that records sends, to
 * check how the engine orders, paces, answers, drops and recycles requests. Each test builds
 * requests through the fixture's Request helper and queues them. It then moves the clock by hand
 * and polls with WaitUntil until the send count or the recorded events reach the expected value.
 * Pausing sending before queuing lets all requests be placed before any is taken, so only their
 * placement decides the order.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace EngineTests;

namespace {

class PingEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Copies the request's fields into Completed while the event runs, so later assertions
        // read plain values and not the request object.
        Engine.OnRequestComplete = [this](TPingEngineAbstract *, TRequest &request) {
            Completed.push_back(
                {request.SampleNum, request.TTL, request.Status, request.ReachedIPAddress, request.DroppedHigherHops});
        };
        // A send error may come without a request; its sample is then recorded as -1.
        Engine.OnSendError = [this](TPingEngineAbstract *, TRequest *request, std::exception_ptr error) {
            Errors.push_back({request ? request->SampleNum : -1, ExceptionMessage(error)});
        };
        // Receive failures record -1 in the same way, as the failure test expects when no request
        // is involved.
        Engine.OnReceiveError = [this](TPingEngineAbstract *, TRequest *request, std::exception_ptr error) {
            Errors.push_back({request ? request->SampleNum : -1, ExceptionMessage(error)});
        };
    }

    // Every request goes to the same target with TTL 1. The tests show that a positive inQueueTime
    // delays the next send by that many ms, zero lets it follow at once, and a negative value
    // paces by its magnitude. The default timeout of 9999 keeps time-outs out of tests that move
    // the clock by less.
    std::unique_ptr<TRequest> Request(qint32 sample, qint32 inQueueTime, quint32 timeout = 9999)
    {
        std::unique_ptr<TRequest> request = Engine.NewRequest();
        request->Target = QStringLiteral("192.0.2.1");
        request->SampleNum = sample;
        request->TTL = 1;
        request->InQueueTime = inQueueTime;
        request->TimeoutTime = timeout;
        // Notifications go to the fixture's Requester, which lets the first test count
        // WM_SAMPLE_ALL_SENT messages.
        request->NotifyHandle = Requester.Handle;
        return request;
    }

    struct TCompleted
    {
        qint32 Sample;
        qint32 TTL;
        qint32 Status;
        QString From;
        // Holds DroppedHigherHops, the number of higher hops of the same sample taken out unsent.
        qint32 Dropped;
    };
    struct TError
    {
        qint32 Sample;
        QString Message;
    };

    // Clock and Script are declared before Engine because members are built in declaration order
    // and Engine's initializer uses both.
    std::shared_ptr<TManualClock> Clock = std::make_shared<TManualClock>();
    TEngineScript Script;
    TRequester Requester;
    TFakeEngine Engine{Clock, Script};
    std::vector<TCompleted> Completed;
    std::vector<TError> Errors;
};

TEST_F(PingEngineTest, ImmediateRequestsOvertakePacedOnesAndPacingFollowsInQueueTime)
{
    const qint64 t0 = Clock->NowMs();
    Engine.AddRequest(Request(1, 40)); // sent at once; the next send waits 40 ms
    ASSERT_TRUE(WaitUntil([&] { return Script.SentCount() == 1; }));
    Engine.AddRequest(Request(2, 40));
    Engine.AddRequest(Request(3, 40));
    Engine.AddRequest(Request(4, 0)); // ahead of both paced requests
    EXPECT_FALSE(Engine.SendQueueEmpty());
    EXPECT_EQ(Engine.WaitingCount(), 3);

    // The clock is moved in two steps, to 39 and then to 40 ms; request 1's 40 ms pause ends at 40
    // ms.
    Clock->Advance(39);
    Clock->Advance(1);
    // At 40 ms sample 4 is sent, and its zero delay lets sample 2 go at once. Sample 2's own 40 ms
    // then holds sample 3 until 80 ms.
    ASSERT_TRUE(WaitUntil([&] { return Script.SentCount() == 3; })); // 4 without a pause, then 2
    Clock->Advance(40);
    ASSERT_TRUE(WaitUntil([&] { return Script.SentCount() == 4; }));

    const auto sent = Script.SentCopy();
    std::vector<qint32> order;
    std::vector<qint64> at;
    for (const auto &s : sent) {
        order.push_back(s.Sample);
        at.push_back(s.At - t0);
    }
    EXPECT_EQ(order, (std::vector<qint32>{1, 4, 2, 3}));
    EXPECT_EQ(at, (std::vector<qint64>{0, 40, 40, 80}));
    ASSERT_TRUE(WaitUntil([&] { return Engine.SendQueueEmpty(); }));
    // All four are still being serviced, because none was answered and none reached its 9999 ms
    // timeout.
    EXPECT_EQ(Engine.ServicingCount(), 4);
    // Each request was the last waiting one of its sample when taken.
    ASSERT_TRUE(WaitUntil([&] { return Requester.Count(WM_SAMPLE_ALL_SENT) == 4; }));
}

TEST_F(PingEngineTest, StartDelaysPlaceAndPaceAsOnTheTraceThreads)
{
    // Queued in one go, so that only the placement decides the order.
    Engine.PauseSending();
    // Placement rule: zero goes ahead of positive delays, negative goes ahead of zero, and equal
    // delays keep their arrival order, which gives 3, 5, 2, 1, 4.
    Engine.AddRequest(Request(1, 25));
    Engine.AddRequest(Request(2, 0));  // ahead of the positive delay
    Engine.AddRequest(Request(3, -2)); // ahead of zero
    Engine.AddRequest(Request(4, 25)); // behind the first positive one
    Engine.AddRequest(Request(5, -2)); // behind the equal delay, ahead of zero
    const qint64 t0 = Clock->NowMs();
    Engine.ResumeSending();

    // -2 paces by its size: the second request waits 2 ms, not forever.
    ASSERT_TRUE(WaitUntil([&] { return Script.SentCount() == 1; }));
    // Trace: sample 3 is sent at 0 ms and paces 2 ms, so nothing more may go at 1 ms.
    Clock->Advance(1);
    Pump();
    EXPECT_EQ(Script.SentCount(), 1u);
    Clock->Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return Script.SentCount() == 2; }));
    // Sample 5 was sent at 2 ms and paces 2 ms; at 4 ms sample 2 goes, and sample 1 follows at
    // once, pacing 25 ms so that sample 4 goes at 29 ms.
    Clock->Advance(2); // then sample 2, whose zero delay lets sample 1 follow at once
    ASSERT_TRUE(WaitUntil([&] { return Script.SentCount() == 4; }));
    Clock->Advance(24);
    Pump();
    EXPECT_EQ(Script.SentCount(), 4u);
    Clock->Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return Script.SentCount() == 5; }));

    std::vector<qint32> order;
    std::vector<qint64> at;
    for (const auto &s : Script.SentCopy()) {
        order.push_back(s.Sample);
        at.push_back(s.At - t0);
    }
    EXPECT_EQ(order, (std::vector<qint32>{3, 5, 2, 1, 4}));
    EXPECT_EQ(at, (std::vector<qint64>{0, 2, 4, 4, 29}));
}

TEST_F(PingEngineTest, PacingIsBoundedLikeTheInterHopDelay)
{
    // Far beyond the setting's bound either way: the pause is the bound.
    for (const qint32 delay : {-(TEngineLimits::MaxThreadHitDelay + 5000), TEngineLimits::MaxThreadHitDelay + 5000}) {
        const std::size_t before = Script.SentCount();
        const qint64 t0 = Clock->NowMs();
        Engine.AddRequest(Request(1, delay));
        Engine.AddRequest(Request(2, delay));
        ASSERT_TRUE(WaitUntil([&] { return Script.SentCount() == before + 1; })) << delay;
        // One ms short of the bound the second request must still wait.
        Clock->Advance(TEngineLimits::MaxThreadHitDelay - 1);
        Pump();
        EXPECT_EQ(Script.SentCount(), before + 1) << delay;
        Clock->Advance(1);
        ASSERT_TRUE(WaitUntil([&] { return Script.SentCount() == before + 2; })) << delay;
        EXPECT_EQ(Script.SentCopy().back().At - t0, TEngineLimits::MaxThreadHitDelay) << delay;
        // Lets the second request's pause run out, so the next loop iteration starts with no pause
        // pending.
        Clock->Advance(TEngineLimits::MaxThreadHitDelay); // let the second one's pause pass
    }
}

TEST_F(PingEngineTest, AnsweredAndTimedOutRequestsAreHandedBackAlike)
{
    // Both requests time out after 100 ms; sample 1 is answered before that, and sample 2 is left
    // to time out.
    Engine.AddRequest(Request(1, 0, 100));
    Engine.AddRequest(Request(2, 0, 100));
    ASSERT_TRUE(WaitUntil([&] { return Script.SentCount() == 2; }));
    Engine.Answer({1, 1, 11, QStringLiteral("198.51.100.1"), 3.5});
    ASSERT_TRUE(WaitUntil([&] { return Completed.size() == 1; }));
    EXPECT_EQ(Completed[0].Status, 11);
    EXPECT_EQ(Completed[0].From, "198.51.100.1");

    // At 99 ms sample 2 has not timed out yet; it times out at exactly 100 ms.
    Clock->Advance(99);
    Pump();
    EXPECT_EQ(Completed.size(), 1u);
    Clock->Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return Completed.size() == 2; }));
    EXPECT_EQ(Completed[1].Sample, 2);
    EXPECT_EQ(Completed[1].Status, STATUS_TIMED_OUT);
    EXPECT_EQ(Engine.ServicingCount(), 0);
    // Script's fields are read under its lock.
    std::lock_guard lock(Script.Lock);
    EXPECT_EQ(Script.Finished, 1); // the time-out, not the answer
}

TEST_F(PingEngineTest, ATargetsAnswerTakesTheHigherHopsOfItsSampleOutUnsent)
{
    const auto probe = [&](qint32 sample, qint32 hop, THandle requester) {
        // The delay of -1000 makes every send after the first wait 1 s, which keeps the unsent
        // requests in the queue while answers arrive.
        std::unique_ptr<TRequest> request = Request(sample, -1000);
        request->TTL = hop;
        request->NotifyHandle = requester;
        return request;
    };
    TRequester other;
    Engine.PauseSending();
    for (qint32 hop = 2; hop <= 5; ++hop)
        Engine.AddRequest(probe(1, hop, Requester.Handle));
    Engine.AddRequest(probe(1, FINAL_DESTINATION_HOP, Requester.Handle));
    Engine.AddRequest(probe(1, 1, Requester.Handle)); // lower: stays
    Engine.AddRequest(probe(2, 5, Requester.Handle)); // another sample: stays
    Engine.AddRequest(probe(1, 5, other.Handle));     // another requester: stays
    Engine.ResumeSending();
    ASSERT_TRUE(WaitUntil([&] { return Script.SentCount() == 1; })); // hop 2
    Clock->Advance(1000);
    ASSERT_TRUE(WaitUntil([&] { return Script.SentCount() == 2; })); // hop 3; the rest wait 1 s

    struct TCase
    {
        const char *What;
        TEngineScript::TAnswer Answer;
        int Waiting; // after the answer, the clock unmoved
        qint32 Dropped;
    };
    // Worked count: 8 requests are queued, 2 are sent, and 6 wait. The router's answer drops none,
    // leaving 6. The target's answer to hop 3 drops sample 1's hops 4, 5 and FINAL_DESTINATION_HOP
    // for this requester, leaving 3.
    const TCase cases[] = {
        {"a router's time exceeded", {1, 2, 11, QStringLiteral("198.51.100.7"), 1}, 6, 0},
        {"the target's port unreachable", {1, 3, 3, QStringLiteral("192.0.2.1"), 1}, 3, 3},
    };
    for (const TCase &c : cases) {
        const std::size_t done = Completed.size();
        Engine.Answer(c.Answer);
        ASSERT_TRUE(WaitUntil([&] { return Completed.size() == done + 1; })) << c.What;
        EXPECT_EQ(Engine.WaitingCount(), c.Waiting) << c.What;
        EXPECT_EQ(Completed.back().Dropped, c.Dropped) << c.What;
    }
    for (std::size_t count = 3; count <= 5; ++count) {
        Clock->Advance(1000);
        ASSERT_TRUE(WaitUntil([&] { return Script.SentCount() == count; }));
    }
    std::vector<std::pair<qint32, qint32>> sent;
    for (const auto &s : Script.SentCopy())
        sent.emplace_back(s.Sample, s.TTL);
    // The 3 requests that stayed go out in arrival order after the two sent first.
    EXPECT_EQ(sent, (std::vector<std::pair<qint32, qint32>>{{1, 2}, {1, 3}, {1, 1}, {2, 5}, {1, 5}}));
}

TEST_F(PingEngineTest, ARoutersUnreachableReportTakesTheHigherHopsOutUnsent)
{
    Engine.PauseSending();
    for (qint32 hop = 2; hop <= 5; ++hop) {
        std::unique_ptr<TRequest> request = Request(1, -1000);
        request->TTL = hop;
        Engine.AddRequest(std::move(request));
    }
    std::unique_ptr<TRequest> lower = Request(1, -1000);
    lower->TTL = 1;
    Engine.AddRequest(std::move(lower));
    Engine.ResumeSending();
    ASSERT_TRUE(WaitUntil([&] { return Script.SentCount() == 1; })); // hop 2; the rest wait 1 s
    // The answer comes from a router, not the target, with status 3, and it still drops hops 3 to
    // 5 of sample 1.
    Engine.Answer({1, 2, 3, QStringLiteral("198.51.100.7"), 1});
    ASSERT_TRUE(WaitUntil([&] { return Completed.size() == 1; }));
    EXPECT_EQ(Completed.back().Dropped, 3); // hops 3 to 5
    EXPECT_EQ(Engine.WaitingCount(), 1);    // hop 1
}

TEST_F(PingEngineTest, FailuresBecomeErrorEventsAndTheThreadGoesOn)
{
    {
        std::lock_guard lock(Script.Lock);
        // The script is shared with the engine thread, so the flag is set under its lock.
        Script.FailNextSend = true;
    }
    const qint64 freedBefore = TRequest::FreedCount();
    Engine.AddRequest(Request(5, 0));
    ASSERT_TRUE(WaitUntil([&] { return Errors.size() == 1; }));
    EXPECT_EQ(Errors[0].Sample, 5);
    EXPECT_EQ(Errors[0].Message, "send failed");
    // The failed request is freed once, after its error event ran.
    EXPECT_EQ(TRequest::FreedCount(), freedBefore + 1); // recycled after the event
    EXPECT_EQ(Engine.ServicingCount(), 0);

    Engine.FailNextReceive();
    ASSERT_TRUE(WaitUntil([&] { return Errors.size() == 2; }));
    EXPECT_EQ(Errors[1].Sample, -1); // no request
    EXPECT_EQ(Errors[1].Message, "receive socket failed");

    // A later request is still sent, so neither failure stopped the engine's thread.
    Engine.AddRequest(Request(6, 0));
    ASSERT_TRUE(WaitUntil([&] { return Script.SentCount() == 1; }));
    std::lock_guard lock(Script.Lock);
    EXPECT_EQ(Script.Finished, 1);
}

TEST_F(PingEngineTest, DestroyRecyclesEverythingLeft)
{
    const qint64 freedBefore = TRequest::FreedCount();
    // Request 1 is sent and stays in service; requests 2 and 3 wait behind its 1000 ms pause.
    Engine.AddRequest(Request(1, 1000)); // sent; the rest waits for the pacing
    ASSERT_TRUE(WaitUntil([&] { return Script.SentCount() == 1; }));
    Engine.AddRequest(Request(2, 1000));
    Engine.AddRequest(Request(3, 1000));
    std::vector<std::unique_ptr<TRequest>> taken =
        Engine.TakeWaitingRequests([](const TRequest &r) { return r.SampleNum == 3; });
    ASSERT_EQ(taken.size(), 1u);
    Engine.RecycleRequest(std::move(taken[0]));
    Engine.Destroy();
    // Freed are sample 3, recycled by the caller, plus samples 1 and 2, recycled by Destroy.
    EXPECT_EQ(TRequest::FreedCount(), freedBefore + 3);
    EXPECT_TRUE(Engine.SendQueueEmpty());
    Engine.AddRequest(Request(4, 0)); // after Destroy: recycled, not sent
    EXPECT_EQ(TRequest::FreedCount(), freedBefore + 4);
}

} // namespace
