#pragma once

// The UDP engine: UDP datagrams with a chosen time-to-live, each to a fresh
// destination port from 33434 on, answered by ICMP time exceeded from the
// routers and port unreachable from the target. The answers arrive on the
// sending socket's error queue (IP_RECVERR), which names the destination,
// the port and the node that answered, so no raw socket is needed.
//
// One packet thread sends and matches answers to the requests it sent; one
// receive thread waits on the socket and hands what arrives to the packet
// thread through a locked queue.

#include "EngineTypes.h"
#include "Exceptions.h"
#include "IcmpPacket.h"
#include "PingEngine.h"
#include "ProbeSocket.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

TV_DECLARE_EXCEPTION(EUDPPingError, EPacketSendError);
TV_DECLARE_EXCEPTION(EUDPPingBindError, EUDPPingError);
TV_DECLARE_EXCEPTION(EUDPPingCantSetTimeout, EUDPPingError);
TV_DECLARE_EXCEPTION(EUDPPingCantSetTTL, EUDPPingError);
TV_DECLARE_EXCEPTION(EUDPPingCantSetTOS, EUDPPingError);
TV_DECLARE_EXCEPTION(EUDPPingTooManyPortsInUse, EUDPPingError);
TV_DECLARE_EXCEPTION(EUDPPingInvalidDestination, EUDPPingError);

// The destination ports of the engine: free -> in use -> free (answered),
// or timed out -> reusable once 5000 ms lie between its time-out and now.
class TUDPPortList
{
public:
    static constexpr quint32 BasePort = 33434;
    static constexpr int MaxPorts = 500;
    static constexpr qint64 ReuseAfterMs = 5000;

    // The first free port, or a timed-out one far enough from `nowMs`;
    // raises EUDPPingTooManyPortsInUse when all 500 are taken.
    quint32 Allocate(qint64 nowMs);
    // Frees the port; raises EUDPPingError for a port below the base.
    void Release(quint32 port);
    void MarkTimedOut(quint32 port, qint64 nowMs);
    int InUseCount();

private:
    // -1 free, 0 in use, otherwise the clock time of its time-out (a clock
    // value of -1 or 0 is stored as 1).
    std::mutex PortCritical;
    std::vector<qint64> PortList;
};

// An answer taken from the error queue.
struct TUDPReceivedPacket
{
    qint64 ReceivedTime = 0; // when the receive thread read it: steady clock, ns
    // The kernel's receive stamp moved onto the steady clock, when the
    // answer carried one that is not later than the read.
    std::optional<qint64> StampTime;
    IcmpPacket::TQueuedError Error;
    std::array<quint8, 4> Destination{}; // where the probe went
    quint16 DestinationPort = 0;
    quint16 SourcePort = 0;
};

// The round trip of a probe in nanoseconds from its send (`sentNs`): to the
// kernel's receive stamp of the answer when there is one that is not
// earlier than the send, else to when the answer was read (`readNs`). A
// stamp before the send belongs to no answer of this probe (the kernel
// switches timestamping on through deferred work, and its first stamps
// are not receive times). Never negative.
qint64 UdpRoundTripNs(qint64 sentNs, std::optional<qint64> stampNs, qint64 readNs);

class TUDPTimedReceiveThread
{
public:
    using TOnThreadErrorEvent = std::function<void(TUDPTimedReceiveThread *Sender, std::exception_ptr E)>;

    explicit TUDPTimedReceiveThread(TEngineEvent &newPacketEvent);
    ~TUDPTimedReceiveThread();

    void Start();
    // Ends the loop and joins the thread (the socket is released after the
    // thread has left its wait).
    void Terminate();
    // Hands over the socket to wait on; the previous one is let go once
    // the thread has left its wait on it.
    void SetRecvSocket(std::shared_ptr<TProbeSocket> socket);

    std::unique_ptr<TUDPReceivedPacket> PopPacket();
    void PushPacket(std::unique_ptr<TUDPReceivedPacket> packet);

    int MaxReceiveSize() const noexcept { return FMaxReceiveSize; }
    TOnThreadErrorEvent OnError;

private:
    void Execute();
    void ReadErrors(const TProbeSocket &socket);

    int FMaxReceiveSize = 1024;
    std::mutex CriticalSection;
    std::deque<std::unique_ptr<TUDPReceivedPacket>> Packets;
    TEngineEvent &NewPacketEvent;
    TCancelEvent NetworkEvent;
    std::mutex FSocketLock;
    std::shared_ptr<TProbeSocket> FRecvSocket;
    std::atomic<bool> FTerminated{false};
    std::thread FThread;
};

class TUDPPingEngine : public TPingEngineAbstract
{
public:
    explicit TUDPPingEngine(std::shared_ptr<TEngineClock> clock = nullptr);
    ~TUDPPingEngine() override;

    TUDPPortList &Ports() noexcept { return FPorts; }

protected:
    void CreateServiceThreads() override;
    void StopServiceThreads() override;
    void RequestFinished(TRequest &Request) override;

private:
    friend class TUDPPacketThread;

    TUDPPortList FPorts;
    std::unique_ptr<TUDPTimedReceiveThread> TimeCriticalReceiver;
};

// Makes the request-based engines: the UDP engine for ptUDP (TCP is not
// built here).
class TStandardPingEngineFactory : public TPingEngineFactory
{
public:
    std::unique_ptr<TPingEngineAbstract> CreatePingEngine(TPacketType type,
                                                          std::shared_ptr<TEngineClock> clock) override;
};
