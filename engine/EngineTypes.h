#pragma once

// The queued request of the controller (TNewTrace). What the engine posts
// to its requesters (notification numbers, reply and lookup records) is in
// EngineMessages.h, below the engine and the data model alike.

#include "EngineMessages.h"
#include "EngineSettings.h"
#include "MessageEndpoints.h"
#include "SampleTypes.h"

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <memory>

class TObject;

// The pacing of every request, on the trace threads and on the engines
// alike. The pause after a request is sent is the size of its start delay,
// kept within the inter-hop delay setting's bounds (a negative delay paces
// as much as the positive one).
qint64 PacingAfterRequest(qint32 startDelay);

// The queue placement by start delay: a positive delay goes behind every
// waiting request; zero or a negative delay goes ahead of the first waiting
// request whose delay is larger (equal delays keep their arrival order), so
// negative delays come first, the most negative first, then zero, then the
// positive ones in arrival order. True when a new request with `delay` goes
// ahead of a waiting one with `waitingDelay`.
bool QueuesAhead(qint32 delay, qint32 waitingDelay);

// One queued request of the controller: a probe or a name lookup. It is
// made once, takes what it needs of the requester's settings when queued
// (TakeSettings), and is handed on by ownership: to a trace thread, which
// prepares its trace object from it, or to an engine, whose request is made
// from it by TRequest::Assign.
class TNewTrace
{
public:
    // Copies the values of the requester's settings the request carries
    // (kept within their bounds); null settings give the defaults of a
    // request without settings.
    void TakeSettings(const TEngineSettings *settings);

    bool FNeedName = false;             // a name lookup, not a probe
    quint8 FToSByte = 0;                // type-of-service byte
    qint32 FSampleNum = 0;              // sample (for a name lookup: the hop number)
    qint32 FCurMaxHops = MAX_HOP_COUNT; // time-to-live of the probe
    qint32 FTimeoutTime = 9999;         // reply time-out, ms
    qint32 FStartDelay = 35;            // pacing delay and queue placement, ms
    QString FIPAddress;                 // target (at most 255 characters)
    // Settings of the requester, or null. The requester keeps them alive
    // until its requests are done or stopped.
    TEngineSettings *FEngineSettings = nullptr;
    THandle FNotifyHandle = 0; // where notifications go
    TPacketType FPacketType = ptDefault;
    QString FTargetName;
    bool FSetDontFragmentFlag = false;
    // The settings' UDP style (ptUDP only), copied when queued.
    TUDPPacketStyle FUDPPacketStyle = upsUnixStyle;
    // For the request-based engines: the local address to send from, the
    // packet sizes and the TCP port (ptTCP only).
    QString FSourceAdapterAddress;
    qint32 FPacketSizeIPv4 = 32;
    qint32 FPacketSizeIPv6 = 0;
    quint32 FTargetPort = 0;
};
