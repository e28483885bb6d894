#include "DataCollector.h"
#include "HostInfo.h"
#include "HostList.h"
#include "InlineComments.h"
#include "Routes.h"
#include "SampleDataSets.h"
#include "SaveFile.h"
#include "Stream.h"
#include "StreamUtils.h"
#include "ZlibStream.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

QByteArray Saved(TCustomDataCollector &collector, qint64 version, qint32 first = 0, qint32 last = -1,
                 bool compress = true)
{
    TMemoryStream stream;
    collector.SaveToStream(stream, first, last, version, compress);
    return stream.Data();
}

std::unique_ptr<TDataCollector> Load(const QByteArray &file)
{
    auto collector = std::make_unique<TDataCollector>();
    TMemoryStream stream(file);
    collector->LoadFromStream(stream);
    return collector;
}

qint16 LocalOffset()
{
    return static_cast<qint16>(std::nearbyint(QDateTime::currentDateTime().offsetFromUtc() / 60.0));
}

// A whole save and a load give back what the version can hold, compressed
// or not; texts outside ASCII only from 4.0 on.
TEST(SaveFileWriter, RoundTripInEveryVersion)
{
    for (const TSaveFileVersionName &name : SaveFileVersionNames()) {
        for (const bool compress : {true, false}) {
            SCOPED_TRACE(std::string(name.Text) + (compress ? " compressed" : " stored"));
            TDataCollector original;
            SampleDataSets::Build(original, 7, name.Version >= SaveFileVersion::UniqueID);
            const QByteArray file = Saved(original, name.Version, 0, -1, compress);

            auto loaded = std::make_unique<TDataCollector>();
            const QString readerZone = loaded->TimeZoneName();
            TMemoryStream stream(file);
            loaded->LoadFromStream(stream);

            const json expected =
                SampleDataSets::Expected(SampleDataSets::Describe(original), name.Version, LocalOffset(), readerZone);
            const json actual = SampleDataSets::Loaded(SampleDataSets::Describe(*loaded), name.Version);
            EXPECT_EQ(actual, expected) << actual.dump(1).substr(0, 3000);
            EXPECT_EQ(loaded->LoadedVersion(), name.Version);
            // The flag byte follows the header from 2.3 on; a compressed
            // body is a zlib stream.
            if (name.Version >= SaveFileVersion::Compression) {
                const qsizetype flag = name.Version >= SaveFileVersion::JSONHeader
                                           ? 34
                                           : 34 + 8 + original.TargetIPAddress().toUtf8().size()
                                                 + original.TargetDNSName().toUtf8().size();
                EXPECT_EQ(file.at(flag), compress ? 1 : 0);
                if (compress) {
                    EXPECT_EQ(static_cast<quint8>(file.at(flag + 1)), 0x78);
                }
            }
        }
    }
}

TEST(SaveFileWriter, HeaderLayoutAndEmptyCollector)
{
    TDataCollector collector;
    collector.AssignTargetFields(QStringLiteral("192.0.2.5"), QStringLiteral("t.example"));
    collector.SetSpecifiedTargetName(QStringLiteral("t.example"));
    collector.SetTimeZoneName(QStringLiteral("CET"));
    collector.SetTimeZoneOffset(60);
    collector.SetOnSaveJSONHeader(TSaveJSONHeaderEvent([](TObject *, json &header) { header["owner"] = "x"; }));
    const QByteArray file = Saved(collector, -1, 0, -1, false);

    TMemoryStream stream(file);
    EXPECT_EQ(ReadStreamUInt8(stream), 255);
    QByteArray signature(25, Qt::Uninitialized);
    ReadStreamBytes(stream, signature, 25);
    EXPECT_EQ(signature, QByteArray("Trevalonware Sample File\0", 25));
    EXPECT_EQ(ReadStreamFloat64(stream), 4.1);
    EXPECT_EQ(ReadStreamUInt8(stream), 0); // not compressed
    const json header = json::parse(ReadStreamString(stream).toStdString());
    std::vector<std::string> keys;
    for (const auto &item : header.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "platform", "original_target", "target_ip", "target_name",
                                              "time_zone", "time_of_save", "time_offset", "owner"}));
    EXPECT_TRUE(header["version"].is_number_float());
    EXPECT_TRUE(header["platform"].is_number_integer());
    EXPECT_EQ(header["time_offset"], 60);
    EXPECT_NEAR(header["time_of_save"].get<double>(), DayCount::Now(), 1.0 / 24);

    // Reserved field; one empty route, no hosts, no samples, the base time.
    EXPECT_EQ(ReadStreamUInt32(stream), 0u);
    EXPECT_EQ(ReadStreamInt32(stream), 0); // H
    EXPECT_EQ(ReadStreamInt32(stream), 1); // R
    EXPECT_EQ(ReadStreamInt32(stream), 0); // hops
    EXPECT_EQ(ReadStreamInt32(stream), 0); // start
    EXPECT_EQ(ReadStreamInt32(stream), 0); // end
    EXPECT_EQ(ReadStreamInt32(stream), 0); // N
    ReadStreamFloat64(stream);             // base time
    EXPECT_EQ(ReadStreamInt32(stream), 0); // C
    EXPECT_EQ(stream.Position(), stream.Size());

    const auto loaded = Load(file);
    EXPECT_EQ(loaded->SampleCount(), 0);
    EXPECT_EQ(loaded->Routes()->Count(), 1);
    EXPECT_EQ(loaded->TargetDNSName(), QStringLiteral("t.example"));
}

// A collector with routes A 0-120, B 120-250, C 250-open over 300 samples,
// hosts joining and leaving, and comments, for range saves.
class RangeSave : public ::testing::Test
{
protected:
    void SetUp() override
    {
        collector.AssignTargetFields(QStringLiteral("192.0.2.1"), QStringLiteral("t.example"));
        const auto host = [this](const char *ip) {
            TCustomHostInfo *h = collector.CreateHostInfo().release();
            h->SetIPAddress(QString::fromLatin1(ip));
            collector.Routes()->AllHosts()->Add(h);
            return h;
        };
        early = host("10.0.0.1");   // samples 0..99
        late = host("10.0.0.2");    // samples 120..299
        always = host("10.0.0.3");  // samples 0..299
        target = host("192.0.2.1"); // samples 0..299
        for (qint32 s = 0; s < 300; ++s) {
            if (s < 100)
                early->StoreSample(s, TSample(s % 100), SAMPLE_NOT_TAKEN);
            if (s >= 120)
                late->StoreSample(s, TSample(s % 100), SAMPLE_NOT_TAKEN);
            always->StoreSample(s, TSample(s % 100), SAMPLE_NOT_TAKEN);
            target->StoreSample(s, 1, SAMPLE_NOT_TAKEN);
        }
        TRoutes *routes = collector.Routes();
        routes->First()->SetDestinationAddress(QStringLiteral("192.0.2.1"));
        for (TCustomHostInfo *h : {early, always, target})
            routes->First()->Add(h);
        routes->First()->SetEndingSample(120);
        THostList *b = routes->AddRoute(QStringLiteral("192.0.2.1"));
        b->SetStartingSample(120);
        b->SetEndingSample(250);
        for (TCustomHostInfo *h : {late, always, target})
            b->Add(h);
        THostList *c = routes->AddRoute(QStringLiteral("192.0.2.1"));
        c->SetStartingSample(250);
        for (TCustomHostInfo *h : {late, static_cast<TCustomHostInfo *>(nullptr), target})
            c->Add(h);

        collector.SetSampleCount(300);
        std::vector<double> times(301);
        for (size_t i = 0; i < times.size(); ++i)
            times[i] = 45000.0 + static_cast<double>(i) / 8640.0;
        collector.SetSampleTimes(-1, times);
        for (qint32 s : {99, 100, 199, 200})
            collector.InlineComments()->Add(QStringLiteral("at %1").arg(s), s);
    }

    TDataCollector collector;
    TCustomHostInfo *early = nullptr, *late = nullptr, *always = nullptr, *target = nullptr;
};

TEST_F(RangeSave, CutsRoutesHostsTimesAndComments)
{
    const auto loaded = Load(Saved(collector, SaveFileVersion::Current, 100, 199));
    EXPECT_EQ(loaded->SampleCount(), 100);
    EXPECT_EQ(loaded->GetTimeData(-1), collector.GetTimeData(99));
    EXPECT_EQ(loaded->GetTimeData(0), collector.GetTimeData(100));
    EXPECT_EQ(loaded->GetTimeData(99), collector.GetTimeData(199));

    // A (0-120) and B (120-250) overlap the range; C starts after it.
    TRoutes *routes = loaded->Routes();
    ASSERT_EQ(routes->Count(), 2);
    EXPECT_EQ(routes->Get(0)->StartingSample(), 0);
    EXPECT_EQ(routes->Get(0)->EndingSample(), 20);
    EXPECT_EQ(routes->Get(1)->StartingSample(), 20);
    EXPECT_EQ(routes->Get(1)->EndingSample(), 99);

    const THostList *all = routes->AllHosts();
    const TCustomHostInfo *lateLoaded = all->HostByIPAddress(QStringLiteral("10.0.0.2"));
    ASSERT_NE(lateLoaded, nullptr);
    EXPECT_EQ(lateLoaded->StartSampleOffset(), 20);
    EXPECT_EQ(lateLoaded->StoredSampleCount(), 80);
    EXPECT_EQ(lateLoaded->Items(20), 20);
    const TCustomHostInfo *earlyLoaded = all->HostByIPAddress(QStringLiteral("10.0.0.1"));
    ASSERT_NE(earlyLoaded, nullptr);
    EXPECT_EQ(earlyLoaded->StoredSampleCount(), 0); // its samples end at 99
    EXPECT_EQ(all->HostByIPAddress(QStringLiteral("10.0.0.3"))->Items(0), 0);

    ASSERT_EQ(loaded->InlineComments()->Count(), 2);
    EXPECT_EQ(loaded->InlineComments()->Items(0)->Sample(), 0);
    EXPECT_EQ(loaded->InlineComments()->Items(1)->Sample(), 99);
}

TEST_F(RangeSave, RouteEndingOnTheFirstSampleIsLeftOut)
{
    // From 120 on, A's end would be 0, which reads as open.
    const auto loaded = Load(Saved(collector, SaveFileVersion::Current, 120, 199));
    ASSERT_EQ(loaded->Routes()->Count(), 1);
    EXPECT_EQ(loaded->Routes()->First()->StartingSample(), 0);
    EXPECT_EQ(loaded->Routes()->First()->EndingSample(), 79);
    EXPECT_EQ(loaded->Routes()->First()->Get(0)->IPAddress(), QStringLiteral("10.0.0.2"));

    // Up to the end: B is cut at 130 and C stays open, its empty hop empty.
    const auto tail = Load(Saved(collector, SaveFileVersion::Current, 120, -1));
    ASSERT_EQ(tail->Routes()->Count(), 2);
    EXPECT_EQ(tail->Routes()->Get(0)->EndingSample(), 130);
    EXPECT_EQ(tail->Routes()->Get(1)->StartingSample(), 130);
    EXPECT_EQ(tail->Routes()->Get(1)->EndingSample(), 0);
    EXPECT_EQ(tail->Routes()->Get(1)->Entry(1), nullptr);
    EXPECT_EQ(tail->Routes()->AllHosts()->Count(), 3); // no host for the empty entry
}

TEST_F(RangeSave, SingleAndEmptyRanges)
{
    const auto first = Load(Saved(collector, SaveFileVersion::Current, 0, 0));
    EXPECT_EQ(first->SampleCount(), 1);
    for (qint32 i = 0; i < first->Routes()->AllHosts()->Count(); ++i)
        EXPECT_LE(first->Routes()->AllHosts()->Entry(i)->SampleCount(), 1);
    EXPECT_EQ(first->InlineComments()->Count(), 0);

    const auto empty = Load(Saved(collector, SaveFileVersion::Current, 150, 149));
    EXPECT_EQ(empty->SampleCount(), 0);
    EXPECT_EQ(empty->GetTimeData(-1), collector.GetTimeData(149));
    for (qint32 i = 0; i < empty->Routes()->AllHosts()->Count(); ++i)
        EXPECT_EQ(empty->Routes()->AllHosts()->Entry(i)->StoredSampleCount(), 0);
}

TEST_F(RangeSave, VersionTwoPadsLateHostsWithAbsentSamples)
{
    const auto loaded = Load(Saved(collector, SaveFileVersion::V2_0, 0, 199));
    const TCustomHostInfo *lateLoaded = loaded->Routes()->AllHosts()->HostByIPAddress(QStringLiteral("10.0.0.2"));
    ASSERT_NE(lateLoaded, nullptr);
    EXPECT_EQ(lateLoaded->StartSampleOffset(), 120);
    EXPECT_EQ(lateLoaded->StoredSampleCount(), 80);
}

TEST(SaveFileWriter, NoHostSamplesPastTheSavedRange)
{
    // A data set without samples whose host holds some, as a salvaged file
    // can leave it: the host record gets none.
    TDataCollector collector;
    TCustomHostInfo *host = collector.CreateHostInfo().release();
    host->SetIPAddress(QStringLiteral("10.0.0.1"));
    host->StoreSample(4, 20, SAMPLE_LOST);
    collector.Routes()->AllHosts()->Add(host);
    collector.Routes()->First()->Add(host);
    collector.SetSampleCount(0);
    const auto loaded = Load(Saved(collector, -1));
    ASSERT_EQ(loaded->Routes()->AllHosts()->Count(), 1);
    EXPECT_EQ(loaded->Routes()->AllHosts()->Entry(0)->SampleCount(), 0);
}

struct TRefusal
{
    const char *Name;
    std::function<void(TDataCollector &)> Arrange;
    qint64 Version;
    qint32 First;
    qint32 Last;
    QString Message;
};

// Refused saves write nothing at all.
TEST(SaveFileWriter, RefusalsComeBeforeTheFirstByte)
{
    const QString extended =
        QStringLiteral("Some of your descriptions, comments or target names use extended unicode "
                       "characters, which are not supported in older versions of Trevalon. Save was "
                       "aborted.");
    const QString longText(70000, QLatin1Char('x'));
    const auto routeOf = [](TDataCollector &c, int hops) {
        for (int i = 0; i < hops; ++i) {
            TCustomHostInfo *h = c.CreateHostInfo().release();
            h->SetIPAddress(QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1));
            c.Routes()->AllHosts()->Add(h);
            c.Routes()->First()->Add(h);
        }
    };
    const std::vector<TRefusal> refusals = {
        {"IPv6", [](TDataCollector &c) { c.AssignTargetFields(QStringLiteral("2001:db8::1"), QString()); },
         SaveFileVersion::WideHopCount, 0, -1,
         QStringLiteral(
             "This is an IPv6 target, which is not supported in the file version you selected. Save was aborted.")},
        {"AccentInComment", [](TDataCollector &c) { c.InlineComments()->Add(QStringLiteral("café"), 0); },
         SaveFileVersion::WideHopCount, 0, -1, extended},
        {"AccentInHostName",
         [](TDataCollector &c) {
             TCustomHostInfo *h = c.CreateHostInfo().release();
             h->SetHostName(QStringLiteral("zürich"));
             c.Routes()->AllHosts()->Add(h);
         },
         SaveFileVersion::V2_0, 0, -1, extended},
        {"Hops256", [&](TDataCollector &c) { routeOf(c, 256); }, SaveFileVersion::BaseTime, 0, -1,
         QStringLiteral(
             "Save file has 255 targets/hops, and this file version only supports 255.  Save as newer version "
             "to solve this.")},
        {"StartAfterEnd", [](TDataCollector &c) { c.SetSampleCount(10); }, -1, 6, 4,
         QStringLiteral("Can't save samples 6 to 4: the first sample must lie from 0 to one past the last sample saved "
                        "(the data set has 10 samples).")},
        {"NegativeStart", [](TDataCollector &c) { c.SetSampleCount(10); }, -1, -3, 4,
         QStringLiteral(
             "Can't save samples -3 to 4: the first sample must lie from 0 to one past the last sample saved "
             "(the data set has 10 samples).")},
        {"StartPastData", [](TDataCollector &c) { c.SetSampleCount(10); }, -1, 12, -1,
         QStringLiteral(
             "Can't save samples 12 to 9: the first sample must lie from 0 to one past the last sample saved "
             "(the data set has 10 samples).")},
        {"VersionTooOld", [](TDataCollector &) {}, 10000, 0, -1,
         QStringLiteral("Save-file version 1 can't be written; choose a version from 2.0 to 4.1. Save was aborted.")},
        {"VersionTooNew", [](TDataCollector &) {}, 42000, 0, -1,
         QStringLiteral("Save-file version 4.2 can't be written; choose a version from 2.0 to 4.1. Save was aborted.")},
        {"LongHostName",
         [&](TDataCollector &c) {
             routeOf(c, 1);
             c.Routes()->First()->Get(0)->SetHostName(longText);
         },
         -1, 0, -1,
         QStringLiteral("The host name of 10.0.0.1 is 70000 bytes long in UTF-8; a save file holds at most 65535 bytes "
                        "per text. Save was aborted.")},
        {"LongComment",
         [&](TDataCollector &c) {
             c.SetSampleCount(1);
             c.InlineComments()->Add(longText, 0);
         },
         -1, 0, -1,
         QStringLiteral(
             "The comment at sample 0 is 70000 bytes long in UTF-8; a save file holds at most 65535 bytes per "
             "text. Save was aborted.")},
        {"LongTargetName", [&](TDataCollector &c) { c.AssignTargetFields(QStringLiteral("10.0.0.1"), longText); },
         SaveFileVersion::TimeZone, 0, -1,
         QStringLiteral("The target name is 70000 bytes long in UTF-8; a save file holds at most 65535 bytes per text. "
                        "Save was aborted.")},
        {"LongJSONHeader", [&](TDataCollector &c) { c.SetSpecifiedTargetName(longText); }, -1, 0, -1,
         QStringLiteral("The save-file header is 70")},
    };
    for (const TRefusal &refusal : refusals) {
        SCOPED_TRACE(refusal.Name);
        TDataCollector collector;
        refusal.Arrange(collector);
        TMemoryStream stream;
        try {
            collector.SaveToStream(stream, refusal.First, refusal.Last, refusal.Version, true);
            ADD_FAILURE() << "saved";
        } catch (const Exception &error) {
            EXPECT_TRUE(error.Message().startsWith(refusal.Message)) << error.Message().toStdString();
        }
        EXPECT_EQ(stream.Size(), 0);
    }

    // The same data in versions that can hold it.
    TDataCollector collector;
    routeOf(collector, 255);
    EXPECT_NO_THROW(Saved(collector, SaveFileVersion::BaseTime));
    routeOf(collector, 1);
    EXPECT_NO_THROW(Saved(collector, SaveFileVersion::WideHopCount));
    collector.InlineComments()->Add(QStringLiteral("café"), 0);
    EXPECT_NO_THROW(Saved(collector, SaveFileVersion::UniqueID));

    try {
        TMemoryStream stream;
        collector.SaveCommentsToStream(stream, 0, -1, nullptr);
        ADD_FAILURE() << "saved comments without a host list";
    } catch (const Exception &error) {
        EXPECT_EQ(error.Message(), QStringLiteral("Must pass a list of hosts to SaveCommentsToStream..."));
    }
}

TEST(SaveFileWriter, HostRecordsOfTheTargetAndRangeOfMultiPing)
{
    // The target host is saved even when no route holds it; multi-target
    // mode saves the last route only, from 0.
    TDataCollector collector;
    collector.AssignTargetFields(QStringLiteral("192.0.2.1"), QString());
    TCustomHostInfo *hop = collector.CreateHostInfo().release();
    hop->SetIPAddress(QStringLiteral("10.0.0.1"));
    TCustomHostInfo *target = collector.CreateHostInfo().release();
    target->SetIPAddress(QStringLiteral("192.0.2.1"));
    collector.Routes()->AllHosts()->Add(hop);
    collector.Routes()->AllHosts()->Add(target);
    collector.Routes()->First()->Add(hop);
    collector.Routes()->First()->SetEndingSample(5);
    THostList *second = collector.Routes()->AddRoute(QStringLiteral("192.0.2.1"));
    second->SetStartingSample(5);
    second->Add(hop);
    collector.SetSampleCount(10);

    auto loaded = Load(Saved(collector, -1));
    EXPECT_EQ(loaded->Routes()->AllHosts()->Count(), 2);
    EXPECT_EQ(loaded->Routes()->Count(), 2);

    collector.SetMultiPing(true);
    loaded = Load(Saved(collector, -1));
    EXPECT_EQ(loaded->Routes()->AllHosts()->Count(), 1);
    ASSERT_EQ(loaded->Routes()->Count(), 1);
    EXPECT_EQ(loaded->Routes()->First()->StartingSample(), 0);
}

class SaveToFile : public ::testing::Test
{
protected:
    QStringList Leftovers() const
    {
        return QDir(dir.path()).entryList({QStringLiteral("DCTMP*")}, QDir::Files | QDir::Hidden);
    }
    QByteArray Contents(const QString &path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    TDataCollector collector;
};

TEST_F(SaveToFile, ReplacesTheFileOnlyWhenTheNewOneIsComplete)
{
    SampleDataSets::Build(collector, 5);
    const QString path = dir.filePath(QStringLiteral("trace.tv2"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);

    // Refused (non-ASCII names in 2.32): the old file stays whole.
    EXPECT_THROW(collector.SaveToFile(path, SaveFileVersion::WideHopCount), EFileFormatNotSupported);
    EXPECT_EQ(Contents(path), QByteArray("old contents"));
    EXPECT_TRUE(Leftovers().isEmpty());

    collector.SaveToFile(path, -1);
    EXPECT_TRUE(Leftovers().isEmpty());
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    TDataCollector loaded;
    loaded.LoadFromFile(path);
    EXPECT_EQ(SampleDataSets::Loaded(SampleDataSets::Describe(loaded), SaveFileVersion::Current),
              SampleDataSets::Expected(SampleDataSets::Describe(collector), SaveFileVersion::Current, 0, QString()));

    // A range of a new file, uncompressed.
    const QString part = dir.filePath(QStringLiteral("part.tv2"));
    collector.SaveToFile(part, 10, 19, SaveFileVersion::TimeZone, false);
    loaded.LoadFromFile(part);
    EXPECT_EQ(loaded.SampleCount(), 10);
    EXPECT_EQ(Contents(part).at(34 + 8 + collector.TargetIPAddress().toUtf8().size()
                                + collector.TargetDNSName().toUtf8().size()),
              0);
}

TEST_F(SaveToFile, FailuresToCreateOrReplaceAreErrors)
{
    SampleDataSets::Build(collector, 6);
    // No temporary file in a folder that does not exist: no fallback. The
    // message names the destination, not a temporary file.
    const QString nowhere = dir.filePath(QStringLiteral("missing/trace.tv2"));
    try {
        collector.SaveToFile(nowhere, -1);
        FAIL() << "saved";
    } catch (const EFCreateError &error) {
        EXPECT_TRUE(error.Message().startsWith(
            QStringLiteral("Cannot create file \"%1\".").arg(QFileInfo(nowhere).absoluteFilePath())))
            << error.Message().toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(nowhere));

    // A folder in the way of the rename.
    const QString folder = dir.filePath(QStringLiteral("folder.tv2"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("folder.tv2/inside")));
    try {
        collector.SaveToFile(folder, -1);
        FAIL() << "saved";
    } catch (const EFCreateError &error) {
        EXPECT_TRUE(error.Message().startsWith(QStringLiteral("Cannot overwrite file \"%1\". ").arg(folder)))
            << error.Message().toStdString();
    }
    EXPECT_TRUE(Leftovers().isEmpty());
}

} // namespace
