#pragma once

// Pieces shared by the whole-program benchmarks: wall-clock timing, the
// resident set and its peak from /proc/self, bare zlib and ISA-L inflates to
// compare our readers with, and the compressed body of a version 4.1 save
// file.

#include <QByteArray>

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace Bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

inline double MiB(qint64 bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
inline qint64 StatusBytes(const char *field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::atoll(line.c_str() + prefix.size()) * 1024;
    }
    return -1;
}

// Resets the peak resident set (VmHWM) to the current one.
inline bool ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear);
}

// The peak resident set of one step above the resident set before it. Made
// just before the step, it starts a fresh high-water mark when asked to
// measure and /proc allows it.
class TPeakMeter
{
public:
    explicit TPeakMeter(bool measure) : FKnown(measure && ResetPeak()), FBefore(StatusBytes("VmRSS")) {}

    // The peak so far above the start, or -1 when not measured.
    qint64 Above() const { return FKnown ? StatusBytes("VmHWM") - FBefore : -1; }

private:
    bool FKnown;
    qint64 FBefore;
};

// How the output buffer of Inflate is used.
enum class TInflateInto {
    Whole, // the whole result, in order, into out[0, capacity)
    Block, // out is a block of `capacity` bytes reused for every step: the bytes are only counted
};

// Inflates the whole zlib stream `body`; returns the bytes made, or -1 when
// the stream is damaged, ends early or (Whole) does not fit.
inline qint64 Inflate(const QByteArray &body, char *out, qint64 capacity, TInflateInto into)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return -1;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(body.constData()));
    z.avail_in = static_cast<uInt>(body.size());
    qint64 total = 0;
    int code = Z_OK;
    while (code == Z_OK) {
        const qint64 offset = into == TInflateInto::Whole ? total : 0;
        const qint64 room = std::min<qint64>(capacity - offset, qint64(1) << 30);
        z.next_out = reinterpret_cast<Bytef *>(out + offset);
        z.avail_out = static_cast<uInt>(room);
        code = inflate(&z, Z_NO_FLUSH);
        total += room - z.avail_out;
    }
    inflateEnd(&z);
    return code == Z_STREAM_END ? total : -1;
}

// The size of what the zlib stream `body` inflates to, made through `block`;
// -1 when the stream is damaged or ends early.
inline qint64 InflatedSize(const QByteArray &body, std::vector<char> &block)
{
    return Inflate(body, block.data(), static_cast<qint64>(block.size()), TInflateInto::Block);
}

// Inflate with bare ISA-L (isal_inflate, zlib wrapper and checksum checked),
// otherwise as Inflate.
inline qint64 IsalInflate(const QByteArray &body, char *out, qint64 capacity, TInflateInto into)
{
    const auto state = std::make_unique<inflate_state>();
    inflate_state &s = *state;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_ZLIB;
    s.next_in = reinterpret_cast<uint8_t *>(const_cast<char *>(body.constData()));
    s.avail_in = static_cast<uint32_t>(body.size());
    qint64 total = 0;
    for (;;) {
        const qint64 offset = into == TInflateInto::Whole ? total : 0;
        const qint64 room = std::min<qint64>(capacity - offset, qint64(1) << 30);
        s.next_out = reinterpret_cast<uint8_t *>(out + offset);
        s.avail_out = static_cast<uint32_t>(room);
        const int code = isal_inflate(&s);
        const qint64 made = room - s.avail_out;
        total += made;
        if (code != ISAL_DECOMP_OK)
            return -1;
        if (s.block_state == ISAL_BLOCK_FINISH)
            return total;
        if (made == 0 && s.avail_in == 0)
            return -1;
    }
}

inline qint64 IsalInflatedSize(const QByteArray &body, std::vector<char> &block)
{
    return IsalInflate(body, block.data(), static_cast<qint64>(block.size()), TInflateInto::Block);
}

// The compressed body of a version 4.1 save file's bytes: after the marker,
// signature, 0 and version (34 bytes) comes the compression flag, 1 for a
// compressed body. False when the bytes are not such a file.
inline bool CompressedBody(const QByteArray &bytes, QByteArray &body)
{
    if (bytes.size() < 35 || bytes.at(34) != 1)
        return false;
    body = bytes.mid(35);
    return true;
}

} // namespace Bench
