/*
 * Base trace setup: Prepare copies a queued request into the trace, SetIPAddress keeps the family
 * in step with the text, and CancelTrace only sets the cancel event.
 */
#include "Trace.h"

#include "EngineTypes.h"

#include <cmath>

TTrace::TTrace(TTraceThread *traceThread) : TraceThread(traceThread) {}

TTrace::~TTrace() = default;

void TTrace::Prepare(const TNewTrace &request)
{
    SetTimeToLive(static_cast<quint8>(request.FCurMaxHops & 0xFF));
    SetIPAddress(request.FIPAddress.left(255));
    SetSampleNum(request.FSampleNum);
    EngineSettings = request.FEngineSettings;
    SetCargoData(EngineSettings ? EngineSettings->CargoData() : QByteArray());
    SetParseCargo(!EngineSettings || EngineSettings->PacketCargoType() != tpctFile);
    SetSetDontFragmentFlag(request.FSetDontFragmentFlag);
}

void TTrace::SetIPAddress(const QString &text)
{
    FIPAddress = text;
    FAddressType = AddressKindOfText(text);
}

void TTrace::SetAddressType(TAddressType value)
{
    FAddressType = value;
}

void TTrace::CancelTrace()
{
    LCancel.Set();
}

qint32 RoundTripMilliseconds(double ms)
{
    // NaN fails this test, so it counts as 0 like a negative time; 2.5 rounds to 2.
    if (!(ms >= 0))
        return 0;
    if (ms >= 32767)
        return 32767;
    return static_cast<qint32>(std::nearbyint(ms));
}
