#pragma once

#include "SampleTypes.h"

#include <QString>
#include <QtGlobal>

// Values shared by the whole data model.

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
