#pragma once

// The raw-socket ICMP trace: TRawSocketPing sends one echo request of its
// own making through a raw ICMP socket (IPv4) and waits on that socket for
// the echo reply or ICMP error that carries its identifier and sequence
// number; TRawSocket_Trace runs it on a trace thread.

#include "Exceptions.h"
#include "IcmpEcho.h"
#include "ProbeSocket.h"
#include "Trace.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>

TV_DECLARE_EXCEPTION(ERawPingError, Exception);
TV_DECLARE_EXCEPTION(ERawPingCantBindToAddress, ERawPingError);
TV_DECLARE_EXCEPTION(ERawPingInvalidDestination, ERawPingError);

// Status values of a raw ping besides the ICMP types of the answer.
inline constexpr quint32 RAW_PING_STARTED = 42000;
inline constexpr quint32 RAW_PING_CANCELLED = 42001;
inline constexpr quint32 RAW_PING_TIMED_OUT = 42002;
// The local stack refused the request as larger than the path MTU
// (don't-fragment set); FNextHopMtu holds that MTU.
inline constexpr quint32 RAW_PING_TOO_BIG = 42003;

class TRawSocketPing
{
public:
    using TDebugMessage = std::function<void(TRawSocketPing *Sender, const QString &Message)>;

    TRawSocketPing();

    // One probe, blocking until its answer, the time-out or Cancel. Raises
    // ERawPingError and its descendants.
    void Ping();
    // Ends a running Ping with status 42001 (any thread).
    void Cancel();
    // Clears a cancel that came after the last Ping (the trace thread,
    // between requests).
    void ResetCancel() noexcept { LCancel.Reset(); }

    quint8 FTimeToLive = 255;
    QString FDestinationIP;
    quint32 FTimeout = 10000; // ms
    QByteArray FCargoData;
    qint32 FPacketSize = 40;
    QString FResponseMessage;
    quint32 FStatus = 0;
    float FElapsedTime = 0; // ms
    QString FReachedIPAddress;
    quint8 FResponseTTL = 0;
    // ICMP code of the answer, and the next-hop MTU a "fragmentation
    // needed" answer carried (0: none).
    quint8 FResponseCode = 0;
    quint32 FNextHopMtu = 0;
    TDebugMessage FOnDebugMessage;
    QString FBindAdapterIP;
    quint8 FToSByte = 0;
    qint32 FSampleNum = 0;
    bool FParseCargo = true;
    bool FSetDontFragmentFlag = false;

    // The identifier of this pinger's echo requests, drawn at random when
    // the pinger is made.
    quint16 Identifier() const noexcept { return LNumbers.Identifier(); }

    // When the last request went out (steady clock, ns).
    qint64 SentAtNs() const noexcept { return LSentAtNs; }

private:
    TCancelEvent LCancel;
    IcmpEcho::TEchoNumbers LNumbers;
    qint64 LSentAtNs = 0;
};

class TRawSocket_Trace : public TTrace
{
public:
    explicit TRawSocket_Trace(TTraceThread *traceThread = nullptr);

    void DoTrace() override;
    void CancelTrace() override;
    void ResetCancel() noexcept override;

    TRawSocketPing Pinger;
};
