/*
 * Runs a real TPingController with no sockets and no name service. The two fake factories hand it
 * trace threads and engines that record into shared script structs (TTraceScript, TEngineScript),
 * each under its own mutex, while TRequester endpoints collect what is posted back. A fake trace
 * thread records each request it takes, may block while Script.Hold is set, then posts a lookup or
 * a reply followed by a done notice, and reports itself idle to the controller. A fake engine's
 * packet thread records sends and completes a request only when a test queues a matching answer.
 * Tests drive the clock by hand and deliver posted messages through Pump or WaitUntil.
 */
#pragma once

// Fixtures of the engine tests: a requester that records what is posted to
// it, a trace thread that serves requests by a script (optionally holding
// them until released), and an engine whose packet thread sends nowhere and
// answers what the test tells it to.

#include "EngineClock.h"
#include "EngineTypes.h"
#include "ErrorSink.h"
#include "MessageEndpoints.h"
#include "PingController.h"
#include "PingEngine.h"

#include <QCoreApplication>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace EngineTests {

// Flushes Qt's posted-event queue for the calling thread, so notifications posted to requesters
// are delivered before a test counts them.
inline void Pump()
{
    QCoreApplication::sendPostedEvents();
}

// Delivers posted messages until `done` holds; false after 10 s.
inline bool WaitUntil(const std::function<bool()> &done)
{
    // The deadline uses the real steady clock, not a test's manual clock, so a condition that
    // never holds fails after 10 s of wall time even while the manual clock stands still.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Pumping before each check lets the condition see messages that arrived since the last
        // pass; some conditions also advance the manual clock, so each poll can move time forward.
        Pump();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // The 1 ms sleep keeps the poll from spinning while the fake threads work.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One message as a requester received it.
struct TReceived
{
    quint32 Msg = 0;
    quintptr WParam = 0;
    // Reply is set only for WM_PING_REPLY and Lookup only for WM_NAME_LOOKUP_DONE; every other
    // message number leaves both null.
    std::shared_ptr<TPingReply> Reply;
    std::shared_ptr<TNameLookup> Lookup;
};

// A message endpoint that keeps what it receives.
class TRequester
{
public:
    TRequester()
    {
        // Every message is recorded, including those with no record attached, so Count also sees
        // started, done, overflow and all-sent notices. The lambda captures this, so the endpoint
        // must not outlive the requester.
        Handle = MessageEndpoints::Allocate([this](TMessage &m) {
            TReceived r;
            r.Msg = m.Msg;
            r.WParam = m.WParam;
            // A record that does not fit its number fails here, loudly.
            if (m.Msg == WM_PING_REPLY)
                r.Reply = TakeNotificationRecord<TPingReply>(m);
            else if (m.Msg == WM_NAME_LOOKUP_DONE)
                r.Lookup = TakeNotificationRecord<TNameLookup>(m);
            Received.push_back(std::move(r));
        });
    }
    // The handle is released with the requester because the endpoint's callback refers to this
    // object.
    ~TRequester() { MessageEndpoints::Release(Handle); }

    int Count(quint32 msg) const
    {
        int n = 0;
        for (const TReceived &r : Received)
            n += r.Msg == msg ? 1 : 0;
        return n;
    }
    // Matches on both number and WParam; the tests use WParam to pick out a sample number on
    // WM_SAMPLE_ALL_SENT, or 1 (overflow began) versus 0 (overflow ended) on WM_QUEUE_OVERFLOW.
    int Count(quint32 msg, quintptr wParam) const
    {
        int n = 0;
        for (const TReceived &r : Received)
            n += r.Msg == msg && r.WParam == wParam ? 1 : 0;
        return n;
    }
    // Replies come back in arrival order, and tests index into them by position.
    std::vector<std::shared_ptr<TPingReply>> Replies() const
    {
        std::vector<std::shared_ptr<TPingReply>> replies;
        for (const TReceived &r : Received) {
            if (r.Reply)
                replies.push_back(r.Reply);
        }
        return replies;
    }

    THandle Handle = 0;
    std::vector<TReceived> Received;
};

// Collects what the error sink receives while it lives.
class TSinkRecorder
{
public:
    TSinkRecorder()
    {
        // SetErrorSink returns the sink it replaces, and the destructor puts that one back, so the
        // global sink is restored after the test. Messages is locked because the sink may be
        // called from an engine's packet thread rather than the test thread.
        FPrevious = SetErrorSink([this](const QString &message) {
            std::lock_guard lock(Lock);
            Messages << message;
        });
    }
    ~TSinkRecorder() { SetErrorSink(std::move(FPrevious)); }
    // Returns a copy taken under the lock, so the caller compares it without racing further sink
    // calls.
    QStringList Taken()
    {
        std::lock_guard lock(Lock);
        return Messages;
    }

private:
    std::mutex Lock;
    QStringList Messages;
    TErrorSink FPrevious;
};

// --- Trace threads ---------------------------------------------------------

// What the fake trace threads did, and how they answer.
struct TTraceScript
{
    // A snapshot of one request's fields at the moment a fake thread took it. At comes from the
    // script's clock.
    struct TStarted
    {
        QString Address;
        qint32 Hop = 0;
        qint32 Sample = 0;
        bool NeedName = false;
        THandle Handle = 0;
        qint32 TimeoutTime = 0;
        qint64 At = 0;
        TPacketType PacketType = ptDefault;
    };

    // Must be set before any fake thread takes a request, because Run dereferences it to stamp At.
    std::shared_ptr<TEngineClock> Clock;
    // Guards Started, Hold, the three counters and Threads. Changed is notified when a request is
    // recorded, on Release and Cancel, and on Terminate.
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<TStarted> Started;
    // Requests wait until Release() while set.
    bool Hold = false;
    int ThreadsCreated = 0;
    int ThreadsExited = 0;
    int Cancelled = 0;
    // Holds every fake thread created, in creation order. Entries are never removed, so a pointer
    // may outlive its thread.
    std::vector<class TFakeTraceThread *> Threads;
    // Fills the reply of a probe; by default an intermediate hop answering in 1 ms.
    std::function<void(const TNewTrace &, TPingReply &)> Answer;

    // Clears Hold under the lock, then wakes every fake thread blocked after recording its
    // request, so all of them continue together.
    void Release()
    {
        {
            std::lock_guard lock(Lock);
            Hold = false;
        }
        Changed.notify_all();
    }
    std::size_t StartedCount()
    {
        std::lock_guard lock(Lock);
        return Started.size();
    }
    std::vector<TStarted> StartedCopy()
    {
        std::lock_guard lock(Lock);
        return Started;
    }
};

// A fake trace thread: its worker std::thread starts in the constructor body, after all members
// are initialised and after the script has counted and listed the thread.
class TFakeTraceThread : public TTraceThreadBase
{
public:
    TFakeTraceThread(TPingController &controller, TTraceScript &script) : Controller(controller), Script(script)
    {
        {
            std::lock_guard lock(Script.Lock);
            ++Script.ThreadsCreated;
            Script.Threads.push_back(this);
        }
        FThread = std::thread([this] { Run(); });
    }
    // Terminate wakes Run from either of its waits. Joining here means the worker stops using
    // Controller and Script before the object goes away.
    ~TFakeTraceThread() override
    {
        Terminate();
        if (FThread.joinable())
            FThread.join();
    }

    // Hands one request to Run under M. The notify handle is stored separately, so NotifyHandle
    // keeps answering after Run has moved the request out of FRequest, until the request is done.
    void DoTrace(std::unique_ptr<TNewTrace> request) override
    {
        {
            std::lock_guard lock(M);
            FHandle = request->FNotifyHandle;
            FRequest = std::move(request);
        }
        CV.notify_all();
    }
    // Only flags the request in progress. Run checks the flag after its hold wait, so a cancelled
    // request posts no reply or lookup but still posts WM_REQUEST_DONE. Script.Cancelled counts
    // the calls.
    void Cancel() override
    {
        FCancelled.store(true);
        {
            std::lock_guard lock(Script.Lock);
            ++Script.Cancelled;
        }
        Script.Changed.notify_all();
    }
    THandle NotifyHandle() const override
    {
        std::lock_guard lock(M);
        return FHandle;
    }
    // The empty lock scopes ensure that a waiter which has checked its predicate but not yet
    // blocked sees the new flags before notify runs, so neither condition variable loses the
    // wakeup. FCancelled also releases a thread blocked on Hold.
    void Terminate() override
    {
        FTerminated.store(true);
        FCancelled.store(true);
        {
            std::lock_guard lock(M);
        }
        CV.notify_all();
        {
            std::lock_guard lock(Script.Lock);
        }
        Script.Changed.notify_all();
    }
    // Makes the thread act as if its idle wait ran out.
    void IdleTimeout()
    {
        {
            std::lock_guard lock(M);
            FIdleTimeout = true;
        }
        CV.notify_all();
    }
    // Waits for Run to set FExited, then joins, so a true result means the worker has ended. It
    // returns false if Run is still going when the timeout ends. The joinable check keeps the
    // destructor from joining a second time.
    bool WaitFor(std::chrono::milliseconds timeout) override
    {
        std::unique_lock lock(M);
        if (!CV.wait_for(lock, timeout, [this] { return FExited; }))
            return false;
        lock.unlock();
        if (FThread.joinable())
            FThread.join();
        return true;
    }

private:
    // Each pass waits for one event, serves at most one request and then reports idle. The loop
    // ends on Terminate, or when the controller accepts a retirement after an idle timeout.
    void Run()
    {
        for (;;) {
            std::unique_ptr<TNewTrace> request;
            {
                std::unique_lock lock(M);
                // Termination is checked first, so a request still pending at shutdown is dropped
                // and gets no notifications.
                CV.wait(lock, [this] { return FTerminated.load() || FRequest || FIdleTimeout; });
                if (FTerminated.load())
                    break;
                // An idle timeout counts only when no request is waiting. M is released before the
                // call, so nothing the controller does meanwhile waits on M. A true answer ends
                // the loop; a false one goes back to waiting.
                if (FIdleTimeout && !FRequest) {
                    FIdleTimeout = false;
                    lock.unlock();
                    if (Controller.RetireTraceThread(this))
                        break;
                    continue;
                }
                request = std::move(FRequest);
            }
            {
                // Recording and holding share one lock scope, so a request is already in Started
                // when the thread blocks on Hold. Tests rely on this when they wait for
                // StartedCount while holding.
                std::unique_lock lock(Script.Lock);
                TTraceScript::TStarted started;
                started.Address = request->FIPAddress;
                started.Hop = request->FCurMaxHops;
                started.Sample = request->FSampleNum;
                started.NeedName = request->FNeedName;
                started.Handle = request->FNotifyHandle;
                started.TimeoutTime = request->FTimeoutTime;
                started.PacketType = request->FPacketType;
                started.At = Script.Clock->NowMs();
                Script.Started.push_back(started);
                Script.Changed.notify_all();
                // Blocks while Hold is set, unless this thread is cancelled or terminated
                // (Terminate sets FCancelled too).
                Script.Changed.wait(lock, [this] { return !Script.Hold || FCancelled.load(); });
            }
            const THandle handle = request->FNotifyHandle;
            if (!FCancelled.load()) {
                // A name lookup gets the fixed name "host.test" and puts the request's sample
                // number in HopNumber. It never produces a ping reply.
                if (request->FNeedName) {
                    auto lookup = std::make_unique<TNameLookup>();
                    lookup->IPAddress = request->FIPAddress;
                    lookup->HostName = QStringLiteral("host.test");
                    lookup->HopNumber = request->FSampleNum;
                    PostNotification(handle, WM_NAME_LOOKUP_DONE, 0, std::move(lookup));
                } else {
                    // The default reply is TTL expired with a 1 ms round trip, for the request's
                    // hop and sample. Script.Answer may rewrite any field, including Kind.
                    auto reply = std::make_unique<TPingReply>();
                    reply->Hop = static_cast<quint8>(request->FCurMaxHops);
                    reply->SampleNum = request->FSampleNum;
                    reply->TargetAddress = request->FIPAddress;
                    reply->Kind = rkTTLExpired;
                    reply->RoundTrip = 1;
                    if (Script.Answer)
                        Script.Answer(*request, *reply);
                    // For a destination answer the controller is told first, so it can drop the
                    // same sample's higher hops before the reply is posted.
                    if (reply->Kind == rkDestination)
                        Controller.DropAnsweredProbes(handle, request->FSampleNum, request->FCurMaxHops);
                    PostNotification(handle, WM_PING_REPLY, 0, std::move(reply));
                }
            }
            // Posted whether or not the request was cancelled, so every request Run takes ends
            // with exactly one WM_REQUEST_DONE.
            PostNotification(handle, WM_REQUEST_DONE);
            {
                std::lock_guard lock(M);
                FHandle = 0;
            }
            // The flag is reset for each request, so a cancel affects only the request that was in
            // progress.
            FCancelled.store(false);
            // A terminating thread does not report itself idle, so the controller is never handed
            // a thread that is shutting down.
            if (!FTerminated.load())
                Controller.TraceThreadIdle(this);
        }
        {
            // Counted after the loop, so both a retired thread and a terminated one add to
            // ThreadsExited.
            std::lock_guard lock(Script.Lock);
            ++Script.ThreadsExited;
        }
        {
            std::lock_guard lock(M);
            // Set under M so WaitFor's predicate sees it once notified.
            FExited = true;
        }
        CV.notify_all();
    }

    TPingController &Controller;
    TTraceScript &Script;
    // Guards FRequest, FHandle, FIdleTimeout and FExited. It is mutable so that the const
    // NotifyHandle can lock it.
    mutable std::mutex M;
    std::condition_variable CV;
    std::unique_ptr<TNewTrace> FRequest;
    THandle FHandle = 0;
    bool FIdleTimeout = false;
    // These two are atomic because Cancel and Terminate set them without M, while Run reads them
    // under Script.Lock or with no lock held.
    std::atomic<bool> FCancelled{false};
    std::atomic<bool> FTerminated{false};
    bool FExited = false;
    std::thread FThread;
};

// All threads it creates share one script, so a test sees every thread's requests in the single
// Started list.
class TFakeTraceFactory : public TTraceThreadFactory
{
public:
    explicit TFakeTraceFactory(TTraceScript &script) : Script(script) {}
    std::unique_ptr<TTraceThreadBase> CreateTraceThread(TPingController &controller) override
    {
        return std::make_unique<TFakeTraceThread>(controller, Script);
    }
    TTraceScript &Script;
};

// --- Engines ------------------------------------------------------------------

struct TEngineScript
{
    // What the fake packet thread saw of a request at SendPacket. At comes from the engine's
    // clock.
    struct TSent
    {
        QString Target;
        qint32 TTL = 0;
        qint32 Sample = 0;
        qint32 InQueueTime = 0;
        quint32 TimeoutTime = 0;
        qint32 PacketSizeIPv4 = 0;
        qint32 PacketSizeIPv6 = 0;
        qint64 At = 0;
    };
    // An answer a test queues. Deliver uses it to complete the servicing request with the same
    // Sample and TTL, copying Status, From and Elapsed into that request.
    struct TAnswer
    {
        qint32 Sample = 0;
        qint32 TTL = 0;
        int Status = 0;
        QString From;
        double Elapsed = 0;
    };

    // Guards every field below it. The packet thread and the test thread both touch them.
    std::mutex Lock;
    std::vector<TSent> Sent;
    std::vector<TAnswer> Answers;
    // Both failure flags are one-shot: the code that throws clears its flag first, so only one
    // send or one receive pass fails.
    bool FailNextSend = false;
    bool FailNextReceive = false;
    // Counts RequestFinished calls from every fake engine that shares this script.
    int Finished = 0;

    std::size_t SentCount()
    {
        std::lock_guard lock(Lock);
        return Sent.size();
    }
    std::vector<TSent> SentCopy()
    {
        std::lock_guard lock(Lock);
        return Sent;
    }
};

class TFakeEngine;

// A packet thread whose build step may throw a scripted send failure, whose send step only
// records, and whose reply step hands over to the engine's Deliver.
class TFakePacketThread : public TBasePingThread
{
public:
    TFakePacketThread(TFakeEngine &engine, TEngineScript &script);
    // StopAndJoin runs here, while the overrides below still belong to a live TFakePacketThread
    // and its Engine and Script references are still valid.
    ~TFakePacketThread() override { StopAndJoin(); }

protected:
    void BuildPacket(TRequest &request) override;
    void SendPacket(TRequest &request) override;
    void ProcessReplies() override;

private:
    TFakeEngine &Engine;
    TEngineScript &Script;
};

class TFakeEngine : public TPingEngineAbstract
{
public:
    TFakeEngine(std::shared_ptr<TEngineClock> clock, TEngineScript &script)
        : TPingEngineAbstract(std::move(clock)), Script(script)
    {
    }
    // Destroy is called from the derived destructor, while TFakeEngine's overrides and its Script
    // reference are still valid.
    ~TFakeEngine() override { Destroy(); }

    // Queues an answer and wakes the packet thread.
    void Answer(TEngineScript::TAnswer answer)
    {
        {
            std::lock_guard lock(Script.Lock);
            Script.Answers.push_back(std::move(answer));
        }
        // The answer is queued under the script lock before the thread is woken, so the next
        // Deliver pass sees it.
        Wake();
    }
    void FailNextReceive()
    {
        {
            std::lock_guard lock(Script.Lock);
            Script.FailNextReceive = true;
        }
        Wake();
    }
    // ProtectionHandler is held across the null check and Set. Before CreateServiceThreads has run
    // there is no primary thread, and Wake does nothing.
    void Wake()
    {
        std::lock_guard lock(ProtectionHandler);
        if (PrimaryPacketThread)
            PrimaryPacketThread->Event().Set();
    }

    // Packet thread: completes the servicing requests that have an answer.
    void Deliver()
    {
        // Runs on the packet thread and holds Script.Lock for the whole pass.
        std::lock_guard lock(Script.Lock);
        // A scripted receive failure throws before any answer is matched, so queued answers wait
        // for a later pass.
        if (Script.FailNextReceive) {
            Script.FailNextReceive = false;
            throw Exception(QStringLiteral("receive socket failed"));
        }
        // Each answer completes at most one servicing request, the first with the same sample and
        // TTL. An answer with no match stays queued, so a test may queue it before its probe is in
        // service. For example, {4, 1, ...} completes sample 4 at TTL 1.
        for (auto a = Script.Answers.begin(); a != Script.Answers.end();) {
            auto &servicing = ServicingRequests();
            const auto it = std::find_if(servicing.begin(), servicing.end(), [&](const std::unique_ptr<TRequest> &r) {
                return r->SampleNum == a->Sample && r->TTL == a->TTL;
            });
            if (it == servicing.end()) {
                ++a;
                continue;
            }
            // The request leaves the servicing list, and ServicingChanged is called, before
            // CompleteRequest gets it.
            std::unique_ptr<TRequest> request = std::move(*it);
            servicing.erase(it);
            ServicingChanged();
            request->Status = a->Status;
            request->ReachedIPAddress = a->From;
            request->ElapsedTime = a->Elapsed;
            CompleteRequest(std::move(request));
            // erase returns the next answer, so the loop skips none after a removal.
            a = Script.Answers.erase(a);
        }
    }

    TEngineScript &Script;

protected:
    // The fake thread becomes PrimaryPacketThread before the base creates its service threads.
    void CreateServiceThreads() override
    {
        PrimaryPacketThread = std::make_unique<TFakePacketThread>(*this, Script);
        TPingEngineAbstract::CreateServiceThreads();
    }
    // Only counts; the request itself is not touched.
    void RequestFinished(TRequest &) override
    {
        std::lock_guard lock(Script.Lock);
        ++Script.Finished;
    }
};

inline TFakePacketThread::TFakePacketThread(TFakeEngine &engine, TEngineScript &script)
    : TBasePingThread(engine), Engine(engine), Script(script)
{
}

// Throws the scripted send failure once. The tests expect it to come back as a lost reply whose
// message is "send failed".
inline void TFakePacketThread::BuildPacket(TRequest &)
{
    std::lock_guard lock(Script.Lock);
    if (Script.FailNextSend) {
        Script.FailNextSend = false;
        throw Exception(QStringLiteral("send failed"));
    }
}

// Records instead of sending: it copies the request fields the tests check and stamps At from the
// engine's clock.
inline void TFakePacketThread::SendPacket(TRequest &request)
{
    std::lock_guard lock(Script.Lock);
    TEngineScript::TSent sent;
    sent.Target = request.Target;
    sent.TTL = request.TTL;
    sent.Sample = request.SampleNum;
    sent.InQueueTime = request.InQueueTime;
    sent.TimeoutTime = request.TimeoutTime;
    sent.PacketSizeIPv4 = request.PacketSizeIPv4;
    sent.PacketSizeIPv6 = request.PacketSizeIPv6;
    sent.At = Engine.Clock()->NowMs();
    Script.Sent.push_back(sent);
}

// Each reply pass is one Deliver call on the engine.
inline void TFakePacketThread::ProcessReplies()
{
    Engine.Deliver();
}

// Keeps the latest engine of each kind: TCP in LastTCP and any other type in LastUDP, so tests can
// queue answers on it. Both pointers are non-owning.
class TFakeEngineFactory : public TPingEngineFactory
{
public:
    explicit TFakeEngineFactory(TEngineScript &script) : Script(script) {}
    std::unique_ptr<TPingEngineAbstract> CreatePingEngine(TPacketType type,
                                                          std::shared_ptr<TEngineClock> clock) override
    {
        auto engine = std::make_unique<TFakeEngine>(std::move(clock), Script);
        (type == ptTCP ? LastTCP : LastUDP) = engine.get();
        return engine;
    }
    TEngineScript &Script;
    TFakeEngine *LastUDP = nullptr;
    TFakeEngine *LastTCP = nullptr;
};

} // namespace EngineTests
