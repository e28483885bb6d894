#pragma once

#include "Exceptions.h"
#include "LoadMemory.h"
#include "Stream.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>
#include <QtGlobal>

#include <algorithm>
#include <bit>
#include <vector>

// The kinds of save-file error, as a reader tells them apart: a file that is
// not a save file at all, one of a newer version than this reader knows,
// one whose data ends too early, and one whose data is damaged. Each kind is
// a class of its own, so that a caller (or a test) can tell them apart
// without reading the message.
//
// Not a save file: wrong marker byte, signature or version field.
TV_DECLARE_EXCEPTION(ENotASaveFileError, Exception);
// A save file of a newer version than this reader knows.
TV_DECLARE_EXCEPTION(ENewerSaveFileError, Exception);
// A save file that is damaged or not understood (and the base of the
// errors of a damaged file below).
TV_DECLARE_EXCEPTION(ECorruptSaveFileError, Exception);
// A save file whose data ends before the fields it announces.
TV_DECLARE_EXCEPTION(ETruncatedSaveFileError, ECorruptSaveFileError);
// A route too long for the save version chosen.
TV_DECLARE_EXCEPTION(ETooManyTargetsForOldFile, ECorruptSaveFileError);
// Data that the chosen older save version cannot represent.
TV_DECLARE_EXCEPTION(EFileFormatNotSupported, ECorruptSaveFileError);

enum class TSaveFileErrorKind {
    Other, // not a save-file error
    NotASaveFile,
    Newer,
    Truncated,
    Corrupt,  // any other ECorruptSaveFileError
    TooLarge, // ELoadMemoryLimitError: the data set would pass the load limit
};
// The kind of an error, by its class.
TSaveFileErrorKind SaveFileErrorKind(const std::exception &error);
TSaveFileErrorKind SaveFileErrorKind(std::exception_ptr error);

// Raises a save-file error of the same kind as `inner` (ETruncatedSaveFileError
// for a truncated one, else ECorruptSaveFileError) with `message`, keeping
// `inner` as its inner error: wrapping an error in context keeps its kind.
[[noreturn]] void RaiseCorruptLike(std::exception_ptr inner, const QString &message);

// Longest stream string a reader accepts, in bytes.
inline constexpr quint32 MaxStreamStringLength = 65535;

// Reads up to `count` bytes into `out`, asking again after a short read
// until the stream gives nothing more; returns the bytes received.
qint64 ReadStreamUpTo(TStream &stream, char *out, qint64 count);

// Reads exactly `count` bytes into `buffer` and returns count. Fewer bytes
// raise ETruncatedSaveFileError, a negative count ECorruptSaveFileError,
// both "Error reading. Expected <count> bytes, got: <received>".
qint64 ReadStreamBuffer(TStream &stream, void *buffer, qint64 count);

// The same into `bytes`, which the caller has sized to at least `count`
// (a smaller array is a program bug and raises Exception, reading nothing).
qint64 ReadStreamBytes(TStream &stream, QByteArray &bytes, qint64 count);

// Reads one stream string: a uint32 little-endian byte count L (at most
// 65535, else ECorruptSaveFileError without allocating), then L bytes
// decoded by BytesToText. A stream that ends inside the count raises
// ETruncatedSaveFileError "Corrupt Trevalon File - truncated file.".
QString ReadStreamString(TStream &stream);

// Writes one stream string: the UTF-8 byte count as uint32 little-endian,
// then the bytes. The 65535 limit is the caller's to keep.
void WriteStreamString(TStream &stream, const QString &text);

// Raises "<messagePrefix>  Only <received> read; expected <expected>"
// unless the two counts are equal: ETruncatedSaveFileError when fewer were
// received, ECorruptSaveFileError when more.
void CheckStreamCount(qint64 received, qint64 expected, const QString &messagePrefix);

// Reads an array whose length the file claims: up to `bytes` bytes of
// little-endian elements into `array` from element `first` on, and returns
// how many bytes arrived (fewer only at the end of the data). Nothing is
// sized by the claim alone: when the stream knows its size the array grows
// at most to what is left of it, in one block read; otherwise it grows with
// the data, by ArrayFirstStepBytes and then by half of what arrived, so
// that it never holds much more than the data that came. Every growth is
// counted against the memory of the load in progress (TLoadMemory), before
// it is made. Afterwards it holds `first` plus the whole elements that
// arrived, in native byte order.
inline constexpr qint64 ArrayFirstStepBytes = qint64(1) << 20;

// Makes `array` hold `length` elements, growing its capacity to exactly
// that when it must grow, and counts the growth against the load.
template <class T>
void GrowLoadedArray(std::vector<T> &array, size_t length)
{
    if (length > array.capacity()) {
        TLoadMemory::Charge(static_cast<qint64>(length - array.capacity()) * qint64(sizeof(T)));
        array.reserve(length);
    }
    array.resize(length);
}

// Writes `count` elements little-endian, in one write where the machine is
// little-endian itself.
template <class T>
void WriteStreamArray(TStream &stream, const T *values, qint64 count)
{
    if (count <= 0)
        return;
    if constexpr (std::endian::native == std::endian::little) {
        stream.Write(values, count * qint64(sizeof(T)));
    } else {
        std::vector<T> buffer(values, values + count);
        for (T &value : buffer)
            value = qToLittleEndian(value);
        stream.Write(buffer.data(), count * qint64(sizeof(T)));
    }
}

template <class T>
qint64 ReadStreamArray(TStream &stream, std::vector<T> &array, qint64 first, qint64 bytes)
{
    constexpr qint64 elementSize = sizeof(T);
    const qint64 size = stream.Size();
    const qint64 position = stream.Position();
    const qint64 remaining = size < 0 || position < 0 ? -1 : std::max<qint64>(size - position, 0);
    qint64 received = 0;
    qint64 step = remaining >= 0 ? std::min(bytes, remaining) : std::min(bytes, ArrayFirstStepBytes);
    for (;;) {
        const qint64 target = received + step;
        GrowLoadedArray(array, static_cast<size_t>(first + (target + elementSize - 1) / elementSize));
        char *base = reinterpret_cast<char *>(array.data() + first);
        const qint64 got = ReadStreamUpTo(stream, base + received, step);
        received += got;
        if (got < step || received == bytes || remaining >= 0)
            break;
        step = std::min(bytes - received, std::max(received / 2, ArrayFirstStepBytes));
    }
    array.resize(static_cast<size_t>(first + received / elementSize));
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t i = static_cast<size_t>(first); i < array.size(); ++i)
            array[i] = qFromLittleEndian(array[i]);
    }
    return received;
}
