// Cargo templates: expansion of any text either raises the template error or
// gives a bounded byte string, and the payload fill of any area repeats that
// expansion exactly (zero-filled when it is empty).
//
// Input: sample (4 bytes), hop (1), sequence (2), reference byte count (1)
// and that many reference bytes, area size (2, at most 4095), then the
// template.

#include "FuzzSupport.h"

#include "PacketCargo.h"

#include <QByteArray>

#include <algorithm>
#include <vector>

namespace {

// Reads bytes big-endian; past the end it supplies zero bytes without moving Pos beyond Size, so
// any input, even an empty one, decodes to every field.
struct TReader
{
    const std::uint8_t *Data;
    std::size_t Size;
    std::size_t Pos = 0;

    std::uint32_t Take(int bytes)
    {
        std::uint32_t value = 0;
        for (int k = 0; k < bytes; ++k)
            value = (value << 8) | (Pos < Size ? Data[Pos++] : 0);
        return value;
    }
};

// Builds an input in the layout TReader decodes: sample, hop and sequence high byte first, then a
// one-byte reference length (so at most 255 reference bytes), the area size, then the template
// text.
std::string Input(std::uint32_t sample, std::uint8_t hop, std::uint16_t seq, const std::string &reference,
                  std::uint16_t area, const std::string &text)
{
    std::string bytes;
    for (int k = 3; k >= 0; --k)
        bytes += static_cast<char>((sample >> (8 * k)) & 0xFF);
    bytes += static_cast<char>(hop);
    bytes += static_cast<char>(seq >> 8);
    bytes += static_cast<char>(seq & 0xFF);
    bytes += static_cast<char>(reference.size());
    bytes += reference;
    bytes += static_cast<char>(area >> 8);
    bytes += static_cast<char>(area & 0xFF);
    return bytes + text;
}

} // namespace

TV_FUZZ_SEEDS(seeds)
{
    seeds.Add("cargo_valid_default", Input(7, 1, 1, "", 64, "\\SAMPLENUM abcdefghijklmnopqrstuvw"));
    seeds.Add("cargo_valid_escapes", Input(258, 5, 0x1234, "", 40, "A\\x41\\065\\\\B\\r\\n\\q"));
    seeds.Add("cargo_valid_bits", Input(1, 5, 0x1234, "\x10\x20", 16,
                                        "\\HOPNUM_BIN\\OR\\x80\\SEQNUM_BIN:08\\SAMPLENUM_BIN:16\\BYTE0001:04"));
    seeds.Add("cargo_edge_or_first", Input(0, 0, 0, "", 8, "\\OR\\OR\\x01"));
    seeds.Add("cargo_edge_empty_expansion", Input(0, 0, 0, "", 100, "\\OR"));
    seeds.Add("cargo_edge_trailing_backslash", Input(0, 0, 0, "", 9, "abc\\"));
    seeds.Add("cargo_edge_wide", Input(0xFFFFFFFF, 255, 65535, "", 33, "\\SAMPLENUM_BIN:99\\HOPNUM_BIN:33"));
    seeds.Add("cargo_edge_long_s", Input(3, 3, 3, "", 12,
                                         "\\\xC5\xBF"
                                         "amplenum\\\xC4\xB1\x62yte0001"));
    seeds.Add("cargo_malform_width", Input(1, 1, 1, "", 4, "\\HOPNUM_BIN:x"));
    seeds.Add("cargo_malform_short_width", Input(1, 1, 1, "", 4, "\\SEQNUM_BIN:"));
}

TV_FUZZ_TARGET(data, size)
{
    TReader in{data, size};
    // The cast lets a sample above 0x7FFFFFFF reach the expander as a negative value.
    const auto sample = static_cast<qint32>(in.Take(4));
    const auto hop = static_cast<qint32>(in.Take(1));
    const auto seq = static_cast<quint16>(in.Take(2));
    const std::uint32_t referenceCount = in.Take(1);
    QByteArray reference;
    for (std::uint32_t k = 0; k < referenceCount; ++k)
        reference.append(static_cast<char>(in.Take(1)));
    // The modulo caps the area at 4095 bytes.
    const std::size_t areaSize = in.Take(2) % 4096;
    const std::size_t start = std::min(in.Pos, size);
    const QByteArray text(reinterpret_cast<const char *>(data) + start, static_cast<qsizetype>(size - start));

    QByteArray expansion;
    try {
        // A template error is an allowed outcome; this input simply ends here.
        expansion = ExpandCargoTemplate(text, sample, hop, seq, reference);
    } catch (const ECargoTemplateError &) {
        return;
    }
    // No escape yields more than 11 bytes, and none is shorter than 2.
    TV_FUZZ_CHECK(expansion.size() <= text.size() * 6 + 11);
    // Deterministic.
    TV_FUZZ_CHECK(ExpandCargoTemplate(text, sample, hop, seq, reference) == expansion);

    // The fill has no reference bytes.
    const QByteArray cargo =
        ExpandCargoTemplate(text.isEmpty() ? QByteArray(DefaultCargoTemplate) : text, sample, hop, seq);
    // The 0xA5 pre-fill means any byte FillPayload leaves untouched fails the comparison below,
    // unless the expected byte happens to be 0xA5 as well.
    std::vector<quint8> area(areaSize, 0xA5);
    FillPayload(area, text, true, sample, hop, seq);
    for (std::size_t i = 0; i < area.size(); ++i) {
        // The cargo repeats cyclically across the area: cargo "abc" over an area of 7 gives
        // "abcabca". An empty expansion expects zeros, and for an empty text the expected cargo
        // comes from DefaultCargoTemplate.
        const quint8 expected =
            cargo.isEmpty()
                ? 0
                : static_cast<quint8>(cargo[static_cast<qsizetype>(i % static_cast<std::size_t>(cargo.size()))]);
        TV_FUZZ_CHECK(area[i] == expected);
    }
}
