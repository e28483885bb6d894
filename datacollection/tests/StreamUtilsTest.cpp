/*
 * Tests the stream helpers: length-prefixed UTF-8 strings, exact-size reads, little-endian
 * fixed-width fields, and the memory and file stream classes. Most tests write into a
 * TMemoryStream, compare its bytes with a hand-built expectation, then read the bytes back and
 * check where the position ended. TTrickleStream returns one byte per read, so a helper that takes
 * one short read as the whole answer fails here. Error cases compare the exact text that
 * CorruptMessage gives for the call. File tests work inside a fresh temporary directory per test.
 */
#include "CaughtMessage.h"
#include "Stream.h"
#include "StreamUtils.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <stdlib.h>

namespace {

// Hands out at most one byte per Read, as a layered stream may.
class TTrickleStream : public TStream
{
public:
    explicit TTrickleStream(QByteArray data) : FInner(std::move(data)) {}
    // Only reads are capped at one byte; writes pass straight to the inner stream, so a trickle
    // stream can still be filled in one call.
    qint64 Read(void *buffer, qint64 count) override { return FInner.Read(buffer, std::min<qint64>(count, 1)); }
    void Write(const void *buffer, qint64 count) override { FInner.Write(buffer, count); }

private:
    TMemoryStream FInner;
};

// Each int is cast to char, keeping its low 8 bits, so values such as 0xC3 or 0xFF become single
// raw bytes.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(static_cast<char>(v));
    return b;
}

// Encodes the length least significant byte first, so 257 gives 01 01 00 00. The top byte needs no
// mask because a quint32 shifted by 24 already fits in 8 bits.
QByteArray LengthPrefix(quint32 length)
{
    return Bytes({int(length & 0xFF), int((length >> 8) & 0xFF), int((length >> 16) & 0xFF), int(length >> 24)});
}

TEST(StreamStringTest, WritesUtf8WithLengthAndReadsItBack)
{
    struct Case
    {
        QString text;
        QByteArray bytes;
    };
    // The prefix counts UTF-8 bytes, not characters. "é" is one QChar but two bytes. The mixed
    // case adds up as Z 1 + ü 2 + "rich" 4 + space 1 + arrow 3 + space 1 + emoji 4 = 16. A null
    // QString writes a zero length and no body.
    const std::vector<Case> cases = {
        {QString(), Bytes({0, 0, 0, 0})},
        {QStringLiteral("10.0.0.1"), LengthPrefix(8) + "10.0.0.1"},
        {QStringLiteral(u"\u00E9"), Bytes({2, 0, 0, 0, 0xC3, 0xA9})},
        {QString::fromUtf16(u"Z\u00FCrich \u2192 \U0001F600"),
         LengthPrefix(16) + "Z\xC3\xBCrich \xE2\x86\x92 \xF0\x9F\x98\x80"},
        // Short texts are written and read through a 256-byte buffer on the
        // stack, longer ones (or ones that are not ASCII) through a heap one:
        // both sides of that edge.
        {QString(256, u'a'), LengthPrefix(256) + QByteArray(256, 'a')},
        {QString(257, u'b'), LengthPrefix(257) + QByteArray(257, 'b')},
        {QString(255, u'c') + QChar(0xE9), LengthPrefix(257) + QByteArray(255, 'c') + "\xC3\xA9"},
        {QChar(0xE9) + QString(255, u'd'), LengthPrefix(257) + "\xC3\xA9" + QByteArray(255, 'd')},
    };
    for (const Case &c : cases) {
        TMemoryStream out;
        WriteStreamString(out, c.text);
        EXPECT_EQ(out.Data(), c.bytes) << c.text.toStdString();

        // The "tail" after the field lets the position check prove that the read stopped at the
        // end of the field.
        TMemoryStream in(out.Data() + "tail");
        EXPECT_EQ(ReadStreamString(in), c.text);
        EXPECT_EQ(in.Position(), c.bytes.size()) << "must consume exactly the field";
    }
}

TEST(StreamStringTest, ReadRefusesBadLengthsAndShortData)
{
    // Expected when the data ends before all four length bytes have arrived.
    const QString truncated = QStringLiteral("Corrupt Trevalon File - truncated file.");
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString message; // empty: reads fine
    };
    // 65535 is the largest accepted length. The length is compared and printed as unsigned, so
    // 0x80000000 is reported as 2147483648, not as a negative number. A short length gives the
    // truncated text; a short body gives the expected and received byte counts.
    const std::vector<Case> cases = {
        {"longest accepted", LengthPrefix(65535) + QByteArray(65535, 'x'), QString()},
        {"one above the limit", LengthPrefix(65536) + QByteArray(65536, 'x'),
         QStringLiteral("Corrupt Trevalon File - string too long (65536 is > max 65535 bytes.")},
        {"all bits set", Bytes({0xFF, 0xFF, 0xFF, 0xFF}),
         QStringLiteral("Corrupt Trevalon File - string too long (4294967295 is > max 65535 bytes.")},
        {"length with its top bit set", LengthPrefix(0x80000000u),
         QStringLiteral("Corrupt Trevalon File - string too long (2147483648 is > max 65535 bytes.")},
        {"empty stream", QByteArray(), truncated},
        {"ends inside the length", Bytes({5, 0, 0}), truncated},
        {"ends inside the text", LengthPrefix(10) + "abc", QStringLiteral("Error reading. Expected 10 bytes, got: 3")},
        {"no text at all", LengthPrefix(1), QStringLiteral("Error reading. Expected 1 bytes, got: 0")},
    };
    for (const Case &c : cases) {
        // Each case also runs over the trickle stream, so "got: 3" must count the bytes gathered
        // over several one-byte reads, not only the last read.
        for (bool trickle : {false, true}) {
            std::unique_ptr<TStream> s;
            if (trickle)
                s = std::make_unique<TTrickleStream>(c.bytes);
            else
                s = std::make_unique<TMemoryStream>(c.bytes);
            // Success is checked by length only. The body is ASCII 'x', so the string size equals
            // the byte count minus the 4-byte prefix.
            if (c.message.isEmpty())
                EXPECT_EQ(ReadStreamString(*s).size(), c.bytes.size() - 4) << c.name;
            else
                EXPECT_EQ(CorruptMessage([&] { ReadStreamString(*s); }), c.message)
                    << c.name << (trickle ? " (trickle)" : "");
        }
    }
}

TEST(StreamStringTest, InvalidUtf8DecodesAsSingleByteText)
{
    // A lone 0xE9 is not valid UTF-8, so the reader decodes each byte as one character, and 0xE9
    // becomes é.
    TMemoryStream in(LengthPrefix(3) + Bytes({0x41, 0xE9, 0x42}));
    EXPECT_EQ(ReadStreamString(in), QStringLiteral(u"A\u00E9B"));
}

// Arbitrary bytes either give a string or the corrupt-file error; never a
// crash or a read outside the data (the sanitizer build checks that).
TEST(StreamStringTest, ArbitraryBytesNeverBreakTheReader)
{
    // The fixed seed makes the 3000 rounds repeat exactly from run to run.
    std::mt19937 random(20240601);
    for (int round = 0; round < 3000; ++round) {
        QByteArray data(static_cast<qsizetype>(random() % 40), Qt::Uninitialized);
        for (char &c : data)
            c = static_cast<char>(random());
        // Clearing bytes 2 and 3 keeps the first length below 65536, so many rounds get past the
        // length check and into reading a body.
        if (round % 3 == 0 && data.size() >= 4) // make small lengths common
            data[2] = data[3] = 0;
        // fromRawData lets the stream read copy's storage without copying it, so the sanitizer
        // sees any read past copy's bytes.
        const QByteArray copy(data.constData(), data.size());
        TMemoryStream in(QByteArray::fromRawData(copy.constData(), copy.size()));
        // Strings are read back to back until the data ends or a corruption error stops the loop.
        // Each UTF-8 byte yields at most one UTF-16 unit, so the text can never be longer than the
        // bytes consumed after the prefix.
        while (in.Position() < in.Size()) {
            const qint64 before = in.Position();
            try {
                const QString text = ReadStreamString(in);
                EXPECT_LE(text.size(), in.Position() - before - 4);
            } catch (const ECorruptSaveFileError &) {
                break;
            }
        }
    }
}

TEST(StreamCountTest, CheckStreamCountNamesBothCounts)
{
    const QString prefix = QStringLiteral("Corrupt Save File, not enough time values stored.");
    // Equal counts pass. Otherwise the message is the prefix, two spaces, then the read count and
    // the expected count.
    EXPECT_NO_THROW(CheckStreamCount(24, 24, prefix));
    EXPECT_EQ(CorruptMessage([&] { CheckStreamCount(16, 24, prefix); }),
              prefix + QStringLiteral("  Only 16 read; expected 24"));
    // A read count above 32 bits is printed whole, so the counts are formatted as 64-bit values.
    EXPECT_EQ(CorruptMessage([&] { CheckStreamCount(8000000008LL, 16, QStringLiteral("x.")); }),
              QStringLiteral("x.  Only 8000000008 read; expected 16"));
}

TEST(ExactReadTest, ShortReadsAndBadCountsRaise)
{
    char buffer[8];
    TMemoryStream s(QByteArray("12345"));
    EXPECT_EQ(ReadStreamBuffer(s, buffer, 0), 0);
    EXPECT_EQ(ReadStreamBuffer(s, buffer, 2), 2);
    EXPECT_EQ(std::memcmp(buffer, "12", 2), 0);
    // After the first two bytes are taken, only three remain, so the error reports the 3 bytes it
    // did get.
    EXPECT_EQ(CorruptMessage([&] { ReadStreamBuffer(s, buffer, 8); }),
              QStringLiteral("Error reading. Expected 8 bytes, got: 3"));
    // A negative count is not clamped; it appears in the message as given, with 0 bytes received.
    EXPECT_EQ(CorruptMessage([&] { ReadStreamBuffer(s, buffer, -4); }),
              QStringLiteral("Error reading. Expected -4 bytes, got: 0"));

    // The byte-array form refuses to read past the array it was given.
    TMemoryStream t(QByteArray("abcdef"));
    QByteArray small(2, '\0');
    // The call throws before reading anything, which the position check just after confirms.
    EXPECT_THROW(ReadStreamBytes(t, small, 4), Exception);
    EXPECT_EQ(t.Position(), 0);
    QByteArray exact(4, '\0');
    EXPECT_EQ(ReadStreamBytes(t, exact, 4), 4);
    EXPECT_EQ(exact, QByteArray("abcd"));
}

TEST(LittleEndianTest, FieldsHaveTheirByteLayoutAndReadBack)
{
    TMemoryStream out;
    WriteStreamUInt8(out, 0xFE);
    WriteStreamInt8(out, -2);
    WriteStreamUInt16(out, 0xBEEF);
    WriteStreamInt16(out, -32768);
    WriteStreamUInt32(out, 0xDEADBEEF);
    WriteStreamInt32(out, -2);
    WriteStreamUInt64(out, 0x0102030405060708ULL);
    WriteStreamInt64(out, std::numeric_limits<qint64>::min());
    WriteStreamFloat64(out, 4.1);
    WriteStreamFloat64(out, -0.0);
    // Every field is stored least significant byte first: 0xBEEF becomes EF BE, and -2 as Int32
    // becomes FE FF FF FF. -0.0 differs from 0.0 only by the sign bit, seen in the last byte 0x80.
    const QByteArray expected =
        Bytes({0xFE, 0xFE, 0xEF, 0xBE, 0x00, 0x80, 0xEF, 0xBE, 0xAD, 0xDE, 0xFE, 0xFF, 0xFF, 0xFF, 8,    7,
               6,    5,    4,    3,    2,    1,    0,    0,    0,    0,    0,    0,    0,    0x80, 0x66, 0x66,
               0x66, 0x66, 0x66, 0x66, 0x10, 0x40, 0,    0,    0,    0,    0,    0,    0,    0x80});
    EXPECT_EQ(out.Data(), expected);

    // Reading back through the trickle stream checks that every field reader keeps reading until
    // its field is complete.
    TTrickleStream in(expected);
    EXPECT_EQ(ReadStreamUInt8(in), 0xFE);
    EXPECT_EQ(ReadStreamInt8(in), -2);
    EXPECT_EQ(ReadStreamUInt16(in), 0xBEEF);
    EXPECT_EQ(ReadStreamInt16(in), -32768);
    EXPECT_EQ(ReadStreamUInt32(in), 0xDEADBEEFu);
    EXPECT_EQ(ReadStreamInt32(in), -2);
    EXPECT_EQ(ReadStreamUInt64(in), 0x0102030405060708ULL);
    EXPECT_EQ(ReadStreamInt64(in), std::numeric_limits<qint64>::min());
    EXPECT_EQ(ReadStreamFloat64(in), 4.1);
    const double negativeZero = ReadStreamFloat64(in);
    // -0.0 == 0.0 is true, so only signbit tells the sign was kept.
    EXPECT_TRUE(negativeZero == 0.0 && std::signbit(negativeZero));

    TMemoryStream shortField(Bytes({1, 2}));
    // Two bytes are available for a four-byte field.
    EXPECT_EQ(CorruptMessage([&] { ReadStreamInt32(shortField); }),
              QStringLiteral("Error reading. Expected 4 bytes, got: 2"));
}

TEST(MemoryStreamTest, OverwritesExtendsSeeksAndSkips)
{
    TMemoryStream s;
    s.Write("abcdef", 6);
    s.Seek(4);
    s.Write("XYZ", 3); // overwrites two bytes, appends one
    EXPECT_EQ(s.Data(), QByteArray("abcdXYZ"));
    EXPECT_EQ(s.Position(), 7);
    s.Seek(1);
    // Seek(1) then Skip(2) leaves the position at 3, so the next read returns the last four bytes,
    // "dXYZ".
    EXPECT_EQ(s.Skip(2), 2);
    char buffer[8] = {};
    EXPECT_EQ(s.Read(buffer, 8), 4);
    EXPECT_EQ(QByteArray(buffer, 4), QByteArray("dXYZ"));
    EXPECT_EQ(s.Read(buffer, 8), 0);
    EXPECT_EQ(s.Skip(100), 0);
    // Seeking to 8 is past the 7-byte size and throws, as does a negative offset.
    EXPECT_THROW(s.Seek(8), EStreamError);
    EXPECT_THROW(s.Seek(-1), EStreamError);
}

TEST(StreamSkipTest, DefaultSkipStopsAtTheEnd)
{
    TTrickleStream s(QByteArray(10000, 'x') + "end");
    // The trickle stream has no Skip of its own, so this runs the base Skip over one-byte reads.
    // Asked for the largest qint64, it returns only the 3 bytes left.
    EXPECT_EQ(s.Skip(10000), 10000);
    EXPECT_EQ(s.Skip(std::numeric_limits<qint64>::max()), 3);
}

class FileStreamTest : public ::testing::Test
{
protected:
    // Asserting in SetUp stops the test when the temporary directory could not be made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString Path(const QString &name) const { return dir.filePath(name); }

    // A pattern whose every byte tells its offset apart from nearby ones.
    static QByteArray Pattern(qint64 size)
    {
        QByteArray b(static_cast<qsizetype>(size), Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            b[static_cast<qsizetype>(i)] = static_cast<char>((i * 7 + i / 251) & 0xFF);
        return b;
    }

    QTemporaryDir dir;
};

TEST_F(FileStreamTest, MixedSmallAndLargeTransfersKeepOrderAndPosition)
{
    const QByteArray data = Pattern(300000);
    // Chunk sizes around the internal buffer size, ending with the rest.
    const std::vector<qint64> chunks = {1, 3, 65535, 2, 65536, 100000, 7, 65537};
    {
        TFileStream out(Path("f.bin"), TFileStream::fmCreate);
        qint64 offset = 0;
        for (qint64 n : chunks) {
            out.Write(data.constData() + offset, n);
            offset += n;
            ASSERT_EQ(out.Position(), offset);
        }
        out.Write(data.constData() + offset, data.size() - offset);
        EXPECT_EQ(out.Size(), data.size());
        out.Close();
        // A write after Close throws instead of being ignored.
        EXPECT_THROW(out.Write("x", 1), EStreamError);
    }
    // The file size is checked on disk after the stream has gone out of scope.
    EXPECT_EQ(QFileInfo(Path("f.bin")).size(), data.size());

    TFileStream in(Path("f.bin"), TFileStream::fmOpenRead);
    EXPECT_EQ(in.Size(), data.size());
    QByteArray back(data.size(), '\0');
    qint64 offset = 0;
    for (qint64 n : chunks) {
        ASSERT_EQ(in.Read(back.data() + offset, n), n);
        offset += n;
        ASSERT_EQ(in.Position(), offset);
    }
    // The read asks for the whole size but gets only the 3379 bytes left.
    EXPECT_EQ(in.Read(back.data() + offset, data.size()), data.size() - offset);
    EXPECT_EQ(back, data);
    EXPECT_EQ(in.Read(back.data(), 1), 0);

    in.Seek(70000);
    EXPECT_EQ(ReadStreamUInt8(in), static_cast<quint8>(data[70000]));
    // After the byte at 70000 is read, the position is 70001, so skipping 10 makes the next byte
    // 70011.
    EXPECT_EQ(in.Skip(10), 10);
    EXPECT_EQ(ReadStreamUInt8(in), static_cast<quint8>(data[70011]));
}

TEST_F(FileStreamTest, WritingAfterReadingLandsAtTheLogicalPosition)
{
    TFileStream f(Path("rw.bin"), TFileStream::fmCreate);
    f.Write("0123456789", 10);
    f.Seek(0);
    char two[2];
    ASSERT_EQ(f.Read(two, 2), 2); // the stream has read ahead to the end
    // The write must go to logical offset 2, not to where the read-ahead left the file, so bytes 2
    // and 3 become "ab".
    f.Write("ab", 2);
    EXPECT_EQ(f.Position(), 4);
    f.Seek(0);
    char all[16] = {};
    EXPECT_EQ(f.Read(all, 16), 10);
    EXPECT_EQ(QByteArray(all, 10), QByteArray("01ab456789"));
}

TEST_F(FileStreamTest, OpenFailuresNameTheFileAndTheReason)
{
    const QString missing = Path("missing.tv2");
    try {
        TFileStream s(missing, TFileStream::fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError &e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot open file \"") + missing + "\". "))
            << e.Message().toStdString();
        // The fixed text around the path is 21 characters (18 before it, 3 after), so a longer
        // message means a reason follows.
        EXPECT_GT(e.Message().size(), missing.size() + 21) << "system error text missing";
    }
    // A directory opened for reading gives EFOpenError; a create in a missing directory gives
    // EFCreateError.
    EXPECT_THROW(TFileStream(dir.path(), TFileStream::fmOpenRead), EFOpenError);
    EXPECT_THROW(TFileStream(Path("no/such/dir/out.tv2"), TFileStream::fmCreate), EFCreateError);
}

TEST_F(FileStreamTest, AdoptsATemporaryFileDescriptor)
{
    // mkstemp replaces the XXXXXX in place, so afterwards pattern holds the real file name.
    QByteArray pattern = QFile::encodeName(Path("DCTMPXXXXXX"));
    const int fd = ::mkstemp(pattern.data());
    ASSERT_GE(fd, 0);
    {
        // The stream takes over the open descriptor along with its name. Sync and Close come
        // before the file is opened again for reading.
        TFileStream out(fd, QFile::decodeName(pattern));
        WriteStreamString(out, QStringLiteral("target"));
        out.Sync();
        out.Close();
    }
    TFileStream in(QFile::decodeName(pattern), TFileStream::fmOpenRead);
    EXPECT_EQ(ReadStreamString(in), QStringLiteral("target"));
}

} // namespace
