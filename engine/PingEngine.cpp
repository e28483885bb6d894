/*
 * Runs the request-based probe engine. TRequest holds one probe's settings and results.
 * TPingEngineAbstract keeps waiting requests ordered by start delay, and TBasePingThread is the
 * single packet thread that takes them with pacing, sends them, keeps them on FServicingRequests
 * until answered or timed out, and then completes them. Completed requests and packet-thread
 * errors are posted to the engine's own message endpoint and handed back on that endpoint's thread
 * through OnRequestComplete, OnSendError and OnReceiveError. FWaitingLock guards the waiting queue
 * and pause count, FCompletedLock the completed queue, and ProtectionHandler the
 * PrimaryPacketThread pointer.
 */
#include "PingEngine.h"

#include "ErrorSink.h"
#include "WinsockUtils.h"

#include <QDebug>

#include <algorithm>

namespace {

// Counts destroyed TRequest objects for FreedCount; atomic because requests are destroyed on both
// the packet thread and the engine's thread.
std::atomic<qint64> RequestsFreed{0};

// Messages of an engine to its own endpoint besides WM_REQUESTS_COMPLETED.
enum : quint32 {
    // Posted by the packet thread; HandleMessage turns them into OnSendError and OnReceiveError on
    // the engine's thread.
    WM_ENGINE_SEND_ERROR = WM_USER + 101,
    WM_ENGINE_RECEIVE_ERROR = WM_USER + 102,
};

// A failure handed from the packet thread to the engine's thread.
class TEngineErrorData : public TMessageData
{
public:
    // Set only for send errors, so the failing request travels to the engine's thread and is
    // recycled there; receive errors carry none.
    std::unique_ptr<TRequest> Request;
    std::exception_ptr Error;
};

// Steady-clock nanoseconds for SentTime, independent of the engine clock that supplies SentTimeMS
// and drives timeouts.
qint64 SteadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// --- TRequest ---------------------------------------------------------------

TRequest::TRequest()
{
    Initialize();
}

TRequest::~TRequest()
{
    try {
        ++RequestsFreed;
    } catch (...) {
        qDebug("Error Freeing TRequest");
    }
}

// Resets every field to its default: timeout 9999, IPv4 size 32, TTL MAX_HOP_COUNT, and IcmpCode
// -1, which AnswersTarget accepts like codes 2 and 3.
void TRequest::Initialize()
{
    ResponseTTL = 0;
    AddedToQueueTime = 0;
    ResultMessage.clear();
    TimeoutTime = 9999;
    TargetPort = 0;
    ReachedIPAddress.clear();
    InQueueTime = 0;
    PacketSizeIPv4 = 32;
    NotifyHandle = 0;
    Status = 0;
    Target.clear();
    SentTimeMS = 0;
    SourcePort = 0;
    SentTime = 0;
    TOS = 0;
    SampleNum = 0;
    SourceAdapterAddress.clear();
    ElapsedTime = 0;
    TTL = MAX_HOP_COUNT;
    SetDontFragmentFlag = false;
    PacketSizeIPv6 = 0;
    DroppedHigherHops = 0;
    IcmpCode = -1;
    NextHopMtu = 0;
}

// The timeout is raised to at least TEngineLimits::MinTimeoutTime; the start delay becomes
// InQueueTime, which orders the waiting queue and sets the pacing after this request is sent.
void TRequest::Assign(const TNewTrace &trace)
{
    Target = trace.FIPAddress;
    TTL = trace.FCurMaxHops;
    TOS = trace.FToSByte;
    SampleNum = trace.FSampleNum;
    NotifyHandle = trace.FNotifyHandle;
    TimeoutTime = static_cast<quint32>(std::max(trace.FTimeoutTime, TEngineLimits::MinTimeoutTime));
    InQueueTime = trace.FStartDelay;
    SetDontFragmentFlag = trace.FSetDontFragmentFlag;
    SourceAdapterAddress = trace.FSourceAdapterAddress;
    PacketSizeIPv4 = trace.FPacketSizeIPv4;
    PacketSizeIPv6 = trace.FPacketSizeIPv6;
    TargetPort = trace.FTargetPort;
}

// Only status 0, or status 3 with code negative, 2 or 3, can count, and then only when the reached
// address parses equal to Target; an empty reached address never counts.
bool TRequest::AnswersTarget() const
{
    // Any other unreachable code, even from the target, reports a failure.
    const bool targetsAnswer = Status == 0 || (Status == 3 && (IcmpCode < 0 || IcmpCode == 2 || IcmpCode == 3));
    return targetsAnswer && !ReachedIPAddress.isEmpty() && TIPAddress::FromText(ReachedIPAddress).Equals(Target);
}

// Status 3 ends the trace even when it came from a hop short of the target; CompleteRequest then
// drops that sample's higher hops.
bool TRequest::EndsTrace() const
{
    return Status == 3 || AnswersTarget();
}

qint64 TRequest::FreedCount() noexcept
{
    return RequestsFreed.load();
}

// --- TBasePingThread ----------------------------------------------------------

TBasePingThread::TBasePingThread(TPingEngineAbstract &owner) : Owner(owner), FEvent(owner.Clock()) {}

TBasePingThread::~TBasePingThread()
{
    StopAndJoin();
}

// Does nothing once the system thread exists, so repeated calls start only one thread.
void TBasePingThread::Start()
{
    if (!FThread.joinable())
        FThread = std::thread([this] { Execute(); });
}

void TBasePingThread::Terminate()
{
    // The flag is set before the wake so a waiting Execute sees it as soon as it returns from
    // Wait.
    FTerminated.store(true);
    FEvent.Set();
}

void TBasePingThread::StopAndJoin()
{
    Terminate();
    // Skips the join when called on the packet thread itself, since a thread cannot join itself.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

// Default hooks do nothing; the socket work comes from overrides.
void TBasePingThread::PrepareSockets(TRequest &) {}
void TBasePingThread::BuildPacket(TRequest &) {}
void TBasePingThread::SendPacket(TRequest &) {}
void TBasePingThread::ProcessReplies() {}

void TBasePingThread::ReportSendError(std::unique_ptr<TRequest> request, std::exception_ptr error)
{
    auto data = std::make_unique<TEngineErrorData>();
    data->Request = std::move(request);
    data->Error = error;
    PostNotification(Owner.NotifyWindow, WM_ENGINE_SEND_ERROR, 0, std::move(data));
}

void TBasePingThread::ReportReceiveError(std::exception_ptr error)
{
    auto data = std::make_unique<TEngineErrorData>();
    data->Error = error;
    PostNotification(Owner.NotifyWindow, WM_ENGINE_RECEIVE_ERROR, 0, std::move(data));
}

// Completes every servicing request whose timeout, capped at TEngineLimits::MaxTimeoutTime, has
// run out, and returns the shortest remaining time of the rest, or -1 when none remain. Example:
// sent at 1000 with timeout 3000 and now 3500 gives 500 ms left.
qint64 TBasePingThread::CheckTimeouts(qint64 now)
{
    qint64 longestWait = -1;
    auto &servicing = Owner.FServicingRequests;
    for (std::size_t i = 0; i < servicing.size();) {
        TRequest &request = *servicing[i];
        const qint64 timeout = std::min<qint64>(request.TimeoutTime, TEngineLimits::MaxTimeoutTime);
        const qint64 remaining = request.SentTimeMS + timeout - now;
        if (remaining <= 0) {
            std::unique_ptr<TRequest> expired = std::move(servicing[i]);
            servicing.erase(servicing.begin() + static_cast<std::ptrdiff_t>(i));
            Owner.ServicingChanged();
            expired->Status = STATUS_TIMED_OUT;
            // Before the hand-back: once completed, the request belongs to
            // the engine's thread.
            Owner.RequestFinished(*expired);
            Owner.CompleteRequest(std::move(expired));
            // No increment: the erase moved the next request into index i.
            continue;
        }
        if (longestWait < 0 || remaining < longestWait)
            longestWait = remaining;
        ++i;
    }
    return longestWait;
}

// Each pass reads replies, expires timeouts, then sends at most one request; `next` is the
// earliest engine-clock time the following send may start.
void TBasePingThread::Execute()
{
    const std::shared_ptr<TEngineClock> &clock = Owner.Clock();
    qint64 next = clock->NowMs();
    while (!FTerminated.load()) {
        try {
            ProcessReplies();
        } catch (...) {
            ReportReceiveError(std::current_exception());
        }
        if (FTerminated.load())
            break;
        qint64 now = clock->NowMs();
        const qint64 longestWait = CheckTimeouts(now);
        now = clock->NowMs();
        // Paced while at least 1 ms remains: with next 1050 and now 1040, d is 10 and no request
        // is taken this pass.
        const qint64 d = next - now;
        const bool paced = d >= 1;
        std::unique_ptr<TRequest> request;
        if (!paced)
            request = Owner.TakeNextRequest();
        if (!request) {
            // An unpaced, empty queue waits without limit unless a timeout is pending; with d 20
            // and 5 ms left on a timeout the wait is 5, so the expiry is handled on time.
            qint64 wait = paced ? d : -1;
            if (longestWait >= 0)
                wait = wait < 0 ? longestWait : std::min(wait, longestWait);
            FEvent.Wait(wait);
            continue;
        }
        next = now + PacingAfterRequest(request->InQueueTime);
        TRequest *sending = request.get();
        try {
            PrepareSockets(*sending);
            BuildPacket(*sending);
            // SentTimeMS comes from the engine clock because CheckTimeouts compares against it.
            sending->SentTimeMS = clock->NowMs();
            sending->SentTime = SteadyNanoseconds();
            // If PrepareSockets or BuildPacket throws, `request` still owns the object and the
            // search below finds nothing; if SendPacket throws, the search takes it back from the
            // servicing list.
            Owner.FServicingRequests.push_back(std::move(request));
            Owner.ServicingChanged();
            SendPacket(*sending);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            auto &servicing = Owner.FServicingRequests;
            const auto it = std::find_if(servicing.begin(), servicing.end(),
                                         [&](const std::unique_ptr<TRequest> &r) { return r.get() == sending; });
            if (it != servicing.end()) {
                request = std::move(*it);
                servicing.erase(it);
                Owner.ServicingChanged();
            }
            Owner.RequestFinished(*request);
            ReportSendError(std::move(request), error);
        }
    }
}

// --- TPingEngineAbstract ------------------------------------------------------

TPingEngineAbstract::TPingEngineAbstract(std::shared_ptr<TEngineClock> clock)
    : FClock(clock ? std::move(clock) : TEngineClock::System())
{
    // Completions and errors posted by the packet thread arrive at this endpoint and are served by
    // HandleMessage.
    NotifyWindow = MessageEndpoints::Allocate([this](TMessage &message) { HandleMessage(message); });
}

TPingEngineAbstract::~TPingEngineAbstract()
{
    Destroy();
}

void TPingEngineAbstract::Destroy()
{
    // Runs once; threads stop before the lists are emptied, so the packet thread no longer touches
    // FServicingRequests, and leftover requests are recycled without any callback.
    if (FDestroyed.exchange(true))
        return;
    StopServiceThreads();
    OnSendQueueEmptyChanged = nullptr;
    MessageEndpoints::Release(NotifyWindow);
    NotifyWindow = 0;
    while (!FServicingRequests.empty()) {
        RecycleRequest(std::move(FServicingRequests.back()));
        FServicingRequests.pop_back();
    }
    ServicingChanged();
    {
        std::lock_guard lock(FWaitingLock);
        while (!FWaitingRequests.empty()) {
            RecycleRequest(std::move(FWaitingRequests.back()));
            FWaitingRequests.pop_back();
        }
    }
    {
        std::lock_guard lock(FCompletedLock);
        while (!FCompletedRequests.empty()) {
            RecycleRequest(std::move(FCompletedRequests.back()));
            FCompletedRequests.pop_back();
        }
    }
    FSendQueueEmpty.store(true);
}

// Null is ignored and after Destroy the request is recycled; the second argument is unused. The
// request goes before the first waiting one for which QueuesAhead(its delay, that one's delay)
// holds, else at the end, and the packet thread is created on first use and woken.
void TPingEngineAbstract::AddRequest(std::unique_ptr<TRequest> Request, qint64)
{
    if (!Request)
        return;
    if (FDestroyed) {
        RecycleRequest(std::move(Request));
        return;
    }
    Request->AddedToQueueTime = FClock->NowMs();
    {
        std::lock_guard lock(FWaitingLock);
        const qint32 delay = Request->InQueueTime;
        const auto it =
            std::find_if(FWaitingRequests.begin(), FWaitingRequests.end(),
                         [delay](const std::unique_ptr<TRequest> &r) { return QueuesAhead(delay, r->InQueueTime); });
        FWaitingRequests.insert(it, std::move(Request));
    }
    UpdateSendQueueEmpty(false);
    std::lock_guard lock(ProtectionHandler);
    if (!PrimaryPacketThread)
        CreateServiceThreads();
    PrimaryPacketThread->Event().Set();
}

// Recycling destroys the request here, which RequestsFreed counts.
void TPingEngineAbstract::RecycleRequest(std::unique_ptr<TRequest> Request)
{
    Request.reset();
}

std::vector<std::unique_ptr<TRequest>> TPingEngineAbstract::TakeWaitingRequests(
    const std::function<bool(const TRequest &)> &match)
{
    std::vector<std::unique_ptr<TRequest>> taken;
    bool empty = false;
    {
        std::lock_guard lock(FWaitingLock);
        // Walks backward so erasing index i leaves the lower indices still to visit unchanged; the
        // queue is reported empty only when something was taken.
        for (auto i = FWaitingRequests.size(); i-- > 0;) {
            if (match(*FWaitingRequests[i])) {
                taken.push_back(std::move(FWaitingRequests[i]));
                FWaitingRequests.erase(FWaitingRequests.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        empty = FWaitingRequests.empty();
    }
    if (!taken.empty() && empty)
        UpdateSendQueueEmpty(true);
    return taken;
}

void TPingEngineAbstract::PauseSending()
{
    // Pauses nest; TakeNextRequest hands out nothing while the count is above zero.
    std::lock_guard lock(FWaitingLock);
    ++FSendingPaused;
}

void TPingEngineAbstract::ResumeSending()
{
    {
        // Never drops below zero, and wakes the packet thread so waiting requests go out without
        // waiting for a timeout.
        std::lock_guard lock(FWaitingLock);
        if (FSendingPaused > 0)
            --FSendingPaused;
    }
    std::lock_guard lock(ProtectionHandler);
    if (PrimaryPacketThread)
        PrimaryPacketThread->Event().Set();
}

int TPingEngineAbstract::WaitingCount() const
{
    std::lock_guard lock(FWaitingLock);
    return static_cast<int>(FWaitingRequests.size());
}

QByteArray TPingEngineAbstract::CargoDataString() const
{
    std::lock_guard lock(FCargoLock);
    return FCargoDataString;
}

void TPingEngineAbstract::SetCargoDataString(const QByteArray &value)
{
    std::lock_guard lock(FCargoLock);
    FCargoDataString = value;
}

bool TPingEngineAbstract::ParseCargo() const
{
    std::lock_guard lock(FCargoLock);
    return FParseCargo;
}

void TPingEngineAbstract::SetParseCargo(bool value)
{
    std::lock_guard lock(FCargoLock);
    FParseCargo = value;
}

void TPingEngineAbstract::NetworkChangedEvent(TObject *) {}

void TPingEngineAbstract::StopServiceThreads()
{
    // The pointer is moved out under ProtectionHandler and joined outside it; afterwards
    // PrimaryPacketThread is null.
    std::unique_ptr<TBasePingThread> thread;
    {
        std::lock_guard lock(ProtectionHandler);
        thread = std::move(PrimaryPacketThread);
    }
    if (thread)
        thread->StopAndJoin();
}

// The base only starts an existing PrimaryPacketThread and throws when none has been set.
void TPingEngineAbstract::CreateServiceThreads()
{
    if (!PrimaryPacketThread)
        throw Exception(QStringLiteral("Must create service threads"));
    PrimaryPacketThread->Start();
}

void TPingEngineAbstract::DoSendError(TRequest *Request, std::exception_ptr E)
{
    if (OnSendError)
        OnSendError(this, Request, E);
}

void TPingEngineAbstract::DoReceiveError(TRequest *Request, std::exception_ptr E)
{
    if (OnReceiveError)
        OnReceiveError(this, Request, E);
}

void TPingEngineAbstract::RequestFinished(TRequest &) {}

std::unique_ptr<TRequest> TPingEngineAbstract::CreateRequest()
{
    return std::make_unique<TRequest>();
}

void TPingEngineAbstract::CompleteRequest(std::unique_ptr<TRequest> request)
{
    // Example: hop 7 reaches the target while hops 8 to 10 of the same requester and sample still
    // wait; those three are recycled unsent and DroppedHigherHops grows by 3.
    if (request->EndsTrace()) {
        // On the packet thread, before it takes the next request: a probe
        // beyond the target (or beyond a node that reported it unreachable)
        // would only cost that node another answer.
        const THandle handle = request->NotifyHandle;
        const qint32 sample = request->SampleNum;
        const qint32 hop = request->TTL;
        std::vector<std::unique_ptr<TRequest>> dropped = TakeWaitingRequests(
            [&](const TRequest &r) { return r.NotifyHandle == handle && r.SampleNum == sample && r.TTL > hop; });
        request->DroppedHigherHops += static_cast<qint32>(dropped.size());
        for (std::unique_ptr<TRequest> &r : dropped)
            RecycleRequest(std::move(r));
    }
    {
        std::lock_guard lock(FCompletedLock);
        FCompletedRequests.push_back(std::move(request));
    }
    // One message may serve several completions; HandBackCompleted drains the whole queue.
    PostNotification(NotifyWindow, WM_REQUESTS_COMPLETED);
}

std::unique_ptr<TRequest> TPingEngineAbstract::TakeNextRequest()
{
    std::unique_ptr<TRequest> request;
    bool empty = false;
    {
        std::lock_guard lock(FWaitingLock);
        // Returns nothing while paused or empty, leaving the empty flag untouched.
        if (FWaitingRequests.empty() || FSendingPaused > 0)
            return nullptr;
        request = std::move(FWaitingRequests.front());
        FWaitingRequests.pop_front();
        const bool moreOfSample =
            std::any_of(FWaitingRequests.begin(), FWaitingRequests.end(), [&](const std::unique_ptr<TRequest> &r) {
                return r->NotifyHandle == request->NotifyHandle && r->SampleNum == request->SampleNum;
            });
        // When the taken request was the last waiting one of its requester and sample, the
        // requester gets WM_SAMPLE_ALL_SENT with the sample number.
        if (!moreOfSample)
            PostNotification(request->NotifyHandle, WM_SAMPLE_ALL_SENT, static_cast<quintptr>(request->SampleNum));
        empty = FWaitingRequests.empty();
    }
    UpdateSendQueueEmpty(empty);
    return request;
}

void TPingEngineAbstract::UpdateSendQueueEmpty(bool empty)
{
    // Reports only real changes, so repeated calls with the same state raise nothing.
    if (FSendQueueEmpty.exchange(empty) != empty && OnSendQueueEmptyChanged)
        OnSendQueueEmptyChanged(this, empty);
}

void TPingEngineAbstract::HandleMessage(TMessage &message)
{
    switch (message.Msg) {
    case WM_REQUESTS_COMPLETED:
        HandBackCompleted();
        break;
    case WM_ENGINE_SEND_ERROR:
    case WM_ENGINE_RECEIVE_ERROR: {
        auto *data = dynamic_cast<TEngineErrorData *>(message.LParam.get());
        // A message without error data is ignored; otherwise the callback runs inside Guarded and
        // the carried request is recycled afterwards.
        if (!data)
            break;
        std::unique_ptr<TRequest> request = std::move(data->Request);
        Guarded([&] {
            if (message.Msg == WM_ENGINE_SEND_ERROR)
                DoSendError(request.get(), data->Error);
            else
                DoReceiveError(request.get(), data->Error);
        });
        if (request)
            RecycleRequest(std::move(request));
        break;
    }
    default:
        break;
    }
}

void TPingEngineAbstract::HandBackCompleted()
{
    // Takes one request at a time and releases FCompletedLock before the callback, so the packet
    // thread can keep completing meanwhile; the loop ends when the queue is empty.
    for (;;) {
        std::unique_ptr<TRequest> request;
        {
            std::lock_guard lock(FCompletedLock);
            if (FCompletedRequests.empty())
                return;
            request = std::move(FCompletedRequests.front());
            FCompletedRequests.pop_front();
        }
        Guarded([&] {
            if (OnRequestComplete)
                OnRequestComplete(this, *request);
        });
        RecycleRequest(std::move(request));
    }
}
