/*
 * Unit tests for TCustomHostInfo, written with GoogleTest. They cover the host's sample array
 * (storing, growing, trimming and reachability), the description texts built from name, address
 * and a collector setting, copying with Assign, and the binary host record written by SaveToStream
 * and read by LoadFromStream across file versions. FakeCollector stands in for the owning
 * collector so that descriptions and sample times can be steered. Listener counts the host's two
 * notifier events, and UnsizedStream records how large each read request is. Record writes raw
 * record bytes so that load tests can feed exact or malformed layouts, and each test builds its
 * own hosts, so no state is shared between tests.
 */
#include "CaughtMessage.h"
#include "HostInfo.h"
#include "Routes.h"
#include "Stream.h"
#include "StreamUtils.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <functional>
#include <limits>
#include <vector>

namespace {

// A collector as far as hosts see one.
class FakeCollector : public HostCollectorLink
{
public:
    // Returns null here and in hostRoutes, so hosts in these tests work with no collector or
    // routes behind the link.
    TCustomDataCollector *dataCollector() noexcept override { return nullptr; }
    // Hands back a new host linked to this fake; the caller takes the object.
    TCustomHostInfo *createHostInfo() override { return new TCustomHostInfo(this); }
    // Looks up Times by sample number and throws for any number outside it. With Times {10.0,
    // 10.5}, sample 1 gives 10.5 and sample 2 throws.
    double timeOfSample(qint32 sampleNum) override
    {
        if (sampleNum < 0 || sampleNum >= qint32(Times.size()))
            throw Exception(QStringLiteral("no time for %1").arg(sampleNum));
        return Times[size_t(sampleNum)];
    }
    TRoutes *hostRoutes() noexcept override { return nullptr; }
    // Returns SettingName as it stands; nullopt gives descriptions with no setting suffix.
    std::optional<QString> descriptionSettingName() override { return SettingName; }
    // Calls OnDescribe only when one is set, so a test can rewrite the short description in place;
    // with no handler the text passes through unchanged.
    void describeHost(TCustomHostInfo *hostInfo, QString &description) override
    {
        if (OnDescribe)
            OnDescribe(hostInfo, description);
    }

    // Sample times, indexed by sample number.
    std::vector<double> Times;
    // The setting name that the Descriptions cases expect after " - ".
    std::optional<QString> SettingName;
    // Optional hook that receives the host and its short description by reference.
    std::function<void(TCustomHostInfo *, QString &)> OnDescribe;
};

// Counts a host's two notifications.
class Listener : public TComponent
{
public:
    // Subscribes to both notifiers when constructed, so counting starts here. Tests create the
    // listener after their setup, so earlier calls are not counted.
    explicit Listener(TCustomHostInfo &host)
    {
        host.OnChangeNotifier()->Add(this, &Listener::OnChanged);
        host.OnSampleCountChange()->Add(this, &Listener::OnCount);
    }
    void OnChanged(TObject *) { ++Changes; }
    void OnCount(TObject *) { ++CountChanges; }
    // Changes counts OnChangeNotifier events and CountChanges counts OnSampleCountChange events.
    int Changes = 0;
    int CountChanges = 0;
};

// Reports no size and records the largest request, as an inflating stream
// over a damaged body would be read.
class UnsizedStream : public TStream
{
public:
    explicit UnsizedStream(QByteArray data) : FInner(std::move(data)) {}
    // Records the largest count asked for before passing the read on. Tests use it to check that a
    // loader reads in bounded chunks rather than sizing one read from a count taken out of the
    // record.
    qint64 Read(void *buffer, qint64 count) override
    {
        LargestRequest = std::max(LargestRequest, count);
        return FInner.Read(buffer, count);
    }
    void Write(const void *buffer, qint64 count) override { FInner.Write(buffer, count); }
    // Largest count passed to any single Read; stays 0 if nothing is read.
    qint64 LargestRequest = 0;

private:
    TMemoryStream FInner;
};

// Calls Items for each number from from to to, inclusive. Numbers before the start offset or past
// the count come back as marker values rather than failing.
std::vector<TSample> ItemsOf(const TCustomHostInfo &host, qint32 from, qint32 to)
{
    std::vector<TSample> result;
    for (qint32 i = from; i <= to; ++i)
        result.push_back(host.Items(i));
    return result;
}

// Copies only StoredSamples, which holds the samples from the start offset on, for comparison with
// expected vectors.
std::vector<TSample> Stored(const TCustomHostInfo &host)
{
    auto s = host.StoredSamples();
    return {s.begin(), s.end()};
}

// A host record written field by field.
QByteArray Record(const QString &ip, const QString &name, qint64 version, qint32 n, qint32 offset,
                  const std::vector<TSample> &samples, const QString &id = QStringLiteral("HST-1"))
{
    // Writes the fields in record order: address, then name, then the ID only from version 40000,
    // then n, then the offset only from version 21000, then each sample as a 16-bit value. n is
    // written as given, not taken from the samples, so tests can claim more samples than actually
    // follow.
    TMemoryStream s;
    WriteStreamString(s, ip);
    WriteStreamString(s, name);
    if (version >= 40000)
        WriteStreamString(s, id);
    WriteStreamInt32(s, n);
    if (version >= 21000)
        WriteStreamInt32(s, offset);
    for (TSample v : samples)
        WriteStreamInt16(s, v);
    return s.Data();
}

TEST(HostInfoTest, NewHostIsEmptyAndUnreachableWithAUniqueID)
{
    TCustomHostInfo host(nullptr), other(nullptr);
    EXPECT_EQ(host.SampleCount(), 0);
    EXPECT_TRUE(host.Unreachable());
    EXPECT_FALSE(host.IsPlaceholder());
    // A new host has no samples, so a number past the end reads SAMPLE_NOT_TAKEN while a negative
    // number reads SAMPLE_ABSENT.
    EXPECT_EQ(host.Items(0), SAMPLE_NOT_TAKEN);
    EXPECT_EQ(host.Items(-1), SAMPLE_ABSENT);
    // The ID is "HST-" followed by two groups of eight uppercase hex digits.
    const QRegularExpression form(QStringLiteral("^HST-[0-9A-F]{8}-[0-9A-F]{8}$"));
    EXPECT_TRUE(form.match(host.UniqueID()).hasMatch()) << host.UniqueID().toStdString();
    EXPECT_NE(host.UniqueID(), other.UniqueID());
}

TEST(HostInfoTest, StoreSampleFillsOrStartsLate)
{
    struct Case
    {
        TSample initVal;
        qint32 offset;
        std::vector<TSample> first6;
        qint32 stored;
    };
    // Each case stores 20 at sample 5 in an empty host. A fill of SAMPLE_LOST or a real value
    // writes that value into 0..4 and keeps offset 0. SAMPLE_NOT_TAKEN instead starts the host
    // late at offset 5, so one sample is stored and 0..4 read SAMPLE_ABSENT.
    const Case cases[] = {
        {SAMPLE_LOST, 0, {SAMPLE_LOST, SAMPLE_LOST, SAMPLE_LOST, SAMPLE_LOST, SAMPLE_LOST, 20}, 6},
        {SAMPLE_NOT_TAKEN, 5, {SAMPLE_ABSENT, SAMPLE_ABSENT, SAMPLE_ABSENT, SAMPLE_ABSENT, SAMPLE_ABSENT, 20}, 1},
        {7, 0, {7, 7, 7, 7, 7, 20}, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.initVal);
        TCustomHostInfo host(nullptr);
        host.StoreSample(5, 20, c.initVal);
        EXPECT_EQ(host.StartSampleOffset(), c.offset);
        EXPECT_EQ(ItemsOf(host, 0, 5), c.first6);
        EXPECT_EQ(host.Items(6), SAMPLE_NOT_TAKEN);
        // SampleCount is one past the last number stored, 6, whatever the offset is.
        EXPECT_EQ(host.SampleCount(), 6);
        EXPECT_EQ(host.StoredSampleCount(), c.stored);
        EXPECT_FALSE(host.Unreachable());
    }
}

TEST(HostInfoTest, StoreSampleOverALongGapNotifiesOnceNotPerSample)
{
    TCustomHostInfo host(nullptr);
    Listener listener(host);
    // Stores SAMPLE_LOST at sample 1000000 and fills the million-sample gap with it as well, so
    // the host stays unreachable.
    host.StoreSample(1000000, SAMPLE_LOST, SAMPLE_LOST);
    EXPECT_EQ(host.SampleCount(), 1000001);
    EXPECT_EQ(host.Items(999999), SAMPLE_LOST);
    EXPECT_TRUE(host.Unreachable());
    // The whole fill raises one change notification rather than one per sample, and at most two
    // count notifications.
    EXPECT_EQ(listener.Changes, 1);
    EXPECT_LE(listener.CountChanges, 2);
    // Capacity is rounded up to a whole number of 1024-sample chunks.
    EXPECT_EQ(host.SampleCapacity() % 1024, 0);
}

TEST(HostInfoTest, SetItemsIgnoresSamplesBeforeTheStartAndRefusesPastTheEnd)
{
    TCustomHostInfo host(nullptr);
    host.StoreSample(5, 20, SAMPLE_NOT_TAKEN);
    Listener listener(host);

    // Sample 3 lies before the start offset 5, so the write is dropped without an error or any
    // notification, and 3 still reads SAMPLE_ABSENT.
    host.SetItems(3, 10);
    EXPECT_EQ(host.Items(3), SAMPLE_ABSENT);
    EXPECT_EQ(listener.Changes + listener.CountChanges, 0);

    try {
        // SampleCount is one past the last sample, so writing there throws this text and leaves
        // the stored samples untouched.
        host.SetItems(host.SampleCount(), 10);
        ADD_FAILURE() << "no error";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Error setting a sample - count too high!"));
    }
    EXPECT_EQ(Stored(host), std::vector<TSample>{20});

    // A write inside the stored range raises one notification of each kind.
    host.SetItems(5, 30);
    EXPECT_EQ(host.Items(5), 30);
    EXPECT_EQ(listener.Changes, 1);
    EXPECT_EQ(listener.CountChanges, 1);
}

TEST(HostInfoTest, SetSampleCountGrowsInChunksOf1024)
{
    TCustomHostInfo host(nullptr);
    Listener listener(host);
    // 1025 samples need two 1024-sample chunks, which gives a capacity of 2048.
    host.SetSampleCount(1025);
    EXPECT_EQ(host.SampleCapacity(), 2048);
    EXPECT_EQ(host.SampleCount(), 1025);
    EXPECT_EQ(host.Items(1024), SAMPLE_NOT_TAKEN);
    EXPECT_EQ(listener.CountChanges, 1);
    host.SetSampleCount(1025); // unchanged: no notification
    EXPECT_EQ(listener.CountChanges, 1);
    // A smaller count lowers SampleCount but keeps the capacity, and sample 10 reads
    // SAMPLE_NOT_TAKEN again.
    host.SetSampleCount(10); // never shrinks the array
    EXPECT_EQ(host.SampleCapacity(), 2048);
    EXPECT_EQ(host.Items(10), SAMPLE_NOT_TAKEN);
}

TEST(HostInfoTest, DeleteStartingSamples)
{
    struct Case
    {
        qint32 offset;
        qint32 deleteCount;
        qint32 expectedOffset;
        std::vector<TSample> expectedStored;
    };
    // Hosts hold samples 1, 2, ... 10 from `offset` on.
    const Case cases[] = {
        {5, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {0, 2, 0, {3, 4, 5, 6, 7, 8, 9, 10}},
        {3, 5, 0, {3, 4, 5, 6, 7, 8, 9, 10}},
        {0, 50, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << c.deleteCount);
        TCustomHostInfo host(nullptr);
        for (TSample v = 1; v <= 10; ++v)
            host.StoreSample(c.offset + v - 1, v, SAMPLE_NOT_TAKEN);
        const qint32 before = host.SampleCount();
        Listener listener(host);
        host.DeleteStartingSamples(c.deleteCount);
        EXPECT_EQ(host.StartSampleOffset(), c.expectedOffset);
        EXPECT_EQ(Stored(host), c.expectedStored);
        // SampleCount falls by the deleted count but never below zero: 10 minus 50 gives 0.
        EXPECT_EQ(host.SampleCount(), std::max(before - c.deleteCount, 0));
        EXPECT_GE(listener.Changes, 1);
    }
}

TEST(HostInfoTest, UnreachableTurnsFalseOnlyWithAGoodSample)
{
    TCustomHostInfo host(nullptr);
    // SAMPLE_LOST and SAMPLE_PENDING are both stored, but neither makes the host reachable; the 0
    // added below does.
    host.AddSample(SAMPLE_LOST);
    host.AddSample(SAMPLE_PENDING);
    EXPECT_TRUE(host.Unreachable());
    EXPECT_EQ(host.SampleCount(), 2);
    EXPECT_EQ(host.Items(0), SAMPLE_LOST);
    host.AddSample(0);
    EXPECT_FALSE(host.Unreachable());
    // Clear drops every sample and makes the host unreachable again.
    host.Clear();
    EXPECT_TRUE(host.Unreachable());
    EXPECT_EQ(host.SampleCount(), 0);
}

TEST(HostInfoTest, Descriptions)
{
    struct Case
    {
        const char *name;
        const char *ip;
        std::optional<QString> setting;
        const char *description;
        const char *full;
    };
    // "(resolving host name)", a row of dashes and "N/A" count as no name, so the address stands
    // in for it. The full text adds the address in brackets only when both name and address exist.
    // A collector setting is appended after " - ", but nothing at all is produced when both name
    // and address are empty.
    const Case cases[] = {
        {"(resolving host name)", "10.0.0.1", std::nullopt, "10.0.0.1", "10.0.0.1"},
        {"gw", "10.0.0.1", std::nullopt, "gw", "gw (10.0.0.1)"},
        {"gw", "", std::nullopt, "gw", "gw"},
        {" -------------- ", "10.0.0.2", std::nullopt, "10.0.0.2", "10.0.0.2"},
        {"N/A", "", QStringLiteral("Office"), "", ""},
        {"", "10.0.0.3", QStringLiteral("Office"), "10.0.0.3 - Office", "10.0.0.3 - Office"},
        {"gw", "10.0.0.1", QStringLiteral("Office"), "gw - Office", "gw (10.0.0.1) - Office"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeCollector collector;
        collector.SettingName = c.setting;
        TCustomHostInfo host(&collector);
        host.SetHostName(QString::fromUtf8(c.name));
        host.SetIPAddress(QString::fromUtf8(c.ip));
        EXPECT_EQ(host.HostDescription(), QString::fromUtf8(c.description));
        EXPECT_EQ(host.FullHostDescription(), QString::fromUtf8(c.full));
    }
}

TEST(HostInfoTest, CollectorHandlerRewritesTheShortDescriptionOnly)
{
    FakeCollector collector;
    TCustomHostInfo host(&collector);
    host.SetIPAddress(QStringLiteral("10.0.0.1"));
    host.SetHostName(QStringLiteral("gw"));
    // The handler is installed after name and address are set. It checks that the collector is
    // given the very host being described.
    collector.OnDescribe = [&](TCustomHostInfo *h, QString &d) {
        EXPECT_EQ(h, &host);
        d = QStringLiteral("[") + d + QStringLiteral("]");
    };
    EXPECT_EQ(host.HostDescription(), QStringLiteral("[gw]"));
    // Only the short description passes through describeHost; the full one stays unrewritten.
    EXPECT_EQ(host.FullHostDescription(), QStringLiteral("gw (10.0.0.1)"));
}

TEST(HostInfoTest, IsEmptyAndTrimmedAddress)
{
    // An address that is empty or just a dash, with or without spaces around it, marks the host
    // empty.
    const std::pair<const char *, bool> cases[] = {{"", true}, {"-", true}, {"  -  ", true}, {"10.0.0.1", false}};
    for (const auto &[ip, empty] : cases) {
        TCustomHostInfo host(nullptr);
        host.SetIPAddress(QString::fromUtf8(ip));
        EXPECT_EQ(host.IsEmpty(), empty) << ip;
    }
    TCustomHostInfo host(nullptr);
    // SetIPAddress trims spaces and tabs from both ends.
    host.SetIPAddress(QStringLiteral(" \t10.0.0.1 "));
    EXPECT_EQ(host.IPAddress(), QStringLiteral("10.0.0.1"));
}

TEST(HostInfoTest, AssignCopiesDataButKeepsIdentity)
{
    FakeCollector collector;
    TCustomHostInfo source(nullptr), dest(&collector);
    source.SetIPAddress(QStringLiteral("10.0.0.1"));
    source.SetHostName(QStringLiteral("gw"));
    source.SetEnteredTargetName(QStringLiteral("typed"));
    source.SetIsPlaceholder(true);
    source.StoreSample(3, 12, SAMPLE_NOT_TAKEN);
    source.StoreSample(5, SAMPLE_LOST, SAMPLE_LOST);
    const QString destID = dest.UniqueID();
    Listener listener(dest);

    // The destination is linked to a collector and the source is not, so the test can see which
    // link survives.
    dest.Assign(source);
    EXPECT_EQ(dest.IPAddress(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(dest.HostName(), QStringLiteral("gw"));
    EXPECT_EQ(dest.StartSampleOffset(), 3);
    EXPECT_EQ(ItemsOf(dest, 2, 6), ItemsOf(source, 2, 6));
    EXPECT_FALSE(dest.Unreachable());
    EXPECT_TRUE(dest.IsPlaceholder());
    // Assign keeps the destination's own ID and collector link and clears the entered target name
    // instead of copying it.
    EXPECT_EQ(dest.UniqueID(), destID);
    EXPECT_EQ(dest.EnteredTargetName(), QString());
    EXPECT_EQ(dest.CollectorLink(), &collector);
    EXPECT_GE(listener.Changes, 1);
    EXPECT_EQ(listener.CountChanges, 1);

    // Changing the source after Assign does not show in the copy, so the two hosts do not share a
    // sample array.
    source.SetItems(3, 99); // the copy has its own array
    EXPECT_EQ(dest.Items(3), 12);
}

TEST(HostInfoTest, TimeOfSampleComesFromTheCollector)
{
    TCustomHostInfo orphan(nullptr);
    // With no collector link, TimeOfSample gives 0.0 here instead of throwing.
    EXPECT_EQ(orphan.TimeOfSample(5), 0.0);

    FakeCollector collector;
    collector.Times = {10.0, 10.5};
    TCustomHostInfo host(&collector);
    EXPECT_EQ(host.TimeOfSample(1), 10.5);
    // The collector's out-of-range error reaches the caller unchanged.
    EXPECT_THROW(host.TimeOfSample(2), Exception);
}

// --- host records -----------------------------------------------------------

TEST(HostRecordTest, ExactBytesOfACurrentRecord)
{
    TCustomHostInfo host(nullptr);
    host.SetIPAddress(QStringLiteral("10.0.0.1"));
    host.SetHostName(QStringLiteral("gw"));
    host.SetUniqueID(QStringLiteral("HST-X"));
    host.StoreSample(2, 1, SAMPLE_NOT_TAKEN);
    host.StoreSample(3, SAMPLE_LOST, SAMPLE_LOST);
    TMemoryStream out;
    // Version -1 writes the current layout, and the range 0 to -1 saves every sample.
    host.SaveToStream(out, 0, -1, -1);
    // Lengths and counts are 32-bit little-endian and texts are UTF-8 bytes after their byte
    // length. Samples are 16-bit little-endian, so SAMPLE_LOST appears here as 0080. n is 2 and
    // the offset is 2, so sample 2 holds 1 and sample 3 holds SAMPLE_LOST.
    const QByteArray expected = QByteArray::fromHex("08000000"
                                                    "31302e302e302e31" // "10.0.0.1"
                                                    "02000000"
                                                    "6777" // "gw"
                                                    "05000000"
                                                    "4853542d58" // "HST-X"
                                                    "02000000"
                                                    "02000000" // n = 2, offset 2
                                                    "0100"
                                                    "0080"); // 1, SAMPLE_LOST
    EXPECT_EQ(out.Data().toHex(), expected.toHex());
}

TEST(HostRecordTest, RoundTripInEveryVersion)
{
    // -1 saves the current format, which is then loaded as version 41000.
    const qint64 versions[] = {20000, 21000, 23100, 23200, 40000, 40100, 41000, -1};
    for (qint64 version : versions) {
        SCOPED_TRACE(version);
        TCustomHostInfo host(nullptr);
        host.SetIPAddress(QStringLiteral("10.0.0.1"));
        host.SetHostName(QStringLiteral("gw \u00e9"));
        host.StoreSample(3, 10, SAMPLE_NOT_TAKEN);
        host.StoreSample(5, 0, SAMPLE_LOST);
        TMemoryStream stream;
        host.SaveToStream(stream, 0, -1, version);

        TCustomHostInfo loaded(nullptr);
        const QString freshID = loaded.UniqueID();
        Listener listener(loaded);
        stream.Seek(0);
        loaded.LoadFromStream(stream, version == -1 ? 41000 : version);
        // The load must consume the record exactly, no more and no less.
        EXPECT_EQ(stream.Position(), stream.Size());
        EXPECT_EQ(loaded.IPAddress(), host.IPAddress());
        EXPECT_EQ(loaded.HostName(), host.HostName());
        // Versions before 40000 carry no ID, so the loaded host keeps the fresh ID it was created
        // with.
        EXPECT_EQ(loaded.UniqueID(), version == -1 || version >= 40000 ? host.UniqueID() : freshID);
        EXPECT_EQ(loaded.StartSampleOffset(), 3);
        // Samples 3..5 hold 10, then the SAMPLE_LOST fill at 4, then 0.
        EXPECT_EQ(Stored(loaded), (std::vector<TSample>{10, SAMPLE_LOST, 0}));
        EXPECT_FALSE(loaded.Unreachable());
        EXPECT_GE(listener.Changes, 1);
        EXPECT_EQ(listener.CountChanges, 1);
    }
}

TEST(HostRecordTest, SavingASampleRangeCutsAndRebasesTheRecord)
{
    struct Case
    {
        qint32 firstSample; // host holds samples firstSample..lastSample (value = number)
        qint32 lastSample;
        qint64 version;
        qint32 expectedN;
        qint32 expectedOffset;
        TSample expectedFirst;
    };
    // The range saved is 100..199.
    const Case cases[] = {
        {120, 299, 41000, 80, 20, 120},
        {0, 299, 41000, 100, 0, 100},
        {0, 99, 41000, 0, 0, 0},
        {150, 160, 41000, 11, 50, 150},
        {120, 299, 20000, 100, 0, SAMPLE_ABSENT}, // old records pad with absent markers
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstSample << ".." << c.lastSample << " v" << c.version);
        TCustomHostInfo host(nullptr);
        for (qint32 i = c.firstSample; i <= c.lastSample; ++i)
            host.StoreSample(i, TSample(i), SAMPLE_NOT_TAKEN);
        TMemoryStream stream;
        host.SaveToStream(stream, 100, 199, c.version);
        stream.Seek(0);
        // Skips the text fields to reach the counts.
        ReadStreamString(stream);
        ReadStreamString(stream);
        if (c.version >= 40000)
            ReadStreamString(stream);
        EXPECT_EQ(ReadStreamInt32(stream), c.expectedN);
        if (c.version >= 21000) {
            EXPECT_EQ(ReadStreamInt32(stream), c.expectedOffset);
        }
        if (c.expectedN > 0) {
            EXPECT_EQ(ReadStreamInt16(stream), c.expectedFirst);
        }
        // What remains after the first sample is the other n-1 samples at two bytes each.
        EXPECT_EQ(stream.Size() - stream.Position(), c.expectedN > 0 ? (c.expectedN - 1) * 2 : 0);
    }
}

TEST(HostRecordTest, OldRecordsTurnLeadingAbsentMarkersIntoAStartOffset)
{
    struct Case
    {
        std::vector<TSample> samples;
        qint32 offset;
        std::vector<TSample> stored;
        bool unreachable;
    };
    // In version 20000 records, leading SAMPLE_ABSENT values become the start offset: two absents
    // followed by 12 give offset 2 with {12} stored. An absent after a real value is kept as data,
    // and an all-absent record stores nothing and leaves the host unreachable.
    const Case cases[] = {
        {{SAMPLE_ABSENT, SAMPLE_ABSENT, 12}, 2, {12}, false},
        {{SAMPLE_ABSENT, SAMPLE_ABSENT}, 2, {}, true},
        {{SAMPLE_LOST, SAMPLE_ABSENT, 5}, 0, {SAMPLE_LOST, SAMPLE_ABSENT, 5}, false},
        {{}, 0, {}, true},
    };
    for (const Case &c : cases) {
        TCustomHostInfo host(nullptr);
        TMemoryStream stream(Record("10.0.0.1", "gw", 20000, qint32(c.samples.size()), 0, c.samples));
        host.LoadFromStream(stream, 20000);
        EXPECT_EQ(host.StartSampleOffset(), c.offset);
        EXPECT_EQ(Stored(host), c.stored);
        // SampleCount still equals the count written, offset included.
        EXPECT_EQ(host.SampleCount(), qint32(c.samples.size()));
        EXPECT_EQ(host.Unreachable(), c.unreachable);
    }
}

TEST(HostRecordTest, ShortSampleDataFailsAndKeepsWhatArrived)
{
    // The texts of a record go into the message as they are, whatever they hold.
    const struct
    {
        const char *name;
        const char *message;
    } cases[] = {
        {"gw", "Error reading data for gw (10.0.0.1): Data not all there (expected 200 bytes)."},
        {"gw %1 %3", "Error reading data for gw %1 %3 (10.0.0.1): Data not all there (expected 200 bytes)."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TSample> fifty(50, 7);
        TCustomHostInfo host(nullptr);
        // The record claims 100 samples at offset 4 but carries only 50, so 200 bytes are
        // expected. The padded address comes out trimmed in the message, and "%1 %3" in a name is
        // copied literally.
        TMemoryStream stream(Record(" 10.0.0.1 ", c.name, 41000, 100, 4, fifty));
        EXPECT_EQ(CorruptMessage([&] { host.LoadFromStream(stream, 41000); }), QString::fromUtf8(c.message));
        // The 50 samples that arrived are kept at 4..53, so SampleCount is 54 and sample 53 holds
        // 7.
        EXPECT_EQ(host.StoredSampleCount(), 50);
        EXPECT_EQ(host.SampleCount(), 54);
        EXPECT_EQ(host.Items(53), 7);
        EXPECT_EQ(host.Items(54), SAMPLE_NOT_TAKEN);
        EXPECT_FALSE(host.Unreachable());
    }
}

TEST(HostRecordTest, CountsThatCannotBeHonouredAreCorrupt)
{
    struct Case
    {
        qint32 n;
        qint32 offset;
        const char *message;
    };
    // The cases are a negative n, the smallest qint32, a negative offset, an offset plus count
    // past the largest sample number, and a huge n with only two samples behind it.
    const Case cases[] = {
        {-1, 0, "Negative sample count (-1)."},
        {std::numeric_limits<qint32>::min(), 0, "Negative sample count (-2147483648)."},
        {3, -5, "Negative start offset (-5)."},
        {2000000000, 2000000000, "past the last sample number"},
        {2000000000, 0, "Data not all there (expected 4000000000 bytes)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        TCustomHostInfo host(nullptr);
        // Reading through UnsizedStream lets LargestRequest show whether any read was sized from
        // the claimed count.
        UnsizedStream stream(Record("10.0.0.1", "gw", 41000, c.n, c.offset, {1, 2}));
        const QString message = CorruptMessage([&] { host.LoadFromStream(stream, 41000); });
        EXPECT_TRUE(message.startsWith(QStringLiteral("Error reading data for gw (10.0.0.1): ")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QLatin1String(c.message))) << message.toStdString();
        // Nothing was sized by the claimed count.
        EXPECT_LE(stream.LargestRequest, 1024 * 1024);
        EXPECT_LE(host.SampleCapacity(), 2);
        EXPECT_GE(host.SampleCount(), 0);
    }
}

TEST(HostRecordTest, TruncatedTextFieldsAreCorrupt)
{
    const QByteArray whole = Record("10.0.0.1", "gw", 41000, 1, 0, {5});
    // The record is 37 bytes long. The cuts stop in the empty record, inside the address text,
    // inside the name length, inside the ID length and inside the offset.
    for (qsizetype cut : {qsizetype(0), qsizetype(6), qsizetype(14), qsizetype(20), qsizetype(whole.size() - 5)}) {
        SCOPED_TRACE(cut);
        TCustomHostInfo host(nullptr);
        TMemoryStream stream(whole.left(cut));
        EXPECT_THROW(host.LoadFromStream(stream, 41000), ECorruptSaveFileError);
    }
}

TEST(HostRecordTest, LargeRecordReadsBackWhole)
{
    // Several read chunks' worth, through a stream that does not know its size.
    TCustomHostInfo host(nullptr);
    host.SetIPAddress(QStringLiteral("10.0.0.9"));
    // 1.5 million samples make 3 MB of sample data, several times the 1 MiB read limit checked at
    // the end.
    const qint32 count = 1500000;
    host.SetSampleCount(count);
    // Only every 997th sample gets a value; the rest stay SAMPLE_NOT_TAKEN.
    for (qint32 i = 0; i < count; i += 997)
        host.SetItems(i, TSample(i % 30000));
    TMemoryStream out;
    host.SaveToStream(out, 0, -1, 41000);

    UnsizedStream in(out.Data());
    TCustomHostInfo loaded(nullptr);
    loaded.LoadFromStream(in, 41000);
    ASSERT_EQ(loaded.SampleCount(), count);
    EXPECT_TRUE(std::equal(loaded.StoredSamples().begin(), loaded.StoredSamples().end(), host.StoredSamples().begin()));
    EXPECT_LE(in.LargestRequest, 1024 * 1024);
}

TEST(HostRecordTest, TextsTooLongForAFileAreRefusedBeforeWriting)
{
    struct Case
    {
        QString name;
        QString id;
        qint64 version;
        bool refused;
    };
    const QString euro = QString(QChar(0x20AC)); // three UTF-8 bytes
    // Each text may take at most 65535 UTF-8 bytes: 21845 euro signs come to 65535 bytes and 21846
    // to 65538. A long ID counts only in versions that write the ID.
    const Case cases[] = {
        {QString(65535, QLatin1Char('a')), QString(), 41000, false},
        {QString(65536, QLatin1Char('a')), QString(), 41000, true},
        {euro.repeated(21845), QString(), 41000, false}, // 65535 bytes
        {euro.repeated(21846), QString(), 41000, true},  // 65538 bytes
        {QStringLiteral("gw"), QString(70000, QLatin1Char('x')), 41000, true},
        {QStringLiteral("gw"), QString(70000, QLatin1Char('x')), 23200, false}, // no ID in old records
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name.size() << " " << c.id.size() << " v" << c.version);
        TCustomHostInfo host(nullptr);
        host.SetIPAddress(QStringLiteral("10.0.0.1"));
        host.SetHostName(c.name);
        if (!c.id.isEmpty())
            host.SetUniqueID(c.id);
        host.AddSample(5);
        TMemoryStream out;
        if (c.refused) {
            // ValidateForSave refuses the same hosts that SaveToStream refuses, and the message
            // names both the limit and the host's address.
            EXPECT_THROW(host.ValidateForSave(c.version), EFileFormatNotSupported);
            try {
                host.SaveToStream(out, 0, -1, c.version);
                ADD_FAILURE() << "saved";
            } catch (const EFileFormatNotSupported &e) {
                EXPECT_TRUE(e.Message().contains(QStringLiteral("65535"))) << e.what();
                EXPECT_TRUE(e.Message().contains(QStringLiteral("10.0.0.1"))) << e.what();
            }
            // The refusal comes before any byte is written.
            EXPECT_EQ(out.Size(), 0);
        } else {
            EXPECT_NO_THROW(host.ValidateForSave(c.version));
            host.SaveToStream(out, 0, -1, c.version);
            out.Seek(0);
            TCustomHostInfo loaded(nullptr);
            loaded.LoadFromStream(out, c.version);
            EXPECT_EQ(loaded.HostName(), c.name);
        }
    }
}

} // namespace
