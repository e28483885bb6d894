/*
 * Accepts ping and name-lookup requests and runs each one either on a packet-type engine (UDP in
 * Unix style, and TCP) or through a pool of trace threads fed from a waiting queue. On the thread
 * path, requests wait in WaitingTraces under FCritical. A kicker thread keeps calling
 * ServiceCheck, which paces sends, hands the front request to an idle or new trace thread, and
 * returns how long to sleep. FOutstandingPings counts requests, sends and receipts per handle and
 * sample, so that WM_SAMPLE_ALL_SENT goes out once all of a sample's requests are sent. Engines
 * report back through callbacks that become WM_PING_REPLY and WM_REQUEST_DONE notices, and Destroy
 * tears everything down in a fixed order.
 */
#include "PingController.h"

#include "IcmpTrace.h"

#include "ErrorSink.h"
#include "ResolveHost.h"
#include "WinsockUtils.h"

#include <algorithm>

#include <unistd.h>

namespace {

// Name lookups always go through the trace threads. Only UDP probes in Unix style and TCP probes
// go to an engine.
bool IsEnginePath(const TNewTrace &trace)
{
    return !trace.FNeedName
           && ((trace.FPacketType == ptUDP && trace.FUDPPacketStyle == upsUnixStyle) || trace.FPacketType == ptTCP);
}

} // namespace

// --- TKickerThread --------------------------------------------------------------

TKickerThread::TKickerThread(TPingController &controller) : Controller(controller), Event(controller.Clock())
{
    FThread = std::thread([this] { Execute(); });
}

TKickerThread::~TKickerThread()
{
    Stop();
}

void TKickerThread::Terminate()
{
    // The flag is set before the event is signalled, so the woken loop sees it and leaves instead
    // of sleeping again.
    FTerminated.store(true);
    Event.Set();
}

void TKickerThread::Stop()
{
    Terminate();
    if (FThread.joinable())
        FThread.join();
}

void TKickerThread::Execute()
{
    while (!FTerminated.load()) {
        // This is the delay used when ServiceCheck does not return one, because the lambda then
        // leaves it unchanged.
        qint64 delay = 5000;
        Guarded([&] { delay = Controller.ServiceCheck(); });
        SetNextDelay(delay);
        // Checked again because ServiceCheck may take time; a termination requested meanwhile then
        // ends the loop without a wait.
        if (FTerminated.load())
            break;
        Event.Wait(NextDelay());
    }
}

// --- TPingController ------------------------------------------------------------

TPingController::TPingController(std::unique_ptr<TTraceThreadFactory> traceThreadFactory,
                                 std::unique_ptr<TPingEngineFactory> engineFactory, std::shared_ptr<TEngineClock> clock)
    : FClock(clock ? std::move(clock) : TEngineClock::System()), FTraceThreadFactory(std::move(traceThreadFactory)),
      FEngineFactory(std::move(engineFactory)), FOnAllPacketsSent(std::make_unique<TEventMulticaster>())
{
    // Messages posted to FHandle come back through HandleMessage. Destroy releases the endpoint.
    FHandle = MessageEndpoints::Allocate([this](TMessage &message) { HandleMessage(message); });
}

TPingController::~TPingController()
{
    SendFreeNotices();
    Destroy();
}

void TPingController::AddPing(TObject *, THandle NotifyHandle, const QString &IPAddress, qint32 CurMaxHops,
                              qint32 StartDelay, qint32 SampleNum, TEngineSettings *EngineSettings)
{
    // Hop counts above MAX_HOP_COUNT are cut down to it, except FINAL_DESTINATION_HOP and anything
    // beyond it, which pass unchanged.
    if (CurMaxHops > MAX_HOP_COUNT && CurMaxHops < FINAL_DESTINATION_HOP)
        CurMaxHops = MAX_HOP_COUNT;
    if (IPAddress.isEmpty())
        throw EPacketSendError(QStringLiteral("You have to pass an IP address to \"AddPing\""));
    if (!IsIPAddressText(IPAddress))
        throw EPacketSendError(IPAddress + QStringLiteral(" isn't a valid IP address on this system."));
    auto trace = std::make_unique<TNewTrace>();
    trace->FIPAddress = ShortString(IPAddress);
    trace->FCurMaxHops = CurMaxHops;
    trace->FNeedName = false;
    trace->FStartDelay = StartDelay;
    trace->FSampleNum = SampleNum;
    trace->FNotifyHandle = NotifyHandle;
    trace->FEngineSettings = EngineSettings;
    QueueRequest(std::move(trace));
}

void TPingController::AddNameLookup(TObject *, THandle NotifyHandle, const QString &Address, qint32 HopNumber)
{
    auto trace = std::make_unique<TNewTrace>();
    trace->FIPAddress = ShortString(Address);
    // A lookup carries NAME_LOOKUP_HOP as its hop and the caller's hop number in FSampleNum.
    // FNeedName keeps it off the engines and out of the outstanding-ping counts.
    trace->FCurMaxHops = NAME_LOOKUP_HOP;
    trace->FNeedName = true;
    trace->FStartDelay = 0;
    trace->FSampleNum = HopNumber;
    trace->FNotifyHandle = NotifyHandle;
    trace->FEngineSettings = nullptr;
    QueueRequest(std::move(trace));
}

void TPingController::AddTrace(TObject *, THandle, const QString &, const QString &, qint32, TEngineSettings *)
{
    throw EPacketSendError(QStringLiteral("AddTrace only supported for scripted types right now..."));
}

void TPingController::QueueRequest(std::unique_ptr<TNewTrace> trace)
{
    // Requests are refused once Destroy has started, so nothing is queued after the waiting list
    // has been flushed.
    if (FDestroying.load())
        throw EPacketSendError(QStringLiteral("The trace engine is shutting down."));
    trace->TakeSettings(trace->FEngineSettings);
    if (IsEnginePath(*trace)) {
        QueueOnEngine(std::move(trace));
        return;
    }
    const THandle handle = trace->FNotifyHandle;
    // Lookups are not counted, so no sample waits on them before WM_SAMPLE_ALL_SENT.
    if (!trace->FNeedName)
        IncrementOutstandingPing(handle, trace->FSampleNum, trace->FCurMaxHops);
    PostNotification(handle, WM_REQUEST_STARTED);
    {
        std::lock_guard lock(FCritical);
        // Only the first request into an empty queue sets the pacing time. Later requests keep the
        // time that ServiceCheck computed.
        if (WaitingTraces.empty()) {
            SendNextPacketTime = FClock->NowMs() + PacingAfterRequest(trace->FStartDelay);
            LSendNextPacketTimeSet = true;
        }
        const qint32 delay = trace->FStartDelay;
        // The new request is inserted before the first queued request for which QueuesAhead holds,
        // or at the end if there is none.
        const auto it =
            std::find_if(WaitingTraces.begin(), WaitingTraces.end(),
                         [delay](const std::unique_ptr<TNewTrace> &t) { return QueuesAhead(delay, t->FStartDelay); });
        WaitingTraces.insert(it, std::move(trace));
        SetControllerQueueEmpty(false);
        const qsizetype queued = static_cast<qsizetype>(WaitingTraces.size() + ActiveThreadList.size());
        // When queued plus running requests exceed the thread count, each handle gets
        // WM_QUEUE_OVERFLOW with 1 once. A handle already in QueueFullNotifyList gets no further
        // notice.
        if (MaxThreadCount() < queued) {
            std::lock_guard notifyLock(FQueueFullNotifyLock);
            if (std::find(QueueFullNotifyList.begin(), QueueFullNotifyList.end(), handle)
                == QueueFullNotifyList.end()) {
                QueueFullNotifyList.push_back(handle);
                PostNotification(handle, WM_QUEUE_OVERFLOW, 1);
            }
        }
    }
    // The kicker is made lazily, on the first thread-path request. Checking FDestroying under
    // FKickerLock keeps a new kicker from being made after Destroy has taken the old one.
    std::lock_guard kickerLock(FKickerLock);
    if (FDestroying.load())
        return;
    if (!FKickerThread)
        FKickerThread = std::make_unique<TKickerThread>(*this);
    FKickerThread->Kick();
}

TPingEngineAbstract *TPingController::EngineFor(TPacketType type, TEngineSettings *settings)
{
    // TCP has its own slot, and every other packet type reaching here shares the UDP slot. Cargo
    // settings come from the request that creates the engine; settings on later requests do not
    // change an existing engine.
    std::unique_ptr<TPingEngineAbstract> &slot = type == ptTCP ? TCPPingEngine : UDPPingEngine;
    if (slot)
        return slot.get();
    std::unique_ptr<TPingEngineAbstract> engine =
        FEngineFactory ? FEngineFactory->CreatePingEngine(type, FClock) : nullptr;
    // With no factory, or a factory that makes nothing, the request fails before anything is
    // counted or queued.
    if (!engine)
        throw EPacketSendError(QStringLiteral("No engine is available for the packet type ") + PacketTypeToText(type)
                               + QLatin1Char('.'));
    if (settings) {
        engine->SetCargoDataString(settings->CargoData());
        // Every cargo type other than tpctFile is parsed as a template.
        engine->SetParseCargo(settings->PacketCargoType() != tpctFile);
    }
    engine->OnRequestComplete = [this](TPingEngineAbstract *sender, TRequest &request) {
        EngineRequestComplete(sender, request);
    };
    engine->OnSendError = [this](TPingEngineAbstract *sender, TRequest *request, std::exception_ptr error) {
        EngineError(sender, request, error);
    };
    // Receive errors share the send-error handler, so both become a no-reply WM_PING_REPLY through
    // EngineError.
    engine->OnReceiveError = engine->OnSendError;
    engine->OnSendQueueEmptyChanged = [this](TPingEngineAbstract *sender, bool empty) {
        EngineQueueEmptyChanged(sender, empty);
    };
    {
        // Made inside a paused section: it waits for the resume like the others.
        std::lock_guard lock(FCritical);
        if (LPauseDepth > 0)
            engine->PauseSending();
    }
    std::lock_guard lock(FEngineLock);
    // Stored under FEngineLock, because QueueFull, QueueSize, SendQueueEmpty and Destroy read the
    // slots under that lock.
    slot = std::move(engine);
    return slot.get();
}

void TPingController::QueueOnEngine(std::unique_ptr<TNewTrace> trace)
{
    // Made first, so that a missing engine queues nothing.
    TPingEngineAbstract *engine = EngineFor(trace->FPacketType, trace->FEngineSettings);
    std::unique_ptr<TRequest> request = engine->NewRequest();
    request->Assign(*trace);
    // The request is counted before AddRequest hands it on, so the sample's entry exists by the
    // time the engine can report the request complete.
    IncrementOutstandingPing(trace->FNotifyHandle, trace->FSampleNum, trace->FCurMaxHops);
    PostNotification(trace->FNotifyHandle, WM_REQUEST_STARTED);
    engine->SetLastNotifyHandle(trace->FNotifyHandle);
    engine->AddRequest(std::move(request));
}

void TPingController::StopAllPings(THandle AHandle)
{
    {
        std::lock_guard lock(FCritical);
        // The handle at the head of the queue gets WM_QUEUE_OVERFLOW with 0, whether or not it is
        // the handle being stopped.
        if (!WaitingTraces.empty())
            PostNotification(WaitingTraces.front()->FNotifyHandle, WM_QUEUE_OVERFLOW, 0);
        // Walks backwards so that erasing an element does not shift the elements still to be
        // visited.
        for (auto i = WaitingTraces.size(); i-- > 0;) {
            if (WaitingTraces[i]->FNotifyHandle == AHandle) {
                PostNotification(AHandle, WM_REQUEST_DONE);
                WaitingTraces.erase(WaitingTraces.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        UpdateQueueEmpty();
        // Running traces are only cancelled. They leave ActiveThreadList when their thread reports
        // idle.
        for (TTraceThreadBase *thread : ActiveThreadList) {
            if (thread->NotifyHandle() == AHandle)
                thread->Cancel();
        }
    }
    // Once the handle's samples are retired, later decrements and receipts for them find no data
    // and are ignored.
    FOutstandingPings.RetireAll(AHandle);
}

void TPingController::PauseNewRequestServicing()
{
    // FCritical stays locked from here until the matching ResumeNewRequestServicing, so the thread
    // path is frozen in between and both calls must run on the same thread. Nested pauses lock
    // FCritical again on that thread. LPauseDepth counts the nesting, and only the outermost pair
    // pauses and resumes the engines.
    FCritical.lock();
    if (++LPauseDepth == 1) {
        std::lock_guard lock(FEngineLock);
        for (TPingEngineAbstract *engine : {UDPPingEngine.get(), TCPPingEngine.get()}) {
            if (engine)
                engine->PauseSending();
        }
    }
}

void TPingController::ResumeNewRequestServicing()
{
    if (--LPauseDepth == 0) {
        std::lock_guard lock(FEngineLock);
        for (TPingEngineAbstract *engine : {UDPPingEngine.get(), TCPPingEngine.get()}) {
            if (engine)
                engine->ResumeSending();
        }
    }
    FCritical.unlock();
}

int TPingController::EngineQueued(TPingEngineAbstract *engine) const
{
    // A null engine counts as empty; otherwise waiting and in-service requests are added together.
    return engine ? engine->WaitingCount() + engine->ServicingCount() : 0;
}

bool TPingController::QueueFull(const TEngineSettings *EngineSettings)
{
    // Without settings, both engines and the thread path are checked. With UDP or TCP settings,
    // only that engine is checked.
    const TPacketType type = EngineSettings ? EngineSettings->PacketType() : ptDefault;
    const int max = MaxThreadCount();
    bool full = false;
    {
        std::lock_guard lock(FEngineLock);
        if (UDPPingEngine && (!EngineSettings || type == ptUDP))
            full = max < EngineQueued(UDPPingEngine.get());
        if (TCPPingEngine && (!EngineSettings || type == ptTCP) && !full)
            full = max < EngineQueued(TCPPingEngine.get());
    }
    if (EngineSettings && (type == ptUDP || type == ptTCP))
        return full;
    std::lock_guard lock(FCritical);
    if (!full) {
        const qint64 active = static_cast<qint64>(ActiveThreadList.size());
        const qint64 waiting = static_cast<qint64>(WaitingTraces.size());
        // The thread path is full once active >= max, that is, every allowed thread is busy. It is
        // also full when active + waiting exceeds max by more than MAX_HOP_COUNT.
        full = active >= max || active + waiting > max + MAX_HOP_COUNT;
    }
    return full;
}

int TPingController::QueueSize(const TEngineSettings *EngineSettings)
{
    const TPacketType type = EngineSettings ? EngineSettings->PacketType() : ptDefault;
    int size = 0;
    {
        std::lock_guard lock(FEngineLock);
        if (UDPPingEngine && (!EngineSettings || type == ptUDP))
            size = EngineQueued(UDPPingEngine.get());
        if (TCPPingEngine && (!EngineSettings || type == ptTCP))
            size = std::max(size, EngineQueued(TCPPingEngine.get()));
    }
    if (EngineSettings && (type == ptUDP || type == ptTCP))
        return size;
    std::lock_guard lock(FCritical);
    // Returns the largest of the engine and thread-path counts, not their sum.
    return std::max(size, static_cast<int>(ActiveThreadList.size() + WaitingTraces.size()));
}

void TPingController::SetMaxThreadCount(int value)
{
    FMaxThreadCount.store(std::clamp(value, TEngineLimits::MinThreadCount, TEngineLimits::MaxThreadCount));
}

bool TPingController::SendQueueEmpty() const
{
    // The controller's own flag is tested first, so the engine lock is taken only while the
    // waiting list is empty.
    if (!FControllerQueueEmpty.load())
        return false;
    std::lock_guard lock(FEngineLock);
    return (!UDPPingEngine || UDPPingEngine->SendQueueEmpty()) && (!TCPPingEngine || TCPPingEngine->SendQueueEmpty());
}

void TPingController::IncrementOutstandingPing(THandle NotifyHandle, qint32 SampleNumber, qint32 HopNumber)
{
    std::lock_guard lock(FOutstandingPings.Monitor());
    // Passing true creates the sample's entry on first use. Every other lookup in this file passes
    // false, which ignores samples not yet counted or already retired.
    TOutstandingPingData *data = FOutstandingPings.Element(NotifyHandle, SampleNumber, true);
    if (!data)
        return;
    ++data->Count;
    // A final-destination probe marks the sample as sure to get a final reply and leaves
    // HighestHop unchanged.
    if (HopNumber == FINAL_DESTINATION_HOP)
        data->FinalReplyGuaranteed = true;
    else if (HopNumber > data->HighestHop)
        data->HighestHop = HopNumber;
}

void TPingController::DecrementOutstandingPing(THandle NotifyHandle, qint32 SampleNumber, qint32)
{
    bool allSent = false;
    {
        std::lock_guard lock(FOutstandingPings.Monitor());
        // A sample that was stopped or retired is not brought back.
        TOutstandingPingData *data = FOutstandingPings.Element(NotifyHandle, SampleNumber, false);
        if (!data)
            return;
        --data->Count;
        // A decrement that brings Count down to Sent also completes the sample. With Count 3 and
        // Sent 2, removing one request leaves 2 == 2, and the notice is posted once the monitor is
        // released.
        allSent = data->Count == data->Sent;
    }
    if (allSent)
        PostNotification(NotifyHandle, WM_SAMPLE_ALL_SENT, static_cast<quintptr>(SampleNumber));
}

bool TPingController::AcknowledgeReceipt(THandle NotifyHandle, qint32 SampleNumber)
{
    std::lock_guard lock(FOutstandingPings.Monitor());
    TOutstandingPingData *data = FOutstandingPings.Element(NotifyHandle, SampleNumber, false);
    if (!data)
        return false; // a late reply: its sample was retired or stopped
    ++data->Received;
    return true;
}

bool TPingController::GetFinalReplyGuaranteed(THandle NotifyHandle, qint32 SampleNumber)
{
    std::lock_guard lock(FOutstandingPings.Monitor());
    const TOutstandingPingData *data = FOutstandingPings.Element(NotifyHandle, SampleNumber, false);
    return data && data->FinalReplyGuaranteed;
}

void TPingController::RetireElementData(TOutstandingPingData *Data)
{
    FOutstandingPings.Retire(Data);
}

void TPingController::CountSent(THandle handle, qint32 sample)
{
    bool allSent = false;
    {
        std::lock_guard lock(FOutstandingPings.Monitor());
        TOutstandingPingData *data = FOutstandingPings.Element(handle, sample, false);
        if (!data)
            return;
        ++data->Sent;
        // ServiceCheck calls this after each hand-out of a probe. The notice goes out when Sent
        // reaches Count, for example on the third send of a sample counted three times.
        allSent = data->Sent == data->Count;
    }
    if (allSent)
        PostNotification(handle, WM_SAMPLE_ALL_SENT, static_cast<quintptr>(sample));
}

qint64 TPingController::ServiceCheck()
{
    // Retired threads are joined first, before FCritical is taken, because each WaitFor may block
    // for up to ThreadStopTimeout.
    ReapRetiredThreads();
    THandle handle = 0;
    qint32 sample = 0;
    bool probe = false;
    {
        std::lock_guard lock(FCritical);
        if (FDestroying.load())
            return -1;
        if (WaitingTraces.empty()) {
            FICMPQueueFull = false;
            // With nothing waiting, the kicker sleeps long; QueueRequest kicks it when work
            // arrives.
            return 300000;
        }
        const qint64 now = FClock->NowMs();
        // The wait is capped at 5000, so the kicker checks again at least that often. When no
        // pacing time is set, the send happens now.
        const qint64 wait = LSendNextPacketTimeSet ? std::min<qint64>(SendNextPacketTime - now, 5000) : 0;
        if (wait > 0)
            return wait;
        TTraceThreadBase *thread = nullptr;
        // Idle threads are reused before new ones are made. TraceThreadIdle puts the most recently
        // idle thread at the front, so that thread is taken first. A new thread is made only while
        // fewer than MaxThreadCount are active.
        if (!InActiveThreadList.empty()) {
            thread = InActiveThreadList.front();
            InActiveThreadList.erase(InActiveThreadList.begin());
            ActiveThreadList.push_back(thread);
        } else if (static_cast<qint64>(ActiveThreadList.size()) < MaxThreadCount() && FTraceThreadFactory) {
            std::unique_ptr<TTraceThreadBase> created = FTraceThreadFactory->CreateTraceThread(*this);
            thread = created.get();
            TraceList.push_back(std::move(created));
            ActiveThreadList.push_back(thread);
        } else {
            FICMPQueueFull = true;
            return 300000; // a thread that becomes idle wakes the kicker
        }
        std::unique_ptr<TNewTrace> trace = std::move(WaitingTraces.front());
        WaitingTraces.erase(WaitingTraces.begin());
        // Reaching exactly MaxThreadCount queued plus active sends WM_QUEUE_OVERFLOW with 0 to the
        // handle of the request just taken.
        if (static_cast<qint64>(WaitingTraces.size() + ActiveThreadList.size()) == MaxThreadCount())
            PostNotification(trace->FNotifyHandle, WM_QUEUE_OVERFLOW, 0);
        SendNextPacketTime = now + PacingAfterRequest(trace->FStartDelay);
        LSendNextPacketTimeSet = true;
        UpdateQueueEmpty();
        handle = trace->FNotifyHandle;
        sample = trace->FSampleNum;
        probe = !trace->FNeedName;
        // DoTrace runs while FCritical is held. The send is counted after the lock is released,
        // using the handle and sample copied before the trace was moved away.
        thread->DoTrace(std::move(trace));
    }
    if (probe)
        CountSent(handle, sample);
    return 0;
}

void TPingController::TraceThreadIdle(TTraceThreadBase *thread)
{
    {
        std::lock_guard lock(FCritical);
        const auto it = std::find(ActiveThreadList.begin(), ActiveThreadList.end(), thread);
        if (it == ActiveThreadList.end())
            return; // dropped by Destroy, or never handed out
        ActiveThreadList.erase(it);
        // Putting the thread at the front makes ServiceCheck reuse it next. The kick lets a queue
        // held back with FICMPQueueFull move on.
        InActiveThreadList.insert(InActiveThreadList.begin(), thread);
    }
    std::lock_guard kickerLock(FKickerLock);
    if (FKickerThread)
        FKickerThread->Kick();
}

bool TPingController::RetireTraceThread(TTraceThreadBase *thread)
{
    {
        std::lock_guard lock(FCritical);
        if (FDestroying.load())
            return false; // Destroy terminates and joins it
        // A thread that is still active, or that TraceList does not own, is not retired.
        if (std::find(ActiveThreadList.begin(), ActiveThreadList.end(), thread) != ActiveThreadList.end())
            return false;
        const auto it =
            std::find_if(TraceList.begin(), TraceList.end(), [thread](const auto &t) { return t.get() == thread; });
        if (it == TraceList.end())
            return false;
        InActiveThreadList.erase(std::remove(InActiveThreadList.begin(), InActiveThreadList.end(), thread),
                                 InActiveThreadList.end());
        std::lock_guard retiredLock(FRetiredLock);
        // Ownership moves from TraceList to RetiredThreads, which ReapRetiredThreads swaps out
        // under FRetiredLock.
        RetiredThreads.push_back(std::move(*it));
        TraceList.erase(it);
    }
    // The kicker joins and frees it.
    std::lock_guard kickerLock(FKickerLock);
    if (FKickerThread)
        FKickerThread->Kick();
    return true;
}

void TPingController::ReapRetiredThreads()
{
    std::vector<std::unique_ptr<TTraceThreadBase>> retired;
    {
        std::lock_guard lock(FRetiredLock);
        // Swapped out so the waits below run without FRetiredLock held.
        retired.swap(RetiredThreads);
    }
    for (std::unique_ptr<TTraceThreadBase> &thread : retired) {
        if (!thread->WaitFor(ThreadStopTimeout)) {
            // Still running: freeing it would pull the object from under it.
            HandleException(std::make_exception_ptr(Exception(QStringLiteral("A trace thread did not end in time."))));
            (void)thread.release();
        }
    }
}

void TPingController::DropAnsweredProbes(THandle NotifyHandle, qint32 SampleNum, qint32 AnsweredHop)
{
    // Waiting probes of the same handle and sample whose hop is beyond the answered hop are
    // dropped. Each one ends as if answered, with a WM_REQUEST_DONE and a receipt, and one
    // WM_SAMPLE_ALL_SENT follows if any were removed.
    std::lock_guard lock(FCritical);
    int removed = 0;
    for (auto i = WaitingTraces.size(); i-- > 0;) {
        const TNewTrace &trace = *WaitingTraces[i];
        if (!trace.FNeedName && trace.FNotifyHandle == NotifyHandle && trace.FSampleNum == SampleNum
            && trace.FCurMaxHops > AnsweredHop) {
            PostNotification(NotifyHandle, WM_REQUEST_DONE);
            AcknowledgeReceipt(NotifyHandle, SampleNum);
            WaitingTraces.erase(WaitingTraces.begin() + static_cast<std::ptrdiff_t>(i));
            ++removed;
        }
    }
    if (removed > 0)
        PostNotification(NotifyHandle, WM_SAMPLE_ALL_SENT, static_cast<quintptr>(SampleNum));
    UpdateQueueEmpty();
}

void TPingController::EngineRequestComplete(TPingEngineAbstract *engine, TRequest &request)
{
    auto reply = std::make_unique<TPingReply>();
    reply->Hop = static_cast<quint8>(request.TTL);
    reply->ReachedAddress = ShortString(request.ReachedIPAddress);
    reply->RoundTrip = RoundTripToSample(request.ElapsedTime);
    reply->RoundTripMs = request.ElapsedTime >= 0 ? request.ElapsedTime : -1;
    reply->SampleNum = request.SampleNum;
    reply->Message = ShortString(request.ResultMessage);
    reply->TargetAddress = ShortString(request.Target);
    // The ICMP type, code and MTU are copied only when the status and the code both fit in 0..255.
    // Any other status leaves the reply's defaults.
    if (request.Status >= 0 && request.Status <= 255 && request.IcmpCode >= 0 && request.IcmpCode <= 255) {
        reply->IcmpType = static_cast<qint16>(request.Status);
        reply->IcmpCode = static_cast<qint16>(request.IcmpCode);
        // The MTU is capped so it fits the signed field.
        reply->NextHopMtu = static_cast<qint32>(std::min<quint32>(request.NextHopMtu, 0x7FFFFFFF));
    }
    // Time exceeded (ICMP type 11) is tested before the target check. A timeout keeps no round
    // trip.
    if (request.Status == 11) {
        reply->Kind = rkTTLExpired;
    } else if (request.AnswersTarget()) {
        reply->Kind = rkDestination;
    } else if (request.Status == STATUS_TIMED_OUT) {
        reply->Kind = rkNoReply;
        reply->RoundTrip = SAMPLE_LOST;
        reply->RoundTripMs = -1;
    } else {
        reply->Kind = rkOtherReply;
    }
    // A destination-unreachable answer (type 3) that did not come from the target and has no
    // message gets one built from the family, code and MTU, with the target appended.
    if (request.Status == 3 && reply->Kind == rkOtherReply && reply->Message.isEmpty()) {
        const QString text = TMS_ICMPTrace::UnreachableMessage(AddressKindOfText(request.Target) == atIpV6,
                                                               request.Status, request.IcmpCode, request.NextHopMtu);
        if (!text.isEmpty())
            reply->Message = ShortString(text + QStringLiteral(" to ") + request.Target);
    }
    const THandle handle = request.NotifyHandle;
    if (request.EndsTrace()) {
        // The engine took the probes beyond the target out of its queue when
        // the answer came in; any queued since go now. They end as on the
        // trace-thread path (DropAnsweredProbes).
        const qint32 sample = request.SampleNum;
        const qint32 hop = request.TTL;
        std::vector<std::unique_ptr<TRequest>> dropped = engine->TakeWaitingRequests(
            [&](const TRequest &r) { return r.NotifyHandle == handle && r.SampleNum == sample && r.TTL > hop; });
        // DroppedHigherHops counts the probes the engine already removed. Those and the ones taken
        // here end the same way, with one WM_REQUEST_DONE and one receipt each.
        const qint64 ended = static_cast<qint64>(request.DroppedHigherHops) + static_cast<qint64>(dropped.size());
        for (std::unique_ptr<TRequest> &r : dropped)
            engine->RecycleRequest(std::move(r));
        for (qint64 i = 0; i < ended; ++i) {
            PostNotification(handle, WM_REQUEST_DONE);
            AcknowledgeReceipt(handle, sample);
        }
        if (ended > 0)
            PostNotification(handle, WM_SAMPLE_ALL_SENT, static_cast<quintptr>(sample));
    }
    PostNotification(handle, WM_PING_REPLY, 0, std::move(reply));
    PostNotification(handle, WM_REQUEST_DONE);
}

void TPingController::EngineError(TPingEngineAbstract *engine, TRequest *request, std::exception_ptr error)
{
    auto reply = std::make_unique<TPingReply>();
    reply->Kind = rkNoReply;
    reply->RoundTrip = SAMPLE_LOST;
    reply->Message = ShortString(ExceptionMessage(error));
    if (request) {
        reply->Hop = static_cast<quint8>(request->TTL);
        // With no answering address, the target stands as the reached address.
        reply->ReachedAddress = ShortString(request->Target);
        reply->TargetAddress = ShortString(request->Target);
        reply->SampleNum = request->SampleNum;
        reply->NextHopMtu = static_cast<qint32>(std::min<quint32>(request->NextHopMtu, 0x7FFFFFFF));
        PostNotification(request->NotifyHandle, WM_PING_REPLY, 0, std::move(reply));
        PostNotification(request->NotifyHandle, WM_REQUEST_DONE);
        return;
    }
    // A failure of no request (the receiver's socket, say): it belongs to no
    // hop and no sample, so the requester stores nothing for it (sample -1 is
    // outside every data set), and no request ends with it. The user learns
    // of it through the error sink.
    reply->Hop = 0;
    reply->SampleNum = -1;
    PostNotification(engine->LastNotifyHandle(), WM_PING_REPLY, 0, std::move(reply));
    HandleException(error);
}

void TPingController::EngineQueueEmptyChanged(TPingEngineAbstract *, bool)
{
    if (SendQueueEmpty())
        PostNotification(FHandle, WM_ALL_PACKETS_SENT);
}

void TPingController::SetControllerQueueEmpty(bool empty)
{
    // Only a change of the flag counts, and SendQueueEmpty reads the new value. In effect, the
    // notice goes out when the waiting list becomes empty while both engines are empty too.
    if (FControllerQueueEmpty.exchange(empty) != empty && SendQueueEmpty())
        PostNotification(FHandle, WM_ALL_PACKETS_SENT);
}

void TPingController::UpdateQueueEmpty()
{
    // Reads WaitingTraces without locking; every caller in this file holds FCritical.
    SetControllerQueueEmpty(WaitingTraces.empty());
}

void TPingController::HandleMessage(TMessage &message)
{
    if (message.Msg == WM_ALL_PACKETS_SENT && FOnAllPacketsSent)
        FOnAllPacketsSent->Notify(this);
}

QString TPingController::CurrentComputerName()
{
    // The buffer is one byte longer than the size passed to gethostname, so the name stays
    // zero-terminated even when cut short.
    char name[129] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return QString();
    return QString::fromLocal8Bit(name).left(128);
}

QString TPingController::CurrentComputerIPAddress()
{
    const QString name = CurrentComputerName();
    if (name.isEmpty())
        return QStringLiteral("0.0.0.0");
    try {
        return LookupHostAddress(name, dlt_IPv4only);
    } catch (const std::exception &) {
        return QStringLiteral("0.0.0.0");
    }
}

void TPingController::Destroy()
{
    if (FDestroyed)
        return;
    FDestroyed = true;
    // FDestroying makes QueueRequest, ServiceCheck and RetireTraceThread refuse or stop from here
    // on.
    FDestroying.store(true);

    // 1. The kicker.
    std::unique_ptr<TKickerThread> kicker;
    {
        std::lock_guard lock(FKickerLock);
        kicker = std::move(FKickerThread);
    }
    // Stopped after FKickerLock is released, so a thread calling TraceThreadIdle or
    // RetireTraceThread can still take that lock meanwhile.
    if (kicker)
        kicker->Stop();

    // 2. The trace threads, last first: terminated (which cancels and wakes
    // them), then joined, all within one deadline.
    std::vector<std::unique_ptr<TTraceThreadBase>> threads;
    {
        std::lock_guard lock(FCritical);
        // The lists are emptied under FCritical, so TraceThreadIdle and RetireTraceThread called
        // from a thread still running find nothing to move.
        threads = std::move(TraceList);
        TraceList.clear();
        ActiveThreadList.clear();
        InActiveThreadList.clear();
    }
    {
        std::lock_guard lock(FRetiredLock);
        for (auto &t : RetiredThreads)
            threads.push_back(std::move(t));
        RetiredThreads.clear();
    }
    for (auto it = threads.rbegin(); it != threads.rend(); ++it)
        (*it)->Terminate();
    // One shared deadline: each wait gets only the time that is left, never less than zero, so all
    // the joins together stay within ThreadStopTimeout.
    const auto deadline = std::chrono::steady_clock::now() + ThreadStopTimeout;
    for (auto it = threads.rbegin(); it != threads.rend(); ++it) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if ((*it)->WaitFor(std::max(left, std::chrono::milliseconds(0))))
            it->reset();
    }
    for (auto &thread : threads) {
        if (thread) {
            // A thread that did not end keeps its object: it no longer calls
            // the controller (it was terminated), and freeing it under its
            // feet would be worse than the leak.
            WriteErrorToStderr(QStringLiteral("A trace thread did not end in time."));
            (void)thread.release();
        }
    }

    // 3. The waiting requests end.
    {
        std::lock_guard lock(FCritical);
        // As in StopAllPings, the handle at the head of the queue is told that the overflow is
        // over before every waiting request ends.
        if (!WaitingTraces.empty())
            PostNotification(WaitingTraces.front()->FNotifyHandle, WM_QUEUE_OVERFLOW, 0);
        for (const auto &trace : WaitingTraces)
            PostNotification(trace->FNotifyHandle, WM_REQUEST_DONE);
        WaitingTraces.clear();
    }

    // 4. Engines and the endpoint.
    std::unique_ptr<TPingEngineAbstract> udp;
    std::unique_ptr<TPingEngineAbstract> tcp;
    {
        std::lock_guard lock(FEngineLock);
        udp = std::move(UDPPingEngine);
        tcp = std::move(TCPPingEngine);
    }
    // The engines are freed after FEngineLock is released, and then the controller's endpoint is
    // released.
    udp.reset();
    tcp.reset();
    MessageEndpoints::Release(FHandle);
    FHandle = 0;
}

int TPingController::WaitingCount()
{
    std::lock_guard lock(FCritical);
    return static_cast<int>(WaitingTraces.size());
}

int TPingController::ActiveThreadCount()
{
    std::lock_guard lock(FCritical);
    return static_cast<int>(ActiveThreadList.size());
}

int TPingController::IdleThreadCount()
{
    std::lock_guard lock(FCritical);
    return static_cast<int>(InActiveThreadList.size());
}

int TPingController::TraceThreadCount()
{
    std::lock_guard lock(FCritical);
    return static_cast<int>(TraceList.size());
}

bool TPingController::ICMPQueueFull()
{
    std::lock_guard lock(FCritical);
    return FICMPQueueFull;
}
