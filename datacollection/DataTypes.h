#pragma once

#include <QString>
#include <QtGlobal>

#include <cstdint>

// Values shared by the whole data model.

// A sample value: 0..32767 is a round trip in milliseconds, the rest markers.
using TSample = std::int16_t;

inline constexpr TSample SAMPLE_LOST = -32768;      // no reply
inline constexpr TSample SAMPLE_PENDING = -32766;   // reply awaited
inline constexpr TSample SAMPLE_NOT_TAKEN = -32765; // no probe result for this sample
inline constexpr TSample SAMPLE_ABSENT = -32764;    // host not in the trace at this sample

// Largest hop number the engine probes.
inline constexpr int MAX_HOP_COUNT = 35;

// The product name that several save-file messages insert.
extern const QString ProductName;

// An identifier "<prefix>-XXXXXXXX-XXXXXXXX" in upper-case hexadecimal:
// `identity` (from the caller's own counter, so it differs between live
// objects of one kind), then the fraction of the current day.
QString TimeStampedID(const char *prefix, quint32 identity);
// The second group of an ID made now: the fraction of the current day.
quint32 TimeStampedIDStamp();
// The ID of `identity` with a second group taken before (TimeStampedIDStamp),
// for objects that format their ID only when it is first asked for.
QString TimeStampedID(const char *prefix, quint32 identity, quint32 stamp);
