/*
 * Runs each trace thread's request loop. The constructor starts Execute, DoTrace hands over a
 * request and sets Event, and Execute runs a reverse lookup or one probe, posts the results and
 * WM_REQUEST_DONE to the request's notify handle, then rejoins the controller's idle list. Cancel
 * and Terminate may come from other threads; they reach the trace thread through atomics,
 * FTraceLock and the trace's cancel event. WaitFor returns once Execute has finished.
 */
#include "TraceThread.h"

#include "ErrorSink.h"
#include "IcmpTrace.h"
#include "RawSocketTrace.h"

#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <typeinfo>

namespace {

const char NoName[] = " -------------- ";

// One observer for all trace threads, held in a function-local static; SetProbeObserver replaces
// it and RunProbe calls it on whichever trace thread ran the probe.
TTraceThread::TProbeObserver &Observer()
{
    static TTraceThread::TProbeObserver observer;
    return observer;
}

qint64 SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void TTraceThread::SetProbeObserver(TProbeObserver observer)
{
    Observer() = std::move(observer);
}

QString ReverseLookup(const QString &address)
{
    const TAddressType kind = AddressKindOfText(address);
    if (kind != atIpV4 && kind != atIpV6)
        throw EPacketSendError(QStringLiteral("Address %1 is not an IP.").arg(address));
    TIPAddress parsed;
    if (!parsed.TrySetValue(address))
        return QString::fromLatin1(NoName);
    sockaddr_storage storage{};
    const socklen_t length = parsed.toSockAddr(storage);
    char host[NI_MAXHOST] = "";
    // NI_NAMEREQD makes getnameinfo fail instead of returning the numeric form, so an address
    // without a name, a failed conversion (length 0) or an empty answer all give the no-name text.
    if (length == 0
        || getnameinfo(reinterpret_cast<const sockaddr *>(&storage), length, host, sizeof host, nullptr, 0, NI_NAMEREQD)
               != 0
        || host[0] == '\0')
        return QString::fromLatin1(NoName);
    return QString::fromUtf8(host);
}

std::unique_ptr<TTrace> TTraceThread::CreateTrace(TPacketType type, TUDPPacketStyle style, TTraceThread *thread)
{
    switch (type) {
    case ptDefault:
    case ptICMPStandard:
    case ptICMPHighPerformanceTimers:
        return std::make_unique<TMS_ICMPTrace>(thread);
    case ptRawSockets:
        return std::make_unique<TRawSocket_Trace>(thread);
    case ptUDP:
    case ptTCP:
    case ptScriptEngine:
    case ptCOMEngine:
        break;
    }
    Q_UNUSED(style);
    return nullptr;
}

TTraceThread::TTraceThread(TPingController &controller) : ControlObj(controller), Event(controller.Clock())
{
    FThread = std::thread([this] { Execute(); });
}

TTraceThread::~TTraceThread()
{
    // Terminate first so a waiting Execute wakes and ends; a destructor running on the thread
    // itself detaches, since joining its own thread would throw.
    Terminate();
    if (FThread.joinable()) {
        if (FThread.get_id() == std::this_thread::get_id())
            FThread.detach();
        else
            FThread.join();
    }
}

void TTraceThread::DoTrace(std::unique_ptr<TNewTrace> request)
{
    if (!request)
        return;
    FDispatchedNs = SteadyNowNs();
    if (!request->FNeedName) {
        std::unique_ptr<TTrace> trace = CreateTrace(request->FPacketType, request->FUDPPacketStyle, this);
        // The lock keeps Cancel from calling into a trace while it is being replaced. A trace of
        // the same class is kept, so it lasts across requests; a name lookup leaves the current
        // trace alone.
        std::lock_guard lock(FTraceLock);
        if (!trace) {
            Trace.reset();
        } else if (!Trace) {
            Trace = std::move(trace);
        } else {
            const TTrace &current = *Trace;
            const TTrace &wanted = *trace;
            if (typeid(current) != typeid(wanted))
                Trace = std::move(trace);
        }
    }
    // Both handle and request are in place before Event.Set wakes the thread.
    FNotifyHandle.store(request->FNotifyHandle);
    FRequest = std::move(request);
    Event.Set();
}

void TTraceThread::Cancel()
{
    // The flag is set before taking the lock, so a request not yet started is skipped and a
    // running one posts no reply, even when there is no trace to cancel.
    LCanceled.store(true);
    std::lock_guard lock(FTraceLock);
    if (Trace)
        Trace->CancelTrace();
}

void TTraceThread::Terminate()
{
    FTerminated.store(true);
    Cancel();
    Event.Set();
}

bool TTraceThread::WaitFor(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock lock(FDoneLock);
        if (!FDoneCondition.wait_for(lock, timeout, [this] { return FDone; }))
            return false;
    }
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
    return true;
}

void TTraceThread::Execute()
{
    while (!Terminated()) {
        // A false wait means IdleRetireMs (300000 ms) passed with no request; under the
        // controller's lock the thread asks to retire and keeps waiting if the controller keeps
        // it.
        if (!Event.Wait(IdleRetireMs)) {
            if (Terminated())
                break;
            std::lock_guard lock(ControlObj.Critical());
            if (!Terminated() && ControlObj.RetireTraceThread(this))
                break;
            continue;
        }
        const THandle handle = FNotifyHandle.load();
        // A cancelled request, one without a handle, or one after Terminate is skipped, yet a
        // nonzero handle still gets WM_REQUEST_DONE below.
        if (!LCanceled.load() && handle != 0 && !Terminated() && FRequest) {
            Guarded([this] {
                if (FRequest->FNeedName)
                    RunNameLookup(*FRequest);
                else
                    RunProbe(*FRequest);
            });
        }
        if (handle != 0)
            PostNotification(handle, WM_REQUEST_DONE);
        {
            // The trace's cancel is cleared only after the request ends, so a Cancel that arrived
            // during the run cannot reach the next request.
            std::lock_guard lock(FTraceLock);
            if (Trace)
                Trace->ResetCancel();
        }
        // Thread state is cleared before the thread offers itself as idle, so the next DoTrace
        // finds no leftover request, handle or cancel; once terminated it does not rejoin the idle
        // list.
        LCanceled.store(false);
        FRequest.reset();
        FNotifyHandle.store(0);
        std::lock_guard lock(ControlObj.Critical());
        if (!Terminated())
            ControlObj.TraceThreadIdle(this);
    }
    {
        // The trace is destroyed on this thread before FDone lets WaitFor return.
        std::lock_guard lock(FTraceLock);
        Trace.reset();
    }
    std::lock_guard lock(FDoneLock);
    FDone = true;
    FDoneCondition.notify_all();
}

void TTraceThread::RunNameLookup(const TNewTrace &request)
{
    auto record = std::make_unique<TNameLookup>();
    record->HopNumber = request.FSampleNum;
    record->IPAddress = request.FIPAddress;
    record->LookupType = 2;
    record->HostName = ReverseLookup(request.FIPAddress);
    // The lookup result is dropped when the request was cancelled or the thread terminated while
    // getnameinfo ran.
    if (!LCanceled.load() && !Terminated())
        PostNotification(FNotifyHandle.load(), WM_NAME_LOOKUP_DONE, 0, std::move(record));
}

void TTraceThread::RunProbe(const TNewTrace &request)
{
    // Only the low 8 bits of FCurMaxHops count: 300 gives hop 44.
    const quint8 hop = static_cast<quint8>(request.FCurMaxHops & 0xFF);
    TTrace *trace = nullptr;
    {
        std::lock_guard lock(FTraceLock);
        trace = Trace.get();
    }
    if (static_cast<int>(request.FPacketType) >= 8)
        throw EPacketSendError(QStringLiteral("Unknown Ping Engine Type"));
    // Scripted probes do not run here; the request just ends.
    if (request.FPacketType == ptScriptEngine)
        return;
    const THandle handle = FNotifyHandle.load();
    auto reply = std::make_unique<TPingReply>();
    reply->Hop = hop;
    reply->SampleNum = request.FSampleNum;
    reply->TargetAddress = ShortString(request.FIPAddress);
    if (!trace) {
        // Types that run elsewhere, or not in this build.
        reply->Kind = rkNoReply;
        reply->RoundTrip = SAMPLE_LOST;
        reply->Message = ShortString(QStringLiteral("Packet type %1 does not run on a trace thread.")
                                         .arg(PacketTypeToText(request.FPacketType)));
    } else {
        trace->Prepare(request);
        trace->DoTrace();

        if (hop == MULTI_ADDRESS_HOP) {
            if (trace->ResponseType() != rkDestination && !trace->ReachedIPAddress().isEmpty()) {
                trace->SetMsg(QStringLiteral("TTL Expired in transit @ %1 targeting %2 in %3ms.")
                                  .arg(trace->ReachedIPAddress(), request.FIPAddress)
                                  .arg(trace->ElapsedTime()));
                trace->SetResponseType(rkNoReply);
                trace->SetElapsedTime(-32768);
            }
            reply->ReachedAddress = ShortString(request.FIPAddress);
        } else {
            reply->ReachedAddress = ShortString(trace->ReachedIPAddress());
        }
        // A negative ElapsedTime becomes SAMPLE_LOST; RoundTripMs keeps the unrounded value when
        // the trace gave one (>= 0), else the whole-millisecond figure.
        reply->RoundTrip = trace->ElapsedTime() < 0 ? SAMPLE_LOST : RoundTripToSample(qint64{trace->ElapsedTime()});
        if (trace->ElapsedTime() >= 0)
            reply->RoundTripMs = trace->RoundTripMs() >= 0 ? trace->RoundTripMs() : trace->ElapsedTime();
        reply->Kind = trace->ResponseType();
        reply->Message = ShortString(trace->Msg());
        reply->IcmpType = trace->IcmpType();
        reply->IcmpCode = trace->IcmpCode();
        reply->NextHopMtu = trace->NextHopMtu();
        if (Observer()) {
            TProbeRecord record;
            record.Target = request.FIPAddress;
            record.Hop = hop;
            record.SampleNum = request.FSampleNum;
            record.Kind = reply->Kind;
            record.DispatchedNs = FDispatchedNs;
            record.SentNs = trace->SentAtNs();
            record.RoundTripMs = trace->RoundTripMs();
            Observer()(record);
        }
    }
    // The target's answer and an unreachable report from any hop end the
    // trace: the probes of the sample beyond that hop would only cost the
    // answering node another answer (and a router's error budget is small).
    if ((reply->Kind == rkDestination || reply->Kind == rkOtherReply) && !Terminated())
        ControlObj.DropAnsweredProbes(handle, request.FSampleNum, hop);
    // DropAnsweredProbes above runs even for a cancelled request; only the reply itself is
    // withheld, while Execute still posts WM_REQUEST_DONE.
    if (!LCanceled.load() && !Terminated())
        PostNotification(handle, WM_PING_REPLY, 0, std::move(reply));
}

std::unique_ptr<TTraceThreadBase> TStandardTraceThreadFactory::CreateTraceThread(TPingController &controller)
{
    return std::make_unique<TTraceThread>(controller);
}
