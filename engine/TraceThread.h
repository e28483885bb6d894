#pragma once

// The worker threads of the ping controller. A trace thread serves one
// queued request at a time: a reverse name lookup, or one probe through a
// trace object of the request's packet type, after which it posts the
// reply and WM_REQUEST_DONE to the requester and goes back to the
// controller's idle list. A thread idle for 300000 ms retires.

#include "EngineClock.h"
#include "EngineTypes.h"
#include "PingController.h"
#include "Trace.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One probe as a trace thread ran it, for diagnostics and benchmarks.
struct TProbeRecord
{
    QString Target;
    int Hop = 0;
    qint32 SampleNum = 0;
    quint8 Kind = 0;
    qint64 DispatchedNs = 0; // the controller handed the request over (steady clock)
    qint64 SentNs = 0;       // the probe went out (0: it did not)
    double RoundTripMs = -1; // before rounding; negative for none
};

class TTraceThread : public TTraceThreadBase
{
public:
    // Starts the thread at once. Its waits run on the controller's clock.
    explicit TTraceThread(TPingController &controller);
    ~TTraceThread() override;

    void DoTrace(std::unique_ptr<TNewTrace> request) override;
    void Cancel() override;
    THandle NotifyHandle() const override { return FNotifyHandle.load(); }
    void Terminate() override;
    bool WaitFor(std::chrono::milliseconds timeout) override;

    // Called on the trace thread after every probe (set it before the
    // first request; null for none).
    using TProbeObserver = std::function<void(const TProbeRecord &)>;
    static void SetProbeObserver(TProbeObserver observer);

    // How long an idle thread waits before it retires.
    static constexpr qint64 IdleRetireMs = 300000;

    // The trace class for a packet type (null: the type does not run on a
    // trace thread, or is not available in this build).
    static std::unique_ptr<TTrace> CreateTrace(TPacketType type, TUDPPacketStyle style, TTraceThread *thread);

private:
    void Execute();
    void RunNameLookup(const TNewTrace &request);
    void RunProbe(const TNewTrace &request);
    bool Terminated() const noexcept { return FTerminated.load(); }

    TPingController &ControlObj;
    TEngineEvent Event;

    // The current request (handed over by DoTrace while the thread is idle,
    // freed by the thread before it is idle again).
    std::unique_ptr<TNewTrace> FRequest;
    std::atomic<bool> LCanceled{false};
    std::atomic<THandle> FNotifyHandle{0};
    qint64 FDispatchedNs = 0;

    // Guards Trace against a Cancel while it is replaced.
    std::mutex FTraceLock;
    std::unique_ptr<TTrace> Trace;

    std::atomic<bool> FTerminated{false};
    std::mutex FDoneLock;
    std::condition_variable FDoneCondition;
    bool FDone = false;
    std::thread FThread;
};

// Makes TTraceThread workers for the controller.
class TStandardTraceThreadFactory : public TTraceThreadFactory
{
public:
    std::unique_ptr<TTraceThreadBase> CreateTraceThread(TPingController &controller) override;
};

// The reverse name of an address (IPv4 or IPv6 text), or " -------------- "
// when there is none. Raises EPacketSendError for a text that is not an
// address.
QString ReverseLookup(const QString &address);
