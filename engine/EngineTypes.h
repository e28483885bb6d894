#pragma once

// Records and notifications the trace engine shares with its requesters and
// between its parts: the queued request (TNewTrace), the reply record
// (TPingReply), the name-lookup record (TNameLookup), the notification
// numbers, and the error class of the engine's entry points.

#include "DataTypes.h"
#include "EngineSettings.h"
#include "Exceptions.h"
#include "MessageEndpoints.h"

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <memory>

class TObject;

// Raised for a request the engine cannot take or a probe it cannot send.
TV_DECLARE_EXCEPTION(EPacketSendError, Exception);

// Notifications posted to a requester's endpoint (message numbers).
enum : quint32 {
    WM_USER = 1024,
    WM_REQUEST_STARTED = WM_USER + 301,    // a request was accepted
    WM_REQUEST_DONE = WM_USER + 302,       // a request left the engine
    WM_NAME_LOOKUP_DONE = WM_USER + 303,   // LParam: TNameLookup
    WM_PING_REPLY = WM_USER + 304,         // LParam: TPingReply
    WM_QUEUE_OVERFLOW = WM_USER + 305,     // WParam 1 begins, 0 ends
    WM_SAMPLE_ALL_SENT = WM_USER + 308,    // WParam: the sample number
    WM_ALL_PACKETS_SENT = WM_USER + 350,   // to the controller's own endpoint
    WM_REQUESTS_COMPLETED = WM_USER + 100, // to an engine's own endpoint
};

// Hop numbers above the probed range: 128 probes the final destination,
// 129 is the multi-address probe, 255 marks a name lookup.
inline constexpr int FINAL_DESTINATION_HOP = 128;
inline constexpr int MULTI_ADDRESS_HOP = 129;
inline constexpr int NAME_LOOKUP_HOP = 255;

// Request status of a time-out, and of a cancelled probe.
inline constexpr int STATUS_TIMED_OUT = 42002;
inline constexpr int STATUS_CANCELLED = 42001;

// The kind of a reply.
enum TResponseKind : std::uint8_t {
    rkNoReply = 0,     // error or no reply; the message says why
    rkDestination = 1, // the target answered
    rkOtherReply = 2,  // an error report from a router
    rkTTLExpired = 3,  // time-to-live expired in transit (intermediate hop)
};

// Longest text of a reply's address and message fields.
inline constexpr int ShortStringLength = 255;
// The text cut to ShortStringLength characters.
QString ShortString(const QString &text);

// A round trip as a sample value: rounded to whole milliseconds (halves to
// the even neighbour) and kept within 0..32767, so that a long round trip
// never turns into one of the marker values when cut to 16 bits. Not a
// number gives SAMPLE_LOST.
TSample RoundTripToSample(double ms);
TSample RoundTripToSample(qint64 ms);

// The result of one probe, posted with WM_PING_REPLY; the receiver owns it.
class TPingReply : public TMessageData
{
public:
    quint8 Hop = 0;          // hop number of the request (its time-to-live)
    QString ReachedAddress;  // address that answered (at most 255 characters)
    TSample RoundTrip = 0;   // milliseconds, or SAMPLE_LOST
    qint32 SampleNum = 0;    // sample number; -1 for no sample
    quint8 Kind = rkNoReply; // TResponseKind
    QString Message;         // at most 255 characters
    QString TargetAddress;   // target of the request (at most 255 characters)
};

// The result of a name lookup, posted with WM_NAME_LOOKUP_DONE.
class TNameLookup : public TMessageData
{
public:
    QString IPAddress;
    QString HostName;
    quint8 LookupType = 2; // 1 forward, 2 reverse
    qint32 HopNumber = 0;
};

// One queued request of the controller: a probe or a name lookup.
class TNewTrace
{
public:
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
};

// Posts a notification; a payload that cannot be posted is freed. Returns
// whether it was posted.
bool PostNotification(THandle handle, quint32 msg, quintptr wParam = 0,
                      std::unique_ptr<TMessageData> payload = nullptr);
