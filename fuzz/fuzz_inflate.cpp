// TInflateStream over arbitrary bytes, checked against plain zlib: the same
// bytes up to the first error, and the same kind of error.
//
// Input: one control byte, then the bytes of the would-be zlib stream. The
// control byte picks how the stream is consumed (read sizes, skips), so the
// fuzzer also explores the switch between buffered and direct reads,
// (bit 0x40) whether a truncation ends the data instead of raising, and
// (bit 0x20) a source that cannot seek: the inflater then cannot let zlib
// decode a failure again, so its own decoder's verdict (ISA-L's in the
// default build) is what is compared with zlib.

#include "FuzzSupport.h"

#include "StreamUtils.h"
#include "ZlibStream.h"

#include <QByteArray>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

namespace {

// Output beyond this is not compared (a small input may inflate to far more).
constexpr qint64 OutputCap = qint64(4) << 20;

enum class TOutcome { End, Error, Capped };

struct TResult
{
    TOutcome Outcome = TOutcome::End;
    // For an Error: Truncated when the input ran out, else Corrupt.
    TSaveFileErrorKind Kind = TSaveFileErrorKind::Other;
    // For zlib's Error: it refused the code table of a block, one that
    // ISA-L may build all the same (an incomplete set of codes).
    bool TableRefused = false;
    qint64 Total = 0;
    // The bytes made (not kept for skips), up to a little past OutputCap.
    QByteArray Output;
};

// A source that cannot seek.
class TOneWayStream final : public TStream
{
public:
    explicit TOneWayStream(const QByteArray &data) : FData(data) {}
    qint64 Read(void *buffer, qint64 count) override { return FData.Read(buffer, count); }
    void Write(const void *buffer, qint64 count) override { FData.Write(buffer, count); }
    qint64 Position() const override { return FData.Position(); }

private:
    TMemoryStream FData;
};

char *Scratch()
{
    static const auto buffer = std::make_unique<char[]>(1 << 20);
    return buffer.get();
}

// Plain zlib, the whole input at once.
TResult Reference(const QByteArray &input)
{
    TResult result;
    z_stream z{};
    TV_FUZZ_CHECK(inflateInit(&z) == Z_OK);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    z.avail_in = static_cast<uInt>(input.size());
    for (;;) {
        if (result.Total > OutputCap) {
            result.Outcome = TOutcome::Capped;
            break;
        }
        z.next_out = reinterpret_cast<Bytef *>(Scratch());
        z.avail_out = 65536;
        const int code = inflate(&z, Z_NO_FLUSH);
        const uInt produced = 65536 - z.avail_out;
        result.Output.append(Scratch(), produced);
        result.Total += produced;
        if (code == Z_STREAM_END)
            break;
        if (code != Z_OK) {
            result.Outcome = TOutcome::Error;
            // All input was given at once: no progress without input left
            // means it ran out.
            result.Kind =
                code == Z_BUF_ERROR && z.avail_in == 0 ? TSaveFileErrorKind::Truncated : TSaveFileErrorKind::Corrupt;
            static constexpr const char *TableErrors[] = {"invalid code lengths set", "invalid bit length repeat",
                                                          "invalid code -- missing end-of-block",
                                                          "invalid literal/lengths set", "invalid distances set"};
            for (const char *message : TableErrors)
                result.TableRefused = result.TableRefused || (z.msg && std::strcmp(z.msg, message) == 0);
            break;
        }
    }
    inflateEnd(&z);
    return result;
}

TResult ThroughStream(const QByteArray &input, std::uint8_t control)
{
    static constexpr qint64 ReadSizes[] = {1, 3, 4, 8, 100, 4093, 32767, 32768, 65536, 1 << 20};
    const bool skipping = control & 0x80;
    const bool endOfData = control & 0x40;
    const bool oneWay = control & 0x20;
    TResult result;
    TMemoryStream memory(input);
    TOneWayStream oneWaySource(input);
    TStream &source = oneWay ? static_cast<TStream &>(oneWaySource) : memory;
    TInflateStream inflater(source, endOfData ? TInflateStream::TruncatedEnds::AsEndOfData
                                              : TInflateStream::TruncatedEnds::AsError);
    try {
        for (unsigned step = control;; step = step * 5 + 1) {
            if (result.Total > OutputCap) {
                result.Outcome = TOutcome::Capped;
                break;
            }
            const qint64 want = ReadSizes[step % std::size(ReadSizes)];
            qint64 got;
            if (skipping) {
                got = inflater.Skip(want);
            } else {
                got = inflater.Read(Scratch(), want);
                result.Output.append(Scratch(), static_cast<qsizetype>(got));
            }
            TV_FUZZ_CHECK(got >= 0 && got <= want);
            result.Total += got;
            TV_FUZZ_CHECK(inflater.Position() == result.Total);
            if (got < want) {
                // Short only at the end (or, where a truncation ends the
                // data, at the cut), and nothing after it.
                TV_FUZZ_CHECK(inflater.AtEnd() || endOfData);
                TV_FUZZ_CHECK(inflater.Read(Scratch(), 1) == 0);
                if (!inflater.AtEnd()) {
                    result.Outcome = TOutcome::Error;
                    result.Kind = TSaveFileErrorKind::Truncated;
                }
                break;
            }
        }
    } catch (const ECorruptSaveFileError &e) {
        result.Outcome = TOutcome::Error;
        result.Kind = SaveFileErrorKind(e);
        TV_FUZZ_CHECK(!endOfData || result.Kind == TSaveFileErrorKind::Corrupt);
        // A failed stream stays failed, with the same kind of error.
        TSaveFileErrorKind again = TSaveFileErrorKind::Other;
        try {
            inflater.Read(Scratch(), 1);
        } catch (const ECorruptSaveFileError &repeated) {
            again = SaveFileErrorKind(repeated);
        }
        TV_FUZZ_CHECK(again == result.Kind);
    }
    return result;
}

std::string Control(std::uint8_t control, const QByteArray &stream)
{
    return std::string(1, static_cast<char>(control)) + stream.toStdString();
}

QByteArray Deflated(const QByteArray &data, int level = TDeflateStream::DefaultLevel)
{
    TMemoryStream sink;
    TDeflateStream deflater(sink, level);
    deflater.Write(data.constData(), data.size());
    deflater.Finish();
    return sink.Data();
}

QByteArray Samples(int count)
{
    QByteArray data;
    for (int i = 0; i < count; ++i) {
        const qint16 value = (i % 53 == 0) ? qint16(-32768) : qint16(20 + (i * 7919) % 13);
        data.append(static_cast<char>(value & 0xFF)).append(static_cast<char>(value >> 8));
    }
    return data;
}

} // namespace

TV_FUZZ_SEEDS(seeds)
{
    const QByteArray samples = Deflated(Samples(3000));
    seeds.Add("inflate_valid_samples", Control(0, samples));
    seeds.Add("inflate_valid_samples_small_reads", Control(0x21, samples));
    seeds.Add("inflate_valid_skip", Control(0x83, samples));
    seeds.Add("inflate_valid_text", Control(7, Deflated("10.0.0.1 router.example 10.0.0.1 router.example")));
    seeds.Add("inflate_valid_stored", Control(2, Deflated(Samples(500), 0)));
    seeds.Add("inflate_edge_empty_stream", Control(1, Deflated(QByteArray())));
    seeds.Add("inflate_edge_trailing", Control(4, Deflated("abc") + "garbage"));
    seeds.Add("inflate_edge_bomb", Control(9, Deflated(QByteArray(1 << 20, '\0'))));
    seeds.Add("inflate_malform_truncated", Control(5, samples.left(samples.size() / 2)));
    seeds.Add("inflate_malform_truncated_as_end", Control(0x45, samples.left(samples.size() / 2)));
    seeds.Add("inflate_malform_no_checksum", Control(0x21, samples.left(samples.size() - 4)));
    seeds.Add("inflate_malform_checksum", Control(6, samples.left(samples.size() - 1) + '\x55'));
    seeds.Add("inflate_malform_header", Control(8, QByteArray::fromHex("7801") + samples.mid(2)));
    seeds.Add("inflate_malform_truncated_one_way", Control(0x25, samples.left(samples.size() / 2)));
    seeds.Add("inflate_malform_checksum_one_way", Control(0x26, samples.left(samples.size() - 1) + '\x55'));
    seeds.Add("inflate_valid_one_way", Control(0x20, samples));
    seeds.Add("inflate_malform_dictionary", Control(3, QByteArray::fromHex("78bb01010101") + samples.mid(2)));
}

TV_FUZZ_TARGET(data, size)
{
    if (size == 0)
        return;
    const QByteArray input =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const TResult expected = Reference(input);
    const TResult actual = ThroughStream(input, data[0]);
    const bool skipping = data[0] & 0x80;
    const bool oneWay = data[0] & 0x20;
    // The bytes both made are the same.
    const qint64 common = std::min(actual.Total, expected.Total);
    TV_FUZZ_CHECK(skipping
                  || std::memcmp(actual.Output.constData(), expected.Output.constData(),
                                 static_cast<size_t>(std::min<qint64>(common, expected.Output.size())))
                         == 0);
    switch (expected.Outcome) {
    case TOutcome::End:
        // Whole and intact: the same bytes (trailing input ignored).
        TV_FUZZ_CHECK(actual.Outcome == TOutcome::End);
        TV_FUZZ_CHECK(actual.Total == expected.Total);
        break;
    case TOutcome::Error:
        // Damaged or cut short: the same bytes up to zlib's failure (checked
        // above), then the error of the same kind. ISA-L finds damage at the
        // end of a batch of symbols, so a few bytes past zlib's failure may
        // come first (where zlib cannot decode the failure again, or where
        // the batch was split by a full output block).
        // Without zlib's second look (a source that cannot seek) ISA-L's
        // verdict stands, and ISA-L takes a block cut by the end of the
        // input for a damaged one: there the kinds may differ.
        // ISA-L builds code tables zlib refuses (an incomplete set of
        // distance codes, say) and decodes the block until something else
        // fails: the bytes it made before are past zlib's failure.
        TV_FUZZ_CHECK(actual.Outcome == TOutcome::Error);
        TV_FUZZ_CHECK(oneWay || actual.Kind == expected.Kind);
        TV_FUZZ_CHECK(actual.Total <= expected.Total + (oneWay || expected.TableRefused ? OutputCap : 4096));
        break;
    case TOutcome::Capped:
        break;
    }
}
