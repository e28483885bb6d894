#pragma once

// The single entry point of the trace engine. Requesters (data collectors)
// hand it probes and name lookups; it paces them, runs them on a pool of
// trace threads or hands them to the request-based engines, counts what is
// outstanding per sample, and reports every result back as notifications
// posted to the requester's message endpoint (EngineTypes.h lists them).
//
// The controller knows trace threads only through TTraceThreadBase, made by a
// TTraceThreadFactory, and engines only through TPingEngineAbstract, made by
// a TPingEngineFactory.

#include "EngineClock.h"
#include "EngineTypes.h"
#include "EventMulticaster.h"
#include "OutstandingPings.h"
#include "PingControllerInterface.h"
#include "PingEngine.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TPingController;

// What the controller knows of a trace thread. The thread owns a system
// thread that serves one request at a time; the controller owns the object.
class TTraceThreadBase
{
public:
    virtual ~TTraceThreadBase() = default;

    // Hands over one request and wakes the thread. Called with the
    // controller's lock held: must not block.
    virtual void DoTrace(std::unique_ptr<TNewTrace> request) = 0;
    // Cancels the current request (controller's lock held; must not block).
    virtual void Cancel() = 0;
    // Requester of the current request; 0 when idle.
    virtual THandle NotifyHandle() const = 0;
    // Asks the thread to end: terminated, cancelled and woken. From then on
    // it never calls the controller again.
    virtual void Terminate() = 0;
    // Waits until the system thread has ended and joins it; false when it
    // still runs after `timeout`.
    virtual bool WaitFor(std::chrono::milliseconds timeout) = 0;
};

class TTraceThreadFactory
{
public:
    virtual ~TTraceThreadFactory() = default;
    // A new, started trace thread of `controller`. Called by the kicker
    // thread with the controller's lock held.
    virtual std::unique_ptr<TTraceThreadBase> CreateTraceThread(TPingController &controller) = 0;
};

// The scheduling thread: runs ServiceCheck, then waits for the delay it
// chose or for its event.
class TKickerThread
{
public:
    explicit TKickerThread(TPingController &controller);
    ~TKickerThread();
    TKickerThread(const TKickerThread &) = delete;
    TKickerThread &operator=(const TKickerThread &) = delete;

    void Kick() { Event.Set(); }
    void Terminate();
    // Terminates and joins.
    void Stop();
    // Negative values are stored as 0 (-1 at creation: wait without limit).
    void SetNextDelay(qint64 ms) { FNextDelay.store(ms < 0 ? 0 : ms); }
    qint64 NextDelay() const noexcept { return FNextDelay.load(); }

private:
    void Execute();

    TPingController &Controller;
    TEngineEvent Event;
    std::atomic<qint64> FNextDelay{-1};
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

class TPingController : public TCustomPingController
{
public:
    // Create on the user-interface thread. `engineFactory` may be null (no
    // request-based engines), `clock` null (the steady clock).
    explicit TPingController(std::unique_ptr<TTraceThreadFactory> traceThreadFactory,
                             std::unique_ptr<TPingEngineFactory> engineFactory = nullptr,
                             std::shared_ptr<TEngineClock> clock = nullptr);
    ~TPingController() override;

    // Queues one probe. Raises EPacketSendError for an address that is not
    // an IP address.
    void AddPing(TObject *Sender, THandle NotifyHandle, const QString &IPAddress, qint32 CurMaxHops, qint32 StartDelay,
                 qint32 SampleNum, TEngineSettings *EngineSettings) override;
    // Queues one reverse name lookup.
    void AddNameLookup(TObject *Sender, THandle NotifyHandle, const QString &Address, qint32 HopNumber) override;
    // Always raises EPacketSendError.
    void AddTrace(TObject *Sender, THandle NotifyHandle, const QString &TargetIP, const QString &TargetDescription,
                  qint32 SampleNum, TEngineSettings *EngineSettings) override;
    // Drops and cancels everything of one requester.
    void StopAllPings(THandle AHandle) override;

    // Holds the controller's lock, and keeps the engines from sending, so that
    // a batch can be queued before any of it starts. Calls nest; both on the
    // same thread.
    void PauseNewRequestServicing() override;
    void ResumeNewRequestServicing() override;

    bool QueueFull(const TEngineSettings *EngineSettings = nullptr) override;
    int QueueSize(const TEngineSettings *EngineSettings = nullptr);

    int MaxThreadCount() const noexcept { return FMaxThreadCount.load(); }
    // Kept within TEngineLimits' thread bounds.
    void SetMaxThreadCount(int value);
    bool SendQueueEmpty() const;
    TOutstandingPingControl &OutstandingPings() noexcept override { return FOutstandingPings; }
    // Raised on the user-interface thread when every send queue is empty.
    TEventMulticaster *OnAllPacketsSent() noexcept { return FOnAllPacketsSent.get(); }

    // Counters; the last three are called by the requester.
    void IncrementOutstandingPing(THandle NotifyHandle, qint32 SampleNumber, qint32 HopNumber);
    // Ignored for an unknown element.
    void DecrementOutstandingPing(THandle NotifyHandle, qint32 SampleNumber, qint32 HopNumber);
    // Counts a reply; false (nothing counted) for an unknown element.
    bool AcknowledgeReceipt(THandle NotifyHandle, qint32 SampleNumber) override;
    // The element's flag; false for an unknown element (none is created).
    bool GetFinalReplyGuaranteed(THandle NotifyHandle, qint32 SampleNumber) override;
    void RetireElementData(TOutstandingPingData *Data) override;

    // One scheduling step (the kicker thread); returns the kicker's next delay.
    qint64 ServiceCheck();

    static QString CurrentComputerName();
    static QString CurrentComputerIPAddress();

    // Stops every thread (joined within a bounded time) and ends every
    // waiting request. Idempotent; the destructor calls it.
    void Destroy();
    bool Destroying() const noexcept { return FDestroying.load(); }

    // --- For trace threads (Part of their contract with the controller) ---
    // The thread finished its request and is idle again: it moves to the
    // front of the idle list and the kicker runs.
    void TraceThreadIdle(TTraceThreadBase *thread);
    // An idle thread whose wait ran out asks to retire: true when it was not
    // active (it then left every list and ends its loop; the controller joins
    // and frees it later).
    bool RetireTraceThread(TTraceThreadBase *thread);
    // A probe answered by the destination (kind 1): waiting probes of the same
    // requester and sample with a higher hop are dropped.
    void DropAnsweredProbes(THandle NotifyHandle, qint32 SampleNum, qint32 AnsweredHop);
    // The lock guarding the queues and thread lists.
    std::recursive_mutex &Critical() noexcept { return FCritical; }
    const std::shared_ptr<TEngineClock> &Clock() const noexcept { return FClock; }

    // --- Diagnostics and tests ---
    int WaitingCount();
    int ActiveThreadCount();
    int IdleThreadCount();
    int TraceThreadCount();
    bool ICMPQueueFull();
    THandle Handle() const noexcept { return FHandle; }
    TKickerThread *KickerThread() noexcept { return FKickerThread.get(); }
    // Longest time Destroy waits for each kind of thread to end.
    static constexpr std::chrono::milliseconds ThreadStopTimeout{5000};

private:
    void QueueRequest(std::unique_ptr<TNewTrace> trace);
    void QueueOnEngine(std::unique_ptr<TNewTrace> trace);
    TPingEngineAbstract *EngineFor(TPacketType type, TEngineSettings *settings);
    void EngineRequestComplete(TPingEngineAbstract *engine, TRequest &request);
    void EngineError(TPingEngineAbstract *engine, TRequest *request, std::exception_ptr error);
    void EngineQueueEmptyChanged(TPingEngineAbstract *engine, bool empty);
    void SetControllerQueueEmpty(bool empty);
    void UpdateQueueEmpty();
    void CountSent(THandle handle, qint32 sample);
    void ReapRetiredThreads();
    void HandleMessage(TMessage &message);
    int EngineQueued(TPingEngineAbstract *engine) const;

    std::shared_ptr<TEngineClock> FClock;
    std::unique_ptr<TTraceThreadFactory> FTraceThreadFactory;
    std::unique_ptr<TPingEngineFactory> FEngineFactory;

    bool FICMPQueueFull = false;
    bool LSendNextPacketTimeSet = false;
    qint64 SendNextPacketTime = 0;
    std::recursive_mutex FCritical;
    int LPauseDepth = 0; // under FCritical
    std::vector<std::unique_ptr<TNewTrace>> WaitingTraces;
    std::vector<TTraceThreadBase *> ActiveThreadList;
    std::vector<TTraceThreadBase *> InActiveThreadList;            // most recently idle first
    std::vector<std::unique_ptr<TTraceThreadBase>> TraceList;      // every live trace thread
    std::vector<std::unique_ptr<TTraceThreadBase>> RetiredThreads; // to be joined
    std::mutex FRetiredLock;
    std::mutex FQueueFullNotifyLock;
    std::vector<THandle> QueueFullNotifyList;
    std::unique_ptr<TKickerThread> FKickerThread;
    std::mutex FKickerLock;
    std::atomic<int> FMaxThreadCount{45};
    TOutstandingPingControl FOutstandingPings;
    mutable std::mutex FEngineLock;
    std::unique_ptr<TPingEngineAbstract> UDPPingEngine;
    std::unique_ptr<TPingEngineAbstract> TCPPingEngine;
    std::unique_ptr<TEventMulticaster> FOnAllPacketsSent;
    THandle FHandle = 0;
    std::atomic<bool> FControllerQueueEmpty{true};
    std::atomic<bool> FDestroying{false};
    bool FDestroyed = false;
};
