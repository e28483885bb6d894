#pragma once

#include "Exceptions.h"
#include "Stream.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// A save file that is truncated, damaged or not understood.
TV_DECLARE_EXCEPTION(ECorruptSaveFileError, Exception);
// A route too long for the save version chosen.
TV_DECLARE_EXCEPTION(ETooManyTargetsForOldFile, ECorruptSaveFileError);
// Data that the chosen older save version cannot represent.
TV_DECLARE_EXCEPTION(EFileFormatNotSupported, ECorruptSaveFileError);

// Longest stream string a reader accepts, in bytes.
inline constexpr quint32 MaxStreamStringLength = 65535;

// Reads up to `count` bytes into `out`, asking again after a short read
// until the stream gives nothing more; returns the bytes received.
qint64 ReadStreamUpTo(TStream &stream, char *out, qint64 count);

// Reads exactly `count` bytes into `buffer` and returns count. Fewer bytes
// (or a negative count) raise ECorruptSaveFileError
// "Error reading. Expected <count> bytes, got: <received>".
qint64 ReadStreamBuffer(TStream &stream, void *buffer, qint64 count);

// The same into `bytes`, which the caller has sized to at least `count`
// (a smaller array is a program bug and raises Exception, reading nothing).
qint64 ReadStreamBytes(TStream &stream, QByteArray &bytes, qint64 count);

// Reads one stream string: a uint32 little-endian byte count L (at most
// 65535, else ECorruptSaveFileError without allocating), then L bytes
// decoded by BytesToText. A stream that ends inside the count raises
// "Corrupt Trevalon File - truncated file.".
QString ReadStreamString(TStream &stream);

// Writes one stream string: the UTF-8 byte count as uint32 little-endian,
// then the bytes. The 65535 limit is the caller's to keep.
void WriteStreamString(TStream &stream, const QString &text);

// Raises ECorruptSaveFileError
// "<messagePrefix>  Only <received> read; expected <expected>" unless the
// two counts are equal.
void CheckStreamCount(qint64 received, qint64 expected, const QString &messagePrefix);
