/*
 * Sends UDP probes and matches ICMP errors to them. The packet thread opens one UDP socket with
 * its error queue on, gives each probe its own target port from the port list and records the send
 * time; the receive thread waits on that same socket, reads queued ICMP errors with kernel
 * timestamps and queues them. ProcessReplies pairs each error with a servicing request by ports
 * and target address; RequestFinished frees or parks the port.
 */
#include "UdpEngine.h"

#include "IcmpEcho.h"
#include "PacketCargo.h"
#include "WinsockUtils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

QString ErrnoText(int error)
{
    return SocketErrorText(SocketErrorFromErrno(error));
}

qint64 SteadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

qint64 RealtimeNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The kernel stamp is used when present and not before the send, else the read time, and the
// result never goes below 0: sent 1000, stamp 900, read 5000 gives 4000; stamp 3000 gives 2000.
qint64 UdpRoundTripNs(qint64 sentNs, std::optional<qint64> stampNs, qint64 readNs)
{
    const qint64 arrival = stampNs && *stampNs >= sentNs ? *stampNs : readNs;
    return std::max<qint64>(arrival - sentNs, 0);
}

// --- Ports -------------------------------------------------------------------

quint32 TUDPPortList::Allocate(qint64 nowMs)
{
    // Each slot is one port, BasePort plus its index: 0 means in use, -1 released, any other value
    // the ms at which its probe timed out. The first reusable slot wins; otherwise a new slot is
    // appended, up to MaxPorts.
    std::lock_guard lock(PortCritical);
    for (std::size_t i = 0; i < PortList.size(); ++i) {
        const qint64 entry = PortList[i];
        // A timed-out slot is reusable only once more than ReuseAfterMs lie between its mark and
        // now, in either direction.
        const bool reusable = entry == -1 || (entry != 0 && std::abs(nowMs - entry) > ReuseAfterMs);
        if (reusable) {
            PortList[i] = 0;
            return BasePort + static_cast<quint32>(i);
        }
    }
    if (PortList.size() >= static_cast<std::size_t>(MaxPorts))
        throw EUDPPingTooManyPortsInUse(QStringLiteral(", UDP Ping is using too many ports (%1).").arg(MaxPorts));
    PortList.push_back(0);
    return BasePort + static_cast<quint32>(PortList.size() - 1);
}

void TUDPPortList::Release(quint32 port)
{
    if (port < BasePort)
        throw EUDPPingError(QStringLiteral("Invalid Port Passed: %1").arg(port));
    std::lock_guard lock(PortCritical);
    const std::size_t index = port - BasePort;
    if (index < PortList.size())
        PortList[index] = -1;
}

void TUDPPortList::MarkTimedOut(quint32 port, qint64 nowMs)
{
    if (port < BasePort)
        throw EUDPPingError(QStringLiteral("Invalid Port Passed: %1").arg(port));
    std::lock_guard lock(PortCritical);
    const std::size_t index = port - BasePort;
    if (index < PortList.size())
        PortList[index] = (nowMs == -1 || nowMs == 0) ? 1 : nowMs;
}

int TUDPPortList::InUseCount()
{
    std::lock_guard lock(PortCritical);
    return static_cast<int>(std::count(PortList.begin(), PortList.end(), 0));
}

// --- Receive thread ----------------------------------------------------------

TUDPTimedReceiveThread::TUDPTimedReceiveThread(TEngineEvent &newPacketEvent) : NewPacketEvent(newPacketEvent) {}

TUDPTimedReceiveThread::~TUDPTimedReceiveThread()
{
    Terminate();
}

void TUDPTimedReceiveThread::Start()
{
    if (!FThread.joinable())
        FThread = std::thread([this] { Execute(); });
}

void TUDPTimedReceiveThread::Terminate()
{
    // Setting NetworkEvent wakes the thread whether it waits on the bare event or in the socket's
    // Wait; the socket is dropped only after the join.
    FTerminated.store(true);
    NetworkEvent.Set();
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
    std::lock_guard lock(FSocketLock);
    FRecvSocket.reset();
}

void TUDPTimedReceiveThread::SetRecvSocket(std::shared_ptr<TProbeSocket> socket)
{
    {
        std::lock_guard lock(FSocketLock);
        FRecvSocket = std::move(socket);
    }
    NetworkEvent.Set();
}

std::unique_ptr<TUDPReceivedPacket> TUDPTimedReceiveThread::PopPacket()
{
    std::lock_guard lock(CriticalSection);
    if (Packets.empty())
        return nullptr;
    std::unique_ptr<TUDPReceivedPacket> packet = std::move(Packets.front());
    Packets.pop_front();
    return packet;
}

void TUDPTimedReceiveThread::PushPacket(std::unique_ptr<TUDPReceivedPacket> packet)
{
    {
        std::lock_guard lock(CriticalSection);
        // A packet thread that stopped taking packets must not make this
        // queue grow without bound.
        if (Packets.size() >= 65536)
            Packets.pop_front();
        Packets.push_back(std::move(packet));
    }
    NewPacketEvent.Set();
}

void TUDPTimedReceiveThread::ReadErrors(const TProbeSocket &socket)
{
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(FMaxReceiveSize));
    std::vector<std::uint8_t> control(512);
    std::uint16_t localPort = 0;
    // The socket's local port is read once and tagged on every queued error as SourcePort, which
    // ProcessReplies compares with the request's; a failed read leaves 0.
    socket.LocalPort(localPort);
    for (;;) {
        TProbeSocket::TQueuedMessage message;
        const int error = socket.ReceiveError(payload, control, message);
        if (error)
            return; // EAGAIN: the queue is empty
        // The kernel's receive time, so the time this thread took to run
        // does not count; the packet thread decides whether it can be used.
        const qint64 now = SteadyNs();
        std::optional<qint64> stampTime;
        // ControlLength is capped at the 512-byte buffer, so a larger reported length cannot read
        // past it.
        const std::span<const std::uint8_t> controlBytes =
            std::span<const std::uint8_t>(control).first(std::min(message.ControlLength, control.size()));
        if (const auto stamp = IcmpPacket::ParseTimestampControl(controlBytes)) {
            // The stamp's age on the realtime clock is moved onto the steady clock: a stamp 2 ms
            // old gives now minus 2000000 ns. A negative age, such as after a realtime clock step,
            // leaves no stamp and the read time is used.
            const qint64 age = RealtimeNs() - *stamp;
            if (age >= 0)
                stampTime = now - age;
        }
        const auto queued = IcmpPacket::ParseErrorQueueControl(
            std::span<const std::uint8_t>(control).first(std::min(message.ControlLength, control.size())));
        // Only messages with an error-queue record and an IPv4 destination go on; Destination is
        // where the failed datagram was sent, the target address and port that ProcessReplies
        // matches.
        if (!queued || message.Destination.ss_family != AF_INET)
            continue;
        auto packet = std::make_unique<TUDPReceivedPacket>();
        packet->ReceivedTime = now;
        packet->StampTime = stampTime;
        packet->Error = *queued;
        const auto &destination = reinterpret_cast<const sockaddr_in &>(message.Destination);
        std::memcpy(packet->Destination.data(), &destination.sin_addr, 4);
        packet->DestinationPort = ntohs(destination.sin_port);
        packet->SourcePort = localPort;
        PushPacket(std::move(packet));
    }
}

void TUDPTimedReceiveThread::Execute()
{
    std::vector<std::uint8_t> discard(static_cast<std::size_t>(FMaxReceiveSize));
    while (!FTerminated.load()) {
        try {
            std::shared_ptr<TProbeSocket> socket;
            {
                std::lock_guard lock(FSocketLock);
                socket = FRecvSocket;
            }
            // With no open socket the thread blocks on NetworkEvent alone until SetRecvSocket or
            // Terminate sets it.
            if (!socket || !socket->IsOpen()) {
                pollfd wake{NetworkEvent.Fd(), POLLIN, 0};
                poll(&wake, 1, -1);
                NetworkEvent.Reset();
                continue;
            }
            // Every outcome but Failed loops back; Failed raises, and the catch below hands any
            // exception to OnError and ends the thread.
            switch (socket->Wait(-1, &NetworkEvent)) {
            case TWaitResult::Cancelled:
                NetworkEvent.Reset();
                break;
            case TWaitResult::ErrorQueued:
                ReadErrors(*socket);
                break;
            case TWaitResult::Readable: {
                // Datagrams from the target itself are not probe answers.
                sockaddr_storage from{};
                while (socket->Receive(discard, from) >= 0) {
                }
                break;
            }
            case TWaitResult::Failed:
                throw EUDPPingError(QStringLiteral("(UDP) Waiting on the receive socket failed."));
            case TWaitResult::TimedOut:
                break;
            }
        } catch (...) {
            if (OnError)
                OnError(this, std::current_exception());
            return;
        }
    }
}

// --- Packet thread -----------------------------------------------------------

class TUDPPacketThread : public TBasePingThread
{
public:
    explicit TUDPPacketThread(TUDPPingEngine &engine) : TBasePingThread(engine), Engine(engine) {}

    quint32 SourcePort = 0;

    // A failure of the receive thread, handed to the engine's thread.
    void ReportReceiverFailure(std::exception_ptr error) { ReportReceiveError(error); }

protected:
    void PrepareSockets(TRequest &request) override;
    void BuildPacket(TRequest &request) override;
    void SendPacket(TRequest &request) override;
    void ProcessReplies() override;

private:
    TUDPPingEngine &Engine;
    std::shared_ptr<TProbeSocket> SendSocket;
    QString LBoundAddress;
};

// A new socket is made when there is none, the engine asks for one or the source address changed,
// and it is handed to the receive thread so both use the same socket. SourcePort goes back to 0
// for it and is learned after its first send.
void TUDPPacketThread::PrepareSockets(TRequest &request)
{
    const QString source = request.SourceAdapterAddress.trimmed();
    if (!SendSocket || Engine.NeedNewSendSocket || source != LBoundAddress) {
        auto socket = std::make_shared<TProbeSocket>();
        if (const int error = socket->Open(TProbeSocketKind::Udp, AF_INET))
            throw EUDPPingError(QStringLiteral("Can't create raw socket for ICMP.") + QLatin1Char(' ')
                                + ErrnoText(error));
        if (const int error = socket->EnableErrorQueue())
            throw EUDPPingError(QStringLiteral("Couldn't ask for ICMP errors: ") + ErrnoText(error));
        SourcePort = 0;
        if (!source.isEmpty()) {
            TIPAddress local;
            // Only an IPv4 source is bound; any other text leaves the socket unbound, and EINVAL
            // from Bind is passed over.
            if (local.TrySetValue(source) && local.AddressType() == atIpV4) {
                sockaddr_storage address{};
                const socklen_t length = local.toSockAddr(address);
                const int error = socket->Bind(address, length);
                if (error && error != EINVAL)
                    throw EUDPPingBindError(QStringLiteral("UDP packet bind error: ") + ErrnoText(error));
            }
        }
        LBoundAddress = source;
        Engine.NeedNewSendSocket = false;
        SendSocket = socket;
        if (Engine.TimeCriticalReceiver)
            Engine.TimeCriticalReceiver->SetRecvSocket(socket);
    }
    // The send time-out is clamped to the engine's limits and the TTL to 1..255: a TTL of 0 is
    // sent as 1, 300 as 255. A failed don't-fragment setting is not checked.
    const int timeout = static_cast<int>(
        std::clamp<quint32>(request.TimeoutTime, TEngineLimits::MinTimeoutTime, TEngineLimits::MaxTimeoutTime));
    if (const int error = SendSocket->SetSendTimeout(timeout))
        throw EUDPPingCantSetTimeout(QStringLiteral("Couldn't set timeout period: ") + ErrnoText(error));
    if (const int error = SendSocket->SetTimeToLive(std::clamp(request.TTL, 1, 255)))
        throw EUDPPingCantSetTTL(QStringLiteral("Couldn't set TTL: ") + ErrnoText(error));
    if (const int error = SendSocket->SetTypeOfService(request.TOS))
        throw EUDPPingCantSetTOS(QStringLiteral("Couldn't set TOS %1").arg(SocketErrorFromErrno(error)));
    SendSocket->SetDontFragment(request.SetDontFragmentFlag);
}

void TUDPPacketThread::BuildPacket(TRequest &request)
{
    // Size 0 means 32 bytes; below 28 raises; above MaxPacketSize is cut. The first 28 bytes of
    // SendBuffer are never sent, so a size of 40 sends a 12-byte payload.
    qint32 size = request.PacketSizeIPv4 == 0 ? 32 : request.PacketSizeIPv4;
    if (size < 28)
        throw EUDPPingError(QStringLiteral("Packet size must be at least %1 bytes.").arg(28));
    size = std::min(size, TEngineLimits::MaxPacketSize);
    SendBuffer.assign(static_cast<std::size_t>(size), 0);
    // Every probe takes its own target port from the list; ProcessReplies tells answers apart by
    // that port.
    request.TargetPort = Engine.Ports().Allocate(Engine.Clock()->NowMs());
    const std::span<quint8> area(SendBuffer.data() + 28, SendBuffer.size() - 28);
    FillPayload(area, Engine.CargoDataString(), Engine.ParseCargo(), request.SampleNum, request.TTL,
                NextSequenceNumber());
}

void TUDPPacketThread::SendPacket(TRequest &request)
{
    TIPAddress target;
    if (AddressKindOfText(request.Target) != atIpV4 || !target.TrySetValue(request.Target)
        || target.AddressType() != atIpV4)
        throw EUDPPingInvalidDestination(QStringLiteral("Invalid IP Address: ") + request.Target);
    sockaddr_storage address{};
    const socklen_t length = target.toSockAddr(address, static_cast<uint16_t>(request.TargetPort));
    // SentTimeMS is on the engine clock; SentTime, in steady ns, is what the round trip is
    // measured from.
    request.SentTimeMS = Engine.Clock()->NowMs();
    const std::span<const quint8> data(SendBuffer.data() + 28, SendBuffer.size() - 28);
    // An answer to an earlier probe stands as the socket's pending error and
    // would fail this send: clear it first, and once more if one arrived in
    // between (a second failure is this send's own).
    // The time before the send: on a local path the kernel may deliver the
    // answer within the call.
    SendSocket->TakePendingError();
    request.SentTime = SteadyNs();
    ssize_t sent = SendSocket->SendTo(data, address, length);
    // The retry takes SentTime afresh, so the round trip counts from the send that went out.
    if (sent < 0 && SendSocket->TakePendingError() == 0) {
        request.SentTime = SteadyNs();
        sent = SendSocket->SendTo(data, address, length);
    }
    // SendTo returns a negated errno on failure. When PathMtu reports no MTU (0), the error falls
    // through to the generic send error.
    if (sent == -EMSGSIZE) {
        // Don't-fragment set and larger than the path MTU the stack cached
        // from an earlier "fragmentation needed".
        const std::uint32_t mtu = IcmpEcho::PathMtu(address, length);
        if (mtu > 0) {
            request.NextHopMtu = mtu;
            throw EUDPPingError(QStringLiteral("Fragmentation needed (MTU %1) to %2").arg(mtu).arg(request.Target));
        }
    }
    if (sent < 0)
        throw EUDPPingError(QStringLiteral("UDP packet send error: ") + ErrnoText(static_cast<int>(-sent)));
    if (static_cast<std::size_t>(sent) != data.size())
        throw EUDPPingError(QStringLiteral("Only %1 of expected %2 were sent.").arg(sent).arg(data.size()));
    // The port is read after the first successful send on a socket, when the kernel has surely
    // given it one, and kept until a new socket is made.
    if (SourcePort == 0) {
        std::uint16_t port = 0;
        if (const int error = SendSocket->LocalPort(port))
            throw EUDPPingError(QStringLiteral("Couldn't get source port: ") + ErrnoText(error));
        SourcePort = port;
    }
    request.SourcePort = SourcePort;
}

void TUDPPacketThread::ProcessReplies()
{
    TUDPTimedReceiveThread *receiver = Engine.TimeCriticalReceiver.get();
    if (!receiver)
        return;
    while (std::unique_ptr<TUDPReceivedPacket> packet = receiver->PopPacket()) {
        const IcmpPacket::TQueuedError &error = packet->Error;
        if (error.Origin != IcmpPacket::eoIcmp || error.OffenderFamily != AF_INET)
            continue;
        const std::array<quint8, 4> offender{error.Offender[0], error.Offender[1], error.Offender[2],
                                             error.Offender[3]};
        if (offender == std::array<quint8, 4>{0, 0, 0, 0} || offender == std::array<quint8, 4>{255, 255, 255, 255})
            continue;
        char text[INET_ADDRSTRLEN] = "";
        auto &servicing = Engine.ServicingRequests();
        for (auto it = servicing.begin(); it != servicing.end(); ++it) {
            TRequest &request = **it;
            if (request.TargetPort != packet->DestinationPort || request.SourcePort != packet->SourcePort)
                continue;
            TIPAddress target;
            if (!target.TrySetValue(request.Target) || target.AddressType() != atIpV4
                || std::memcmp(target.FAddressBytes.data(), packet->Destination.data(), 4) != 0)
                continue;
            // The request is moved out before erase, and the loop stops at once because the erased
            // iterator is no longer valid.
            std::unique_ptr<TRequest> done = std::move(*it);
            servicing.erase(it);
            Engine.ServicingChanged();
            Engine.Ports().Release(done->TargetPort);
            done->Status = error.Type;
            done->IcmpCode = error.Code;
            // Status takes the ICMP type; the MTU is kept only for an EMSGSIZE error, where Info
            // carries it.
            done->NextHopMtu = error.Errno == EMSGSIZE ? error.Info : 0;
            inet_ntop(AF_INET, offender.data(), text, sizeof text);
            done->ReachedIPAddress = QString::fromLatin1(text);
            done->ElapsedTime =
                static_cast<double>(UdpRoundTripNs(done->SentTime, packet->StampTime, packet->ReceivedTime)) / 1e6;
            Engine.CompleteRequest(std::move(done));
            break;
        }
    }
}

// --- Engine ------------------------------------------------------------------

TUDPPingEngine::TUDPPingEngine(std::shared_ptr<TEngineClock> clock) : TPingEngineAbstract(std::move(clock)) {}

TUDPPingEngine::~TUDPPingEngine()
{
    Destroy();
}

// The packet thread is made under ProtectionHandler, then the receive thread, which gets the
// packet thread's event for its pushes and reports its failures through the packet thread; both
// exist before the base class's CreateServiceThreads runs.
void TUDPPingEngine::CreateServiceThreads()
{
    {
        std::lock_guard lock(ProtectionHandler);
        if (!PrimaryPacketThread)
            PrimaryPacketThread = std::make_unique<TUDPPacketThread>(*this);
    }
    if (!TimeCriticalReceiver) {
        TimeCriticalReceiver = std::make_unique<TUDPTimedReceiveThread>(PrimaryPacketThread->Event());
        auto *packetThread = static_cast<TUDPPacketThread *>(PrimaryPacketThread.get());
        // The raw packet-thread pointer is used only by the receive thread, which
        // StopServiceThreads terminates before the base class's StopServiceThreads runs.
        TimeCriticalReceiver->OnError = [packetThread](TUDPTimedReceiveThread *, std::exception_ptr error) {
            packetThread->ReportReceiverFailure(error);
        };
        TimeCriticalReceiver->Start();
    }
    TPingEngineAbstract::CreateServiceThreads();
}

void TUDPPingEngine::StopServiceThreads()
{
    // The receiver first: it waits on the packet thread's socket and event.
    if (TimeCriticalReceiver)
        TimeCriticalReceiver->Terminate();
    TPingEngineAbstract::StopServiceThreads();
    TimeCriticalReceiver.reset();
}

// A TargetPort below BasePort means BuildPacket never took one. A timed-out port is parked and
// stays out of Allocate until ReuseAfterMs has passed; any other ending frees it at once.
void TUDPPingEngine::RequestFinished(TRequest &Request)
{
    if (Request.TargetPort < TUDPPortList::BasePort)
        return; // no port was taken
    if (Request.Status == STATUS_TIMED_OUT)
        FPorts.MarkTimedOut(Request.TargetPort, Clock()->NowMs());
    else
        FPorts.Release(Request.TargetPort);
}

std::unique_ptr<TPingEngineAbstract> TStandardPingEngineFactory::CreatePingEngine(TPacketType type,
                                                                                  std::shared_ptr<TEngineClock> clock)
{
    if (type == ptUDP)
        return std::make_unique<TUDPPingEngine>(std::move(clock));
    return nullptr;
}
