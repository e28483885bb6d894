#pragma once

// What the trace engine posts to a requester's message endpoint: the
// notification numbers, the reply record (TPingReply) and the name-lookup
// record (TNameLookup), read through NotificationRecord, which checks that a
// message carries the record its number promises.

#include "Exceptions.h"
#include "MessageEndpoints.h"
#include "SampleTypes.h"

#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <memory>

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
    static constexpr quint32 MessageNumber = WM_PING_REPLY;

    quint8 Hop = 0;          // hop number of the request (its time-to-live)
    QString ReachedAddress;  // address that answered (at most 255 characters)
    TSample RoundTrip = 0;   // milliseconds, or SAMPLE_LOST
    double RoundTripMs = -1; // the round trip before rounding; negative: none
    qint32 SampleNum = 0;    // sample number; -1 for no sample
    quint8 Kind = rkNoReply; // TResponseKind
    QString Message;         // at most 255 characters
    QString TargetAddress;   // target of the request (at most 255 characters)
    // The ICMP (or ICMPv6, for an IPv6 target) type and code of the answer;
    // -1 when there was none or it came from the local stack.
    qint16 IcmpType = -1;
    qint16 IcmpCode = -1;
    // The next-hop MTU of a "fragmentation needed" (or "packet too big")
    // answer, or of the path as the local stack has it cached when a send
    // failed as too big; 0 otherwise.
    qint32 NextHopMtu = 0;
};

// The result of a name lookup, posted with WM_NAME_LOOKUP_DONE.
class TNameLookup : public TMessageData
{
public:
    static constexpr quint32 MessageNumber = WM_NAME_LOOKUP_DONE;

    QString IPAddress;
    QString HostName;
    quint8 LookupType = 2; // 1 forward, 2 reverse
    qint32 HopNumber = 0;
};

// Posts a notification; a payload that cannot be posted is freed. Returns
// whether it was posted.
bool PostNotification(THandle handle, quint32 msg, quintptr wParam = 0,
                      std::unique_ptr<TMessageData> payload = nullptr);

// The text of the error NotificationRecord raises.
QString MismatchedNotificationText(quint32 msg, quint32 expected, bool hasPayload);

// The record of a notification, checked: the message must have the number
// of TRecord and carry a TRecord. Anything else (another number, no payload,
// a payload of another type) raises an Exception naming both numbers, so a
// handler that reads the wrong record fails loudly instead of misreading
// memory. The message keeps owning the record.
template <class TRecord>
TRecord &NotificationRecord(TMessage &message)
{
    TRecord *record = message.Msg == TRecord::MessageNumber ? dynamic_cast<TRecord *>(message.LParam.get()) : nullptr;
    if (!record)
        throw Exception(MismatchedNotificationText(message.Msg, TRecord::MessageNumber, message.LParam != nullptr));
    return *record;
}

// NotificationRecord, with the record moved out of the message.
template <class TRecord>
std::unique_ptr<TRecord> TakeNotificationRecord(TMessage &message)
{
    TRecord &record = NotificationRecord<TRecord>(message);
    message.LParam.release();
    return std::unique_ptr<TRecord>(&record);
}
