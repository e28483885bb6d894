#pragma once

#include <QtGlobal>

#include <cstring>

// The write path of a block-buffered file: `Count` bytes join the `Filled`
// bytes waiting in `Buffer` (of `Capacity` bytes) when they fit; otherwise
// `Flush` empties the buffer first (and must leave `Filled` at 0), and a write
// as large as the buffer goes straight to `RawWrite(data, count)`.
template <class FlushFn, class RawWriteFn>
void BufferedWrite(char *Buffer, qint64 Capacity, qint64 &Filled, const char *Data, qint64 Count, FlushFn &&Flush,
                   RawWriteFn &&RawWrite)
{
    if (Count <= 0)
        return;
    if (Filled + Count <= Capacity) {
        std::memcpy(Buffer + Filled, Data, static_cast<size_t>(Count));
        Filled += Count;
        return;
    }
    Flush();
    if (Count >= Capacity) {
        RawWrite(Data, Count);
    } else {
        std::memcpy(Buffer, Data, static_cast<size_t>(Count));
        Filled = Count;
    }
}
