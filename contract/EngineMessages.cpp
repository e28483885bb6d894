/*
 * Turns round trips into sample values, cuts reply text, posts notifications and words the error
 * raised when a handler reads the wrong record; the functions share no state.
 */
#include "EngineMessages.h"

#include <cmath>

QString ShortString(const QString &text)
{
    return text.size() > ShortStringLength ? text.left(ShortStringLength) : text;
}

TSample RoundTripToSample(double ms)
{
    // NaN is tested first because every comparison with it is false, so it would otherwise reach
    // the cast below.
    if (std::isnan(ms))
        return SAMPLE_LOST;
    if (ms <= 0)
        return 0;
    if (ms >= 32767)
        return 32767;
    // For example, 2.5 gives 2 and 3.5 gives 4.
    return static_cast<TSample>(std::nearbyint(ms)); // halves to even
}

TSample RoundTripToSample(qint64 ms)
{
    if (ms <= 0)
        return 0;
    return static_cast<TSample>(ms >= 32767 ? 32767 : ms);
}

bool PostNotification(THandle handle, quint32 msg, quintptr wParam, std::unique_ptr<TMessageData> payload)
{
    if (handle == 0)
        return false; // the payload is freed on return
    return MessageEndpoints::Post(handle, msg, wParam, std::move(payload));
}

QString MismatchedNotificationText(quint32 msg, quint32 expected, bool hasPayload)
{
    // A wrong number is reported before the payload is looked at.
    if (msg != expected)
        return QStringLiteral("Message %1 read as the record of message %2 (program bug!)").arg(msg).arg(expected);
    return hasPayload ? QStringLiteral("Message %1 carries a record of another kind (program bug!)").arg(msg)
                      : QStringLiteral("Message %1 carries no record (program bug!)").arg(msg);
}
