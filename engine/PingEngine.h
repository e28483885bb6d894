#pragma once

// The request-based engines' common part: the request record, the engine
// base with its queue, and the packet thread that sends queued requests one
// after another and keeps the sent ones until they are answered or time out.
//
// Flow of a request: waiting (AddRequest, any thread) -> servicing (taken and
// sent by the packet thread; only that thread touches this list) ->
// completed (answered or timed out) -> handed back on the thread that created
// the engine (the user-interface thread) through OnRequestComplete ->
// recycled. A request that fails to send goes to OnSendError and is
// recycled. Destroy recycles what is left.
//
// A concrete engine derives from TPingEngineAbstract and from
// TBasePingThread, fills in the packet thread's PrepareSockets, BuildPacket,
// SendPacket and ProcessReplies, creates its threads in CreateServiceThreads
// (then calls the base), and calls Destroy() first thing in its destructor.

#include "EngineClock.h"
#include "EngineTypes.h"
#include "MessageEndpoints.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TPingEngineAbstract;

// One probe of a request-based engine.
class TRequest
{
public:
    TRequest();
    virtual ~TRequest();
    TRequest(const TRequest &) = delete;
    TRequest &operator=(const TRequest &) = delete;

    // Sets the defaults below.
    void Initialize();
    // Takes a queued request's values: the one place where a request of the
    // controller becomes a request of an engine.
    void Assign(const TNewTrace &trace);

    quint8 ResponseTTL = 0;      // time-to-live seen in the answer
    qint64 AddedToQueueTime = 0; // engine clock, ms
    QString ResultMessage;       // text of the result
    quint32 TimeoutTime = 9999;  // reply time-out, ms
    quint32 TargetPort = 0;      // destination port (UDP, TCP)
    QString ReachedIPAddress;    // address that answered
    // The start delay of the request, ms, as the controller's queue has it:
    // it places the request in the waiting queue (QueuesAhead) and paces the
    // next send (PacingAfterRequest), a negative delay by its size.
    qint32 InQueueTime = 0;
    qint32 PacketSizeIPv4 = 32;
    THandle NotifyHandle = 0; // requester
    // ICMP type of the answer (0, 3, 11), STATUS_TIMED_OUT or an engine code.
    qint32 Status = 0;
    QString Target;        // target address
    qint64 SentTimeMS = 0; // engine clock at sending, ms
    quint32 SourcePort = 0;
    qint64 SentTime = 0; // steady clock at sending, ns
    quint8 TOS = 0;
    qint32 SampleNum = 0;
    QString SourceAdapterAddress; // local address to send from
    double ElapsedTime = 0;       // round trip, ms
    qint32 TTL = MAX_HOP_COUNT;   // time-to-live (hop number)
    bool SetDontFragmentFlag = false;
    qint32 PacketSizeIPv6 = 0;

    // The waiting requests of the same requester and sample with a higher
    // hop that this request's destination answer took out of the queue
    // unsent (set by the engine when it completes the request).
    qint32 DroppedHigherHops = 0;

    // ICMP code of an answer (-1: none) and the next-hop MTU of a
    // "fragmentation needed" answer (0: none).
    qint32 IcmpCode = -1;
    quint32 NextHopMtu = 0;

    // True for an answer from the target itself: an echo reply, or a port
    // or protocol unreachable report (or one of unknown code) whose sender
    // is the target.
    bool AnswersTarget() const;
    // True for an answer that ends the trace of its sample: the target's
    // answer, or an unreachable report from any node.
    bool EndsTrace() const;

    // How many requests have been destroyed in this process (diagnostics).
    static qint64 FreedCount() noexcept;
};

// The packet thread of an engine.
class TBasePingThread
{
public:
    explicit TBasePingThread(TPingEngineAbstract &owner);
    virtual ~TBasePingThread();
    TBasePingThread(const TBasePingThread &) = delete;
    TBasePingThread &operator=(const TBasePingThread &) = delete;

    void Start();
    // Asks the loop to end and wakes it.
    void Terminate();
    bool Terminated() const noexcept { return FTerminated.load(); }
    // Terminate, then join. The thread must not be blocked outside its event.
    void StopAndJoin();

    // Wakes the loop (a request was added, or a reply arrived).
    TEngineEvent &Event() noexcept { return FEvent; }

protected:
    // Engine-specific steps (empty here), run on the packet thread.
    virtual void PrepareSockets(TRequest &request);
    virtual void BuildPacket(TRequest &request);
    virtual void SendPacket(TRequest &request);
    // Takes what arrived and completes the servicing requests it answers
    // (TPingEngineAbstract::CompleteServicingRequest). Must not block.
    virtual void ProcessReplies();
    // Hand a failure to the engine's error events on the engine's thread.
    virtual void ReportSendError(std::unique_ptr<TRequest> request, std::exception_ptr error);
    virtual void ReportReceiveError(std::exception_ptr error);

    TPingEngineAbstract &Owner;
    QString FLastMessage;
    std::vector<quint8> SendBuffer; // the packet being built

private:
    void Execute();
    // Completes the servicing requests whose time-out has passed; returns the
    // longest wait allowed before the next one runs out (-1: none).
    qint64 CheckTimeouts(qint64 now);

    TEngineEvent FEvent;
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

class TPingEngineAbstract
{
public:
    using TOnAddToLog = std::function<void(const QString &LogMessage)>;
    using TRequestComplete = std::function<void(TPingEngineAbstract *Sender, TRequest &Request)>;
    // Request is null for a failure that belongs to no request.
    using TReceiveError = std::function<void(TPingEngineAbstract *Sender, TRequest *Request, std::exception_ptr E)>;
    using TSendError = std::function<void(TPingEngineAbstract *Sender, TRequest *Request, std::exception_ptr E)>;
    using TSendQueueEmptyChanged = std::function<void(TPingEngineAbstract *Sender, bool Empty)>;

    // Create on the thread whose event loop hands completed requests back
    // (the user-interface thread).
    explicit TPingEngineAbstract(std::shared_ptr<TEngineClock> clock = nullptr);
    virtual ~TPingEngineAbstract();
    TPingEngineAbstract(const TPingEngineAbstract &) = delete;
    TPingEngineAbstract &operator=(const TPingEngineAbstract &) = delete;

    // Stops the threads and recycles every request left (servicing, waiting,
    // completed). Idempotent; concrete engines call it first in their
    // destructor.
    void Destroy();

    std::unique_ptr<TRequest> NewRequest() { return CreateRequest(); }
    // Queues a request for sending (`When` is not used); any thread.
    void AddRequest(std::unique_ptr<TRequest> Request, qint64 When = 0);
    void RecycleRequest(std::unique_ptr<TRequest> Request);

    // Takes the waiting requests for which `match` is true out of the queue,
    // from the last to the first, and returns them in that order.
    std::vector<std::unique_ptr<TRequest>> TakeWaitingRequests(const std::function<bool(const TRequest &)> &match);

    // While paused (calls nest) the packet thread takes no new request;
    // replies and time-outs go on.
    void PauseSending();
    void ResumeSending();

    int WaitingCount() const;
    int ServicingCount() const noexcept { return FServicingCount.load(); }
    bool SendQueueEmpty() const noexcept { return FSendQueueEmpty.load(); }

    // The engine's cargo data: a template when ParseCargo (Part of every
    // packet's data area, see PacketCargo.h).
    QByteArray CargoDataString() const;
    void SetCargoDataString(const QByteArray &value);
    bool ParseCargo() const;
    void SetParseCargo(bool value);

    THandle LastNotifyHandle() const noexcept { return FLastNotifyHandle.load(); }
    void SetLastNotifyHandle(THandle value) noexcept { FLastNotifyHandle.store(value); }

    const std::shared_ptr<TEngineClock> &Clock() const noexcept { return FClock; }

    TOnAddToLog OnLogMessage;
    TRequestComplete OnRequestComplete;
    TReceiveError OnReceiveError;
    TSendError OnSendError;
    TSendQueueEmptyChanged OnSendQueueEmptyChanged;

    virtual void NetworkChangedEvent(TObject *Sender);

protected:
    // Terminates, wakes, joins and frees the packet thread.
    virtual void StopServiceThreads();
    // Each engine creates its threads (PrimaryPacketThread at least), then
    // calls this, which starts the packet thread; raises "Must create service
    // threads" when there is none.
    virtual void CreateServiceThreads();
    // Raise the error events (on the engine's thread).
    virtual void DoSendError(TRequest *Request, std::exception_ptr E);
    virtual void DoReceiveError(TRequest *Request, std::exception_ptr E);
    // Hook for a request that timed out or failed to send (packet thread, or
    // the engine's thread for a send failure).
    virtual void RequestFinished(TRequest &Request);
    virtual std::unique_ptr<TRequest> CreateRequest();

    // For the packet thread: moves a servicing request to the completed list
    // and asks the engine's thread to hand it back. A destination answer
    // first takes the waiting probes beyond it (same requester and sample,
    // higher hop) out of the queue, so that they are never sent, and counts
    // them in DroppedHigherHops.
    void CompleteRequest(std::unique_ptr<TRequest> request);
    // The servicing list (packet thread only).
    std::vector<std::unique_ptr<TRequest>> &ServicingRequests() noexcept { return FServicingRequests; }
    void ServicingChanged() noexcept { FServicingCount.store(static_cast<int>(FServicingRequests.size())); }

    // Engine-specific locking (the engines' own use).
    std::recursive_mutex ProtectionHandler;
    std::unique_ptr<TBasePingThread> PrimaryPacketThread;
    bool NeedNewSendSocket = false;
    bool NeedNewReceiveSocket = false;

private:
    friend class TBasePingThread;

    // Takes the first waiting request when one may be sent now (packet thread).
    std::unique_ptr<TRequest> TakeNextRequest();
    void UpdateSendQueueEmpty(bool empty);
    void HandleMessage(TMessage &message);
    void HandBackCompleted();

    std::shared_ptr<TEngineClock> FClock;
    mutable std::mutex FCargoLock;
    QByteArray FCargoDataString;
    bool FParseCargo = true;
    std::atomic<bool> FSendQueueEmpty{true};
    std::atomic<THandle> FLastNotifyHandle{0};
    THandle NotifyWindow = 0;

    mutable std::mutex FWaitingLock;
    std::deque<std::unique_ptr<TRequest>> FWaitingRequests;
    int FSendingPaused = 0; // under FWaitingLock
    std::vector<std::unique_ptr<TRequest>> FServicingRequests;
    std::atomic<int> FServicingCount{0};
    std::mutex FCompletedLock;
    std::deque<std::unique_ptr<TRequest>> FCompletedRequests;
    std::atomic<bool> FDestroyed{false};
};

// Makes the request-based engines (the controller knows them only through
// the base class).
class TPingEngineFactory
{
public:
    virtual ~TPingEngineFactory() = default;
    // A new engine for `type` (ptUDP with the Unix style, or ptTCP), made on
    // the calling (user-interface) thread; null when there is none.
    virtual std::unique_ptr<TPingEngineAbstract> CreatePingEngine(TPacketType type,
                                                                  std::shared_ptr<TEngineClock> clock) = 0;
};
