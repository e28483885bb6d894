#pragma once

// The trace objects that trace threads run: one probe per DoTrace, its
// result in ReachedIPAddress, ElapsedTime, ResponseType and Msg.
//
// A trace runs on its thread only; CancelTrace may come from the
// controller's thread at any time and only sets the trace's cancel event,
// which wakes a running wait (the socket is closed by the trace thread when
// it is done with it).

#include "EngineSettings.h"
#include "ProbeSocket.h"
#include "WinsockUtils.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class TNewTrace;
class TTraceThread;

class TTrace
{
public:
    explicit TTrace(TTraceThread *traceThread = nullptr);
    virtual ~TTrace();
    TTrace(const TTrace &) = delete;
    TTrace &operator=(const TTrace &) = delete;

    // Sets the target text and takes its family from it (IPv4, IPv6 or
    // atOther), without going through SetAddressType.
    virtual void SetIPAddress(const QString &text);
    virtual void SetAddressType(TAddressType value);
    // Takes the probe's target, hop, sample, settings and cargo from a
    // queued request.
    void Prepare(const TNewTrace &request);
    // Sends one probe and fills the results.
    virtual void DoTrace() = 0;
    // Asks a running probe to stop (any thread).
    virtual void CancelTrace();

    const QString &IPAddress() const noexcept { return FIPAddress; }
    TAddressType AddressType() const noexcept { return FAddressType; }
    quint8 TimeToLive() const noexcept { return FTimeToLive; }
    void SetTimeToLive(quint8 value) noexcept { FTimeToLive = value; }
    qint32 SampleNum() const noexcept { return FSampleNum; }
    void SetSampleNum(qint32 value) noexcept { FSampleNum = value; }
    const QString &ReachedIPAddress() const noexcept { return FReachedIPAddress; }
    // Round trip in ms; -32768 when there is none.
    qint32 ElapsedTime() const noexcept { return FElapsedTime; }
    quint8 ResponseType() const noexcept { return FResponseType; }
    const QString &Msg() const noexcept { return FMsg; }
    void SetMsg(const QString &value) { FMsg = value; }
    void SetResponseType(quint8 value) noexcept { FResponseType = value; }
    void SetElapsedTime(qint32 value) noexcept { FElapsedTime = value; }
    const QByteArray &CargoData() const noexcept { return FCargoData; }
    void SetCargoData(const QByteArray &value) { FCargoData = value; }
    bool ParseCargo() const noexcept { return FParseCargo; }
    void SetParseCargo(bool value) noexcept { FParseCargo = value; }
    bool SetDontFragmentFlag() const noexcept { return FSetDontFragmentFlag; }
    void SetSetDontFragmentFlag(bool value) noexcept { FSetDontFragmentFlag = value; }
    TEngineSettings *EngineSettings = nullptr;
    TTraceThread *TraceThread = nullptr;

    // When the last probe went out (steady clock, ns; 0 when it did not)
    // and its round trip before rounding (ms; negative for none), for
    // diagnostics and benchmarks.
    qint64 SentAtNs() const noexcept { return FSentAtNs; }
    double RoundTripMs() const noexcept { return FRoundTripMs; }
    // The ICMP type and code of the last answer (-1: none) and the MTU a
    // "fragmentation needed" answer or a local too-big failure gave (0:
    // none).
    qint16 IcmpType() const noexcept { return FIcmpType; }
    qint16 IcmpCode() const noexcept { return FIcmpCode; }
    qint32 NextHopMtu() const noexcept { return FNextHopMtu; }

    // Clears the cancel event for the next request (trace thread only).
    virtual void ResetCancel() noexcept { LCancel.Reset(); }

protected:
    bool FParseCargo = false;
    bool FSetDontFragmentFlag = false;
    TAddressType FAddressType = atOther;
    quint8 FTimeToLive = 0;
    QString FIPAddress;
    QString FMsg;
    quint32 FAddress = 0; // IPv4 target, network order
    qint32 FSampleNum = 0;
    QString FReachedIPAddress;
    qint32 FElapsedTime = -32768;
    quint8 FResponseType = 0;
    QByteArray FCargoData;
    TCancelEvent LCancel;
    qint64 FSentAtNs = 0;
    double FRoundTripMs = -1;
    qint16 FIcmpType = -1;
    qint16 FIcmpCode = -1;
    qint32 FNextHopMtu = 0;
};

// The round trip of a probe as the traces keep it: whole milliseconds,
// halves to the even neighbour, within 0..32767 (a longer round trip would
// read as a marker once cut to 16 bits).
qint32 RoundTripMilliseconds(double ms);
