#include "SummaryTestSupport.h"

#include "ByteBuilder.h"

#include "DemoBatch.h"
#include "SaveFile.h"
#include "Stream.h"
#include "StreamUtils.h"

#include <QFile>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>

using namespace SummaryTests;

namespace {

const double Start = DayCount::Encode(2024, 5, 6, 10, 20, 0);

// A version 4.1 file, uncompressed: header object, reserved field, no
// hosts, `routes` as given, then sample count and times.
QByteArray File41(const QByteArray &routes, qint32 samples, double start = Start,
                  const QString &header = QStringLiteral(R"({"target_ip":"192.0.2.7"})"))
{
    TBytes b;
    b.Signature(4.1).U8(0).Str(header).I32(0).I32(0).Raw(routes).I32(samples).F64(start - 0.001).F64(start);
    return b.Data();
}

std::unique_ptr<TSaveFile> Probe(const QByteArray &bytes)
{
    TMemoryStream stream(bytes);
    return ReadSaveFileInfo(stream, QStringLiteral("mem.tv2"));
}

QByteArray Saved(const TFileContent &content)
{
    TDataCollector c;
    BuildFile(c, content);
    TMemoryStream stream;
    c.SaveToStream(stream, 0, -1, content.Version, content.Compress);
    return stream.Data();
}

using Kind = TSaveFileErrorKind;

// The message and kind of the error `call` raises; Other and "" when none.
std::pair<std::string, Kind> Raised(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Exception &e) {
        return {Str(e.Message()), SaveFileErrorKind(e)};
    }
    return {"", Kind::Other};
}

} // namespace

TEST(SaveFileProbeTest, ReadsTargetStartAndCountOfEveryWrittenVersionCompressedOrNot)
{
    for (const TSaveFileVersionName &v : SaveFileVersionNames()) {
        for (const bool compress : {true, false}) {
            TFileContent content{Every(Start, 10, 25), std::vector<TSample>(25, 12), {1, 2}};
            content.Version = v.Version;
            content.Compress = compress;
            const std::unique_ptr<TSaveFile> info = Probe(Saved(content));
            EXPECT_EQ(info->StartTime, Start) << v.Text << " " << compress;
            EXPECT_EQ(info->SampleCount, 25) << v.Text;
            EXPECT_EQ(Str(info->TargetIPAddress), Str(Target)) << v.Text;
            EXPECT_EQ(Str(info->TargetDNSName), "target.example") << v.Text;
            EXPECT_EQ(info->Version, v.Version);
            EXPECT_EQ(info->EndTime, 0);
        }
    }
}

TEST(SaveFileProbeTest, SkipsLongRoutesAndGivesNoStartForAFileWithoutSamples)
{
    // Three routes of 300 hops (4-byte hop counts from version 2.32 on).
    TBytes routes;
    routes.I32(3);
    for (int r = 0; r < 3; ++r) {
        routes.I32(300).I32(r * 10).I32(r < 2 ? r * 10 + 10 : 0);
        for (int h = 0; h < 300; ++h)
            routes.I32(h);
    }
    EXPECT_EQ(Probe(File41(routes.Data(), 40))->StartTime, Start);
    EXPECT_EQ(Probe(File41(routes.Data(), 40))->SampleCount, 40);

    const std::unique_ptr<TSaveFile> empty = Probe(Saved(TFileContent()));
    EXPECT_EQ(empty->SampleCount, 0);
    EXPECT_EQ(empty->StartTime, 0) << "no sample 0, no start time";

    // Old version, target from the two strings after the version.
    TBytes v40;
    v40.Header(4.0, QStringLiteral("192.0.2.9"), QStringLiteral("nine.example")).U8(0).I32(0).I32(0).I32(0).I32(0);
    const std::unique_ptr<TSaveFile> old = Probe(v40.Data());
    EXPECT_EQ(Str(old->TargetIPAddress), "192.0.2.9");
    EXPECT_EQ(Str(old->TargetDNSName), "nine.example");
    EXPECT_EQ(old->Version, 40000);

    // A 4.1 header without the target keys, and a version stored a hair
    // below 4.1.
    TBytes noKeys;
    noKeys.Signature(4.0999999999999996).U8(0).Str(QStringLiteral(R"({"version":1})")).I32(0).I32(0).I32(0).I32(0);
    const std::unique_ptr<TSaveFile> bare = Probe(noKeys.Data());
    EXPECT_EQ(bare->Version, 41000);
    EXPECT_TRUE(bare->TargetIPAddress.isEmpty());

    // Version 1.001 and below: nothing after the target fields is read.
    TBytes ancient;
    ancient.Header(1.001, QStringLiteral("192.0.2.1"), QString()).Raw(QByteArray(64, '\x7f'));
    const std::unique_ptr<TSaveFile> a = Probe(ancient.Data());
    EXPECT_EQ(a->SampleCount, 0);
    EXPECT_EQ(a->StartTime, 0);
}

TEST(SaveFileProbeTest, RefusesWhatIsNotASaveFileOrIsDamaged)
{
    const std::string notValid = "That is not a valid Trevalon file";
    const std::string newer =
        "That file was created with a newer version of Trevalon.  It can't be read with this version.";
    const auto header = [](double version) { return TBytes().Signature(version).Data(); };
    TBytes wrongCase;
    wrongCase.U8(255).Raw(QByteArray("TrevalonWare Sample File", 24)).U8(0).F64(4.1);
    const QByteArray routesOf = [] {
        TBytes r;
        r.I32(1).I32(3).I32(0).I32(0).I32(0).I32(1); // the hop count is cut short below
        return r.Data();
    }();

    struct Case
    {
        const char *name;
        QByteArray bytes;
        std::string message; // "" : any message
        Kind kind;
    };
    const Case cases[] = {
        {"empty", QByteArray(), notValid, Kind::NotASaveFile},
        {"zero", QByteArray(1, '\0'), notValid, Kind::NotASaveFile},
        {"old format", QByteArray(1, '\x05') + QByteArray(100, 'a'), notValid, Kind::NotASaveFile},
        {"36", QByteArray(1, '\x24'), notValid, Kind::NotASaveFile},
        {"254", QByteArray(1, '\xfe'), notValid, Kind::NotASaveFile},
        {"signature case", wrongCase.Data(), notValid, Kind::NotASaveFile},
        {"4.2", header(4.2), newer, Kind::Newer},
        {"NaN", header(std::nan("")), notValid, Kind::NotASaveFile},
        {"infinite", header(std::numeric_limits<double>::infinity()), notValid, Kind::NotASaveFile},
        {"huge", header(1e300), notValid, Kind::NotASaveFile},
        {"short signature", QByteArray("\xffTrevalonware", 13), "", Kind::Truncated},
        {"short time zone", TBytes().Header(4.01, QString(), QString()).U8(0).I16(0).Data(),
         "Error reading. Expected 4 bytes, got: 0", Kind::Truncated},
        {"not JSON", File41({}, 1, Start, QStringLiteral("{target_ip")), "Corrupt save file header", Kind::Corrupt},
        {"JSON array", File41({}, 1, Start, QStringLiteral("[1,2]")), "Corrupt save file header", Kind::Corrupt},
        {"short JSON", File41({}, 1, Start).left(45), "Corrupt save file header", Kind::Truncated},
        {"negative routes", File41(TBytes().I32(-1).Data(), 1), "Corrupt save file: negative route count (-1)",
         Kind::Corrupt},
        {"negative hops", File41(TBytes().I32(2).I32(-5).Data(), 1),
         "Corrupt save file: route 1 has a negative hop count (-5)", Kind::Corrupt},
        {"negative samples", File41(TBytes().I32(0).Data(), -3), "Corrupt save file: negative sample count (-3)",
         Kind::Corrupt},
        {"infinite start", File41(TBytes().I32(0).Data(), 3, std::numeric_limits<double>::infinity()),
         "Corrupt save file: the time of the first sample is not a number", Kind::Corrupt},
    };
    for (const Case &c : cases) {
        const auto [message, kind] = Raised([&] { Probe(c.bytes); });
        EXPECT_EQ(kind, c.kind) << c.name << ": " << message;
        if (!c.message.empty())
            EXPECT_EQ(message, c.message) << c.name;
        else
            EXPECT_FALSE(message.empty()) << c.name;
    }
}

// Damaged copies of a demo file: what the probe and the full load make of
// each. The probe reads only the first fields, so a file damaged or cut
// behind them (also inside its compressed body) probes like the whole file;
// the load reads everything and fails with the kind of the damage.
TEST(SaveFileProbeTest, DamagedFilesProbeAndLoadAsTheirKindOfDamage)
{
    const auto demo = [](bool compress) {
        TDemoBatchOptions options;
        options.Compress = compress;
        TDataCollector collector;
        BuildDemoFile(collector, options, 0);
        TMemoryStream stream;
        collector.SaveToStream(stream, 0, -1, SaveFileVersion::Current, compress);
        return stream.Data();
    };
    const QByteArray compressed = demo(true);
    const QByteArray stored = demo(false);
    ASSERT_GT(compressed.size(), 4000);
    const std::unique_ptr<TSaveFile> whole = Probe(compressed);
    ASSERT_GT(whole->SampleCount, 0);

    // The stored file's route count: after marker, signature, version, flag,
    // the header string, the reserved field and the host count.
    quint32 headerLength = 0;
    std::memcpy(&headerLength, stored.constData() + 35, 4);
    const qsizetype routeCount = 35 + 4 + qsizetype(headerLength) + 4 + 4;
    QByteArray negativeRoutes = stored;
    negativeRoutes[routeCount + 3] = '\x80';
    QByteArray badChecksum = compressed;
    badChecksum[compressed.size() - 1] = static_cast<char>(badChecksum[compressed.size() - 1] ^ 0x10);
    QByteArray newer = compressed;
    const double v42 = 4.2;
    std::memcpy(newer.data() + 26, &v42, 8);

    struct Case
    {
        const char *name;
        QByteArray bytes;
        Kind probe; // Other: probes like the whole file
        Kind load;
    };
    const Case cases[] = {
        {"not a save file", QByteArray("PK\x03\x04") + compressed.mid(4), Kind::NotASaveFile, Kind::NotASaveFile},
        {"newer version", newer, Kind::Newer, Kind::Newer},
        {"cut in the signature", compressed.left(12), Kind::Truncated, Kind::Truncated},
        {"cut in the header object", compressed.left(50), Kind::Truncated, Kind::Truncated},
        {"cut at 2000 bytes", compressed.left(2000), Kind::Other, Kind::Truncated},
        {"cut in the middle", compressed.left(compressed.size() / 2), Kind::Other, Kind::Truncated},
        {"checksum missing", compressed.left(compressed.size() - 4), Kind::Other, Kind::Truncated},
        {"checksum cut", compressed.left(compressed.size() - 1), Kind::Other, Kind::Truncated},
        {"checksum wrong", badChecksum, Kind::Other, Kind::Corrupt},
        {"stored, cut at 2000 bytes", stored.left(2000), Kind::Other, Kind::Truncated},
        {"stored, negative route count", negativeRoutes, Kind::Corrupt, Kind::Corrupt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<TSaveFile> info;
        const auto [probeMessage, probeKind] = Raised([&] { info = Probe(c.bytes); });
        EXPECT_EQ(probeKind, c.probe) << probeMessage;
        if (info) {
            EXPECT_EQ(info->StartTime, whole->StartTime);
            EXPECT_EQ(info->SampleCount, whole->SampleCount);
            EXPECT_EQ(Str(info->TargetIPAddress), Str(whole->TargetIPAddress));
            EXPECT_EQ(info->Version, whole->Version);
        }
        TDataCollector collector;
        const auto [loadMessage, loadKind] = Raised([&] {
            TMemoryStream stream(c.bytes);
            collector.LoadFromStream(stream);
        });
        EXPECT_EQ(loadKind, c.load) << loadMessage;
    }
}

TEST(SaveFileProbeTest, HugeCountsStopAtTheEndOfTheData)
{
    // Two billion routes of a billion hops each: the skipping ends where the
    // bytes do, and what is not there reads as 0.
    const std::unique_ptr<TSaveFile> routes = Probe(File41(TBytes().I32(0x7fffffff).Data(), 9));
    EXPECT_EQ(routes->SampleCount, 0);
    const std::unique_ptr<TSaveFile> hops = Probe(File41(TBytes().I32(3).I32(1000000000).Data(), 9));
    EXPECT_EQ(hops->SampleCount, 0);
    EXPECT_EQ(hops->StartTime, 0);

    // The same through a compressed body.
    TBytes body;
    body.Str(QStringLiteral(R"({"target_ip":"x"})")).I32(0).I32(0).I32(0x7fffffff).I32(1);
    TBytes file;
    file.Signature(4.1).U8(1).Raw(Deflated(body.Data()));
    EXPECT_EQ(Probe(file.Data())->SampleCount, 0);
}

// The order never looks at the targets: files of two targets sort like any
// others, and no comparison raises.
TEST(SaveFileProbeTest, SortsByStartThenCountWhateverTheTargets)
{
    std::mt19937 random(7);
    TSaveFileList files;
    for (int i = 0; i < 60; ++i) {
        auto f = std::make_unique<TSaveFile>();
        f->FileName = QStringLiteral("f%1").arg(i);
        f->StartTime = 45000 + static_cast<int>(random() % 5);
        f->SampleCount = static_cast<qint32>(random() % 4);
        f->TargetIPAddress = random() % 3 == 0 ? QStringLiteral("192.0.2.99") : Target;
        files.push_back(std::move(f));
    }
    EXPECT_NO_THROW(SortSaveFiles(files));
    for (size_t i = 1; i < files.size(); ++i) {
        const TSaveFile &a = *files[i - 1];
        const TSaveFile &b = *files[i];
        EXPECT_TRUE(a.StartTime < b.StartTime || (a.StartTime == b.StartTime && a.SampleCount <= b.SampleCount)) << i;
    }
}

// A batch of several targets is refused before it is sorted, in whatever
// order its files come. The refusal names the two files whose comparison
// meets the two targets first in the ordering (a quicksort over the middle
// file), as the ordering itself would.
TEST(SaveFileProbeTest, MixedTargetsAreRefusedBeforeSortingInEveryOrder)
{
    const QString other = QStringLiteral("192.0.2.99");
    struct TFile
    {
        const char *Name;
        double Start;
        QString Target;
    };
    const std::vector<TFile> batch = {{"a", 3, Target}, {"b", 1, Target}, {"x", 2, other}, {"y", 4, other}};
    const auto listOf = [&batch](const std::vector<int> &order) {
        TSaveFileList list;
        for (const int i : order) {
            auto f = std::make_unique<TSaveFile>();
            f->FileName = QString::fromLatin1(batch[static_cast<size_t>(i)].Name);
            f->StartTime = batch[static_cast<size_t>(i)].Start;
            f->TargetIPAddress = batch[static_cast<size_t>(i)].Target;
            list.push_back(std::move(f));
        }
        return list;
    };
    std::vector<int> order{0, 1, 2, 3};
    int orders = 0;
    do {
        ++orders;
        const TSaveFileList list = listOf(order);
        std::string names;
        for (const auto &f : list)
            names += Str(f->FileName);
        SCOPED_TRACE(names);
        try {
            CheckSaveFileTargets(list);
            ADD_FAILURE() << "the mixed batch passed";
        } catch (const ETargetMismatchError &e) {
            EXPECT_NE(Str(e.Target()), Str(e.OtherTarget()));
            EXPECT_EQ(Str(e.Message()),
                      "File " + Str(e.FileName()) + " is a different target than " + Str(e.OtherFileName()));
        }
        // Nothing was reordered.
        for (size_t i = 0; i < list.size(); ++i)
            EXPECT_EQ(Str(list[i]->FileName), batch[static_cast<size_t>(order[i])].Name);
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(orders, 24);

    // The pair the ordering meets: its first comparison whose two files have
    // different targets, the file scanned first, then the middle file.
    const std::vector<std::pair<std::vector<int>, std::string>> named = {
        {{0, 1, 2, 3}, "File y is a different target than b"}, // a>b stops the scan from the left
        {{1, 3, 0, 2}, "File b is a different target than y"},
        {{2, 3, 1, 0}, "File a is a different target than y"}, // x<y passes, y=y stops, a from the right
        {{3, 0, 2, 1}, "File y is a different target than a"},
    };
    for (const auto &[o, message] : named) {
        try {
            CheckSaveFileTargets(listOf(o));
            ADD_FAILURE() << "the mixed batch passed: " << message;
        } catch (const ETargetMismatchError &e) {
            EXPECT_EQ(Str(e.Message()), message);
        }
    }
    // Three files in time order, the odd one last: the middle one is met.
    const TSaveFileList three = listOf({1, 0, 3});
    EXPECT_EQ(Raised([&] { CheckSaveFileTargets(three); }).first, "File y is a different target than a");

    TSaveFileList one = listOf({2});
    EXPECT_NO_THROW(CheckSaveFileTargets(one));
    EXPECT_NO_THROW(CheckSaveFileTargets(TSaveFileList()));
    EXPECT_EQ(CompareSaveFiles(*listOf({0}).front(), *listOf({0}).front()), 0);
}

TEST_F(TSummaryFixture, ProbePhaseLogsEachFileInPlaceAndSorts)
{
    const QString late = Write(QStringLiteral("late.tv2"), {Every(Start + 1, 10, 3), {1, 2, 3}});
    const QString early = Write(QStringLiteral("early.tv2"), {Every(Start, 10, 3), {1, 2, 3}});
    const QString other = Write(QStringLiteral("early-longer.tv2"), {Every(Start, 10, 4), {1, 2, 3, 4}});
    TSaveFileList files;
    std::vector<int> seen;
    ProbeSaveFiles({late, other, early}, files, &Log,
                   [&seen](int i, int n, const QString &) { seen.push_back(i * 10 + n); });
    EXPECT_EQ(Str(Log.Lines()),
              (std::vector<std::string>{"Loading collected data times / count.", "Loading 3 of 3", "Sorting..."}));
    EXPECT_EQ(seen, (std::vector<int>{13, 23, 33}));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(Str(files[0]->FileName), Str(early));
    EXPECT_EQ(Str(files[1]->FileName), Str(other));
    EXPECT_EQ(Str(files[2]->FileName), Str(late));

    // A longer batch is probed on two threads, with the same order of
    // progress and the same result.
    seen.clear();
    ProbeSaveFiles({late, other, early, early, late, other}, files, &Log,
                   [&seen](int i, int n, const QString &) { seen.push_back(i * 10 + n); });
    EXPECT_EQ(seen, (std::vector<int>{16, 26, 36, 46, 56, 66}));
    std::vector<std::string> sorted;
    for (const auto &f : files)
        sorted.push_back(Str(f->FileName));
    EXPECT_EQ(sorted, (std::vector<std::string>{Str(early), Str(early), Str(other), Str(other), Str(late), Str(late)}));

    // A file that fails: the error names it and holds the probe's error; the
    // ones before stay, unsorted; the log shows where.
    QFile bad(QDir(Dir.path()).filePath(QStringLiteral("bad.tv2")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a save file");
    bad.close();
    const auto expectBad = [&bad](const std::optional<EBatchFileError> &e) {
        ASSERT_TRUE(e) << "the bad file passed";
        EXPECT_EQ(e->Stage(), TBatchStage::Probing);
        EXPECT_EQ(Str(e->FileName()), Str(bad.fileName()));
        EXPECT_EQ(Str(e->Message()), "Error probing file: \"" + Str(bad.fileName()) + "\".");
        EXPECT_EQ(Str(e->Detail()), "That is not a valid Trevalon file");
        EXPECT_TRUE(InnerIs<ENotASaveFileError>(*e));
    };
    expectBad(BatchFileErrorOf([&] { ProbeSaveFiles({late, early, bad.fileName(), other}, files, &Log); }));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(Str(files[0]->FileName), Str(late));
    EXPECT_EQ(Str(Log.Lines().last()), "Loading 3 of 4");
    // Also when it is probed on the second thread.
    expectBad(BatchFileErrorOf([&] {
        ProbeSaveFiles({late, early, other, bad.fileName(), early, late}, files, &Log);
    }));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(Str(files[2]->FileName), Str(other));
    EXPECT_EQ(Str(Log.Lines().last()), "Loading 4 of 6");
    const QString missing = QDir(Dir.path()).filePath(QStringLiteral("missing.tv2"));
    EXPECT_THROW(ReadSaveFileInfo(missing), EFOpenError);
    // The probe's error is wrapped even where it names the file.
    const std::optional<EBatchFileError> absent = BatchFileErrorOf([&] {
        ProbeSaveFiles({early, missing}, files, &Log);
    });
    ASSERT_TRUE(absent);
    EXPECT_TRUE(InnerIs<EFOpenError>(*absent));
    EXPECT_TRUE(absent->DetailNamesFile()) << Str(absent->Detail());
    EXPECT_EQ(Str(absent->Message()), "Error probing file: \"" + Str(missing) + "\".");
}

// Through the probe phase: every file is probed, then the targets are
// checked and the batch is refused before any sorting, its files left in the
// order given. On one thread and on two.
TEST_F(TSummaryFixture, ProbePhaseRefusesMixedTargetsBeforeSorting)
{
    const QString late = Write(QStringLiteral("late.tv2"), {Every(Start + 1, 10, 3), {1, 2, 3}});
    const QString early = Write(QStringLiteral("early.tv2"), {Every(Start, 10, 3), {1, 2, 3}});
    TFileContent elsewhere{Every(Start + 0.5, 10, 3), {1, 2, 3}};
    elsewhere.TargetAddress = QStringLiteral("192.0.2.99");
    const QString other = Write(QStringLiteral("other.tv2"), elsewhere);

    for (const QStringList &names : {QStringList{late, early, other}, QStringList{other, late, early},
                                     QStringList{late, other, early, late, early}}) {
        SCOPED_TRACE(names.join(QLatin1Char(' ')).toStdString());
        // The middle file is the ordering's first pivot: early, late and
        // early again (after late and early swapped places).
        const QString met = names.size() == 3 && names[0] == other ? late : early;
        TSaveFileList files;
        try {
            ProbeSaveFiles(names, files, &Log);
            ADD_FAILURE() << "the mixed batch passed";
        } catch (const ETargetMismatchError &e) {
            EXPECT_EQ(Str(e.Message()), "File " + Str(other) + " is a different target than " + Str(met));
        }
        QStringList kept;
        for (const auto &f : files)
            kept << f->FileName;
        EXPECT_EQ(Str(kept), Str(names)) << "probed, not sorted";
        EXPECT_EQ(Str(Log.Lines().last()), "Sorting...");
    }
}
