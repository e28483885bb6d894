/*
 * Checks the memory accounting used when loading saved data. It covers parsing and showing sizes,
 * choosing the limit from the setting, the environment or the machine, and charging allocations
 * against the innermost active TLoadMemory. It also checks that arrays read from streams grow with
 * the bytes that arrive rather than with the length a file claims. The last test loads a cut
 * compressed file with salvage on and checks that entries dropped for the limit are reported.
 */
#include "DataCollector.h"
#include "HostList.h"
#include "LoadMemory.h"
#include "ManyRecords.h"
#include "Routes.h"
#include "Stream.h"
#include "StreamUtils.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <vector>

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;
constexpr qint64 GiB = 1024 * MiB;

// A stream of `length` bytes of 0x01 that cannot tell its size, as an
// inflating stream cannot; it hands out at most 100,000 bytes per read.
class TUnsizedStream : public TStream
{
public:
    explicit TUnsizedStream(qint64 length) : FLeft(length) {}
    qint64 Read(void *buffer, qint64 count) override
    {
        // Returns 0 once FLeft is used up, which is how a reader sees the end.
        const qint64 part = std::min({count, FLeft, qint64(100000)});
        std::memset(buffer, 1, static_cast<size_t>(std::max<qint64>(part, 0)));
        FLeft -= part;
        return part;
    }
    void Write(const void *, qint64) override {}
    // Size -1 leaves a reader no length, so it must grow the array as data arrives.
    qint64 Size() const override { return -1; }

private:
    qint64 FLeft;
};

TEST(LoadMemoryTest, SizesAreReadWithAndWithoutUnits)
{
    // Bare numbers are bytes, and K, M, G or T, with or without "iB" or "b", in either case and
    // with spaces, are powers of 1024, so "512 kb" is 524288 bytes. Zero, negatives, "0.1" (below
    // one byte), exponent forms, trailing junk and values past qint64 (99999999 TiB is about
    // 1.1e20 bytes) give nullopt.
    const struct
    {
        const char *Text;
        std::optional<qint64> Bytes;
    } cases[] = {
        {"1048576", 1048576},        {"64M", 64 * MiB},        {"64MiB", 64 * MiB},   {"512 kb", 512 * KiB},
        {"1.5G", GiB + GiB / 2},     {" 2gib ", 2 * GiB},      {"1T", 1024 * GiB},    {"100 bytes", 100},
        {"", std::nullopt},          {"abc", std::nullopt},    {"-1", std::nullopt},  {"0", std::nullopt},
        {"0.1", std::nullopt},       {"1.5.2G", std::nullopt}, {"10X", std::nullopt}, {"1e9", std::nullopt},
        {"99999999T", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ParseMemorySize(QString::fromLatin1(c.Text)), c.Bytes);
    }
}

TEST(LoadMemoryTest, SizesAreShownInTheirLargestUnit)
{
    // A size shows in the largest unit it reaches at least once, so 1000 bytes stays in bytes. 1.5
    // GiB keeps its fraction, while 123 bytes over 5 GiB are too small to show.
    const struct
    {
        qint64 Bytes;
        const char *Text;
    } cases[] = {
        {1000, "1000 bytes"}, {KiB, "1 KiB"},           {64 * MiB, "64 MiB"},  {GiB + GiB / 2, "1.5 GiB"},
        {2 * GiB, "2 GiB"},   {5 * GiB + 123, "5 GiB"}, {2048 * GiB, "2 TiB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MemorySizeText(c.Bytes), QString::fromLatin1(c.Text)) << c.Bytes;
}

TEST(LoadMemoryTest, TheLimitComesFromTheSettingTheEnvironmentOrTheMachine)
{
    const qint64 machine = DefaultLoadMemoryLimit();
    EXPECT_GT(machine, 0);
    EXPECT_LE(machine, 2 * GiB);

    // Saved so the variable can be put back at the end, and isNull tells an unset variable from an
    // empty one.
    const QByteArray saved = qgetenv(LoadMemoryLimitVariable);
    qunsetenv(LoadMemoryLimitVariable);
    EXPECT_EQ(LoadMemoryLimit(), machine);
    // A nonzero setting comes first, then the variable when it parses as a size, then the machine
    // default, and setting 0 clears the setting.
    qputenv(LoadMemoryLimitVariable, "96M");
    EXPECT_EQ(LoadMemoryLimit(), 96 * MiB);
    qputenv(LoadMemoryLimitVariable, "lots");
    EXPECT_EQ(LoadMemoryLimit(), machine) << "a value that is no size is not taken";
    SetLoadMemoryLimit(5 * MiB);
    EXPECT_EQ(LoadMemoryLimit(), 5 * MiB) << "the setting comes before the environment";
    SetLoadMemoryLimit(0);
    EXPECT_EQ(LoadMemoryLimit(), machine);
    if (saved.isNull())
        qunsetenv(LoadMemoryLimitVariable);
    else
        qputenv(LoadMemoryLimitVariable, saved);
}

TEST(LoadMemoryTest, ALoadCountsUpToItsLimitAndRefusesWhatWouldPassIt)
{
    TLoadMemory::Charge(100 * GiB); // no load in progress: nothing to count

    TLoadMemory outer(10 * MiB);
    // outer has now counted 4 of its 10 MiB.
    TLoadMemory::Charge(4 * MiB);
    {
        // A nested load counts its own charges, and the outer one is not charged for them.
        TLoadMemory inner(MiB);
        // Reaching the limit exactly is allowed, but one byte more is refused.
        TLoadMemory::Charge(MiB);
        EXPECT_EQ(inner.Used(), MiB);
        EXPECT_THROW(TLoadMemory::Charge(1), ELoadMemoryLimitError);
        EXPECT_EQ(inner.Used(), MiB) << "a refused charge counts nothing";
    }
    EXPECT_EQ(outer.Used(), 4 * MiB) << "the inner load counted alone";
    // 4 + 6 = 10 MiB fills the outer limit exactly, so the next byte is refused.
    TLoadMemory::Charge(6 * MiB);
    try {
        TLoadMemory::Charge(1);
        FAIL() << "passed the limit";
    } catch (const ELoadMemoryLimitError &error) {
        // The error classifies as TooLarge, and its message names the limit and the variable that
        // can raise it.
        EXPECT_EQ(SaveFileErrorKind(error), TSaveFileErrorKind::TooLarge);
        EXPECT_TRUE(error.Message().contains(QLatin1String("more than 10 MiB of memory"))) << error.what();
        EXPECT_TRUE(error.Message().contains(QLatin1String(LoadMemoryLimitVariable))) << error.what();
    }
}

TEST(LoadMemoryTest, AnArrayOfUnknownLengthGrowsWithTheDataNotWithItsClaim)
{
    // Claims of a gigabyte and more, data of a few megabytes.
    for (const qint64 data : {qint64(0), qint64(10), 3 * MiB + 5, 40 * MiB + 2}) {
        SCOPED_TRACE(data);
        TUnsizedStream stream(data);
        std::vector<qint16> array;
        TLoadMemory memory(GiB);
        // The 4 GiB claim is far above the 1 GiB limit, yet nothing is refused. received counts
        // every byte; for 3 MiB + 5 the odd last byte makes no whole qint16, so the array holds (3
        // MiB + 5) / 2 elements.
        const qint64 received = ReadStreamArray(stream, array, 0, 4 * GiB);
        EXPECT_EQ(received, data);
        EXPECT_EQ(static_cast<qint64>(array.size()), data / 2);
        // Capacity stays within one and a half times the data plus the first step, and Used equals
        // that capacity in bytes.
        const qint64 held = static_cast<qint64>(array.capacity()) * 2;
        EXPECT_LE(held, data + data / 2 + ArrayFirstStepBytes) << "at most half again what arrived";
        EXPECT_EQ(memory.Used(), held) << "every growth is counted";
    }

    // The same claim under a limit below the data is refused once the
    // array would pass the limit, not before.
    TUnsizedStream stream(40 * MiB);
    std::vector<qint16> array;
    TLoadMemory memory(8 * MiB);
    // The read is refused only when growth would pass 8 MiB: capacity never passes it, and more
    // than 4 MiB was charged first.
    EXPECT_THROW(ReadStreamArray(stream, array, 0, 4 * GiB), ELoadMemoryLimitError);
    EXPECT_LE(static_cast<qint64>(array.capacity()) * 2, 8 * MiB);
    EXPECT_GT(memory.Used(), 4 * MiB);
}

TEST(LoadMemoryTest, AnArrayOfKnownLengthTakesAtMostWhatIsLeftInOneStep)
{
    TMemoryStream stream;
    const QByteArray data(3000, '\x02');
    stream.Write(data.constData(), data.size());
    stream.Seek(0);
    std::vector<qint32> array;
    TLoadMemory memory(GiB);
    // A sized stream lets the read allocate just the 3000 bytes left despite the 2 GiB claim,
    // giving 750 qint32 in one charge of 3000.
    EXPECT_EQ(ReadStreamArray(stream, array, 0, 2 * GiB), 3000);
    EXPECT_EQ(array.size(), 750u);
    EXPECT_EQ(memory.Used(), 3000);

    // A claim past what is left of a file larger than the limit is refused
    // before anything is read.
    TMemoryStream big;
    big.Write(data.constData(), data.size());
    big.Seek(0);
    std::vector<qint32> refused;
    TLoadMemory small(1000);
    // The 3000 bytes left pass the 1000-byte limit, and Position 0 shows nothing was read.
    EXPECT_THROW(ReadStreamArray(big, refused, 0, 2 * GiB), ELoadMemoryLimitError);
    EXPECT_EQ(big.Position(), 0);
}

} // namespace

TEST(LoadMemoryTest, ASalvageOfDamagedHopEntriesCountsThoseThatArrived)
{
    // A million hop entries of one route, the compressed body cut in half:
    // hundreds of thousands arrive before the damage, and a salvage builds
    // the route from them.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString whole = dir.filePath(QStringLiteral("hops.tv2"));
    const QString cut = dir.filePath(QStringLiteral("cut.tv2"));
    // size is the whole file's length, and the cut file keeps its first half.
    const qint64 size = ManyRecords::Write(whole, ManyRecords::TKind::Hops, 1000000, true);
    {
        QFile in(whole);
        QFile out(cut);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        out.write(in.read(size / 2));
    }
    // Sums the entries of every route of a loaded collector.
    auto entries = [](const TDataCollector &collector) {
        qint64 count = 0;
        for (qint32 i = 0; i < collector.Routes()->Count(); ++i)
            count += collector.Routes()->Get(i)->Count();
        return count;
    };
    TLoadOptions options;
    // The same options serve both loads, and only MemoryLimit changes.
    options.Salvage = true;

    TDataCollector roomy;
    options.MemoryLimit = GiB;
    roomy.LoadFromFile(cut, options);
    // Salvage reports the damage in SalvagedError instead of raising.
    EXPECT_FALSE(roomy.SalvagedError().isEmpty());
    EXPECT_GT(entries(roomy), 100000) << "the cut lies inside the entries";

    // Under a limit the entries that arrived would pass, they are dropped
    // and the limit is the reason given.
    TDataCollector tight;
    options.MemoryLimit = 8 * MiB;
    // A limit error during salvage does not raise either: the route keeps fewer entries and the
    // error names the 8 MiB limit.
    ASSERT_NO_THROW(tight.LoadFromFile(cut, options));
    EXPECT_LT(entries(tight), entries(roomy));
    EXPECT_TRUE(tight.SalvagedError().contains(QLatin1String("more than 8 MiB of memory")))
        << tight.SalvagedError().toStdString();
}
