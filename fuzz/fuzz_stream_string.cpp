// Stream strings and stored-text decoding over a memory stream.

#include "FuzzSupport.h"

#include "BytesToText.h"
#include "StreamUtils.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace {

std::string Field(const QByteArray &text)
{
    TMemoryStream stream;
    WriteStreamUInt32(stream, static_cast<quint32>(text.size()));
    stream.Write(text.constData(), text.size());
    return stream.Data().toStdString();
}

std::string LengthOnly(quint32 length)
{
    TMemoryStream stream;
    WriteStreamUInt32(stream, length);
    return stream.Data().toStdString();
}

// The one stream string that makes up `field`, or nothing when it is
// refused (or does not use up the field).
std::optional<QString> ReadWhole(const QByteArray &field)
{
    TMemoryStream stream(field);
    try {
        QString value = ReadStreamString(stream);
        if (stream.Position() == stream.Size())
            return value;
    } catch (const ECorruptSaveFileError &) {
    }
    return std::nullopt;
}

} // namespace

TV_FUZZ_SEEDS(seeds)
{
    seeds.Add("string_valid_ascii", Field("10.0.0.1") + Field("router.example") + Field(""));
    seeds.Add("string_valid_utf8", Field("caf\xc3\xa9 \xe2\x82\xac")
                                       + Field("\xef\xbb\xbf"
                                               "bom"));
    seeds.Add("string_valid_1252", Field("A\xe9"
                                         "B")
                                       + Field("\x80\x81\x9f"));
    seeds.Add("string_edge_max", Field(QByteArray(65535, 'x')));
    seeds.Add("string_edge_empty", "");
    seeds.Add("string_malform_too_long", LengthOnly(65536) + "abc");
    seeds.Add("string_malform_ffff", LengthOnly(0xFFFFFFFFu));
    seeds.Add("string_malform_short_text", LengthOnly(10) + "abc");
    seeds.Add("string_malform_short_length", std::string("\x05\x00", 2));
    seeds.Add("string_malform_utf8", Field("\xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80"));
}

TV_FUZZ_TARGET(data, size)
{
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    // Valid UTF-8 decodes to text that encodes back to the same bytes;
    // anything else is one character per byte.
    const QString text = BytesToText(bytes);
    if (bytes.isEmpty())
        TV_FUZZ_CHECK(text.isEmpty());
    else if (QByteArrayView(bytes).isValidUtf8())
        TV_FUZZ_CHECK(text.toUtf8() == bytes);
    else
        TV_FUZZ_CHECK(text.size() == bytes.size());

    // Read stream strings until the bytes end or one is refused. Each read
    // consumes its length field and text, and what it read writes back and
    // reads again unchanged (unless its UTF-8 form exceeds the limit).
    TMemoryStream stream(bytes);
    try {
        while (stream.Position() < stream.Size()) {
            const qint64 before = stream.Position();
            const QString value = ReadStreamString(stream);
            const qint64 consumed = stream.Position() - before;
            TV_FUZZ_CHECK(consumed >= 4 && consumed <= 4 + qint64(MaxStreamStringLength));

            TMemoryStream again;
            WriteStreamString(again, value);
            const std::optional<QString> back = ReadWhole(again.Data());
            if (value.toUtf8().size() <= qsizetype(MaxStreamStringLength))
                TV_FUZZ_CHECK(back && *back == value);
            else
                TV_FUZZ_CHECK(!back);
        }
    } catch (const ECorruptSaveFileError &) {
        // The specified answer to a short or oversized field.
    }
}
