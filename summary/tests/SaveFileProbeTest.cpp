#include "SummaryTestSupport.h"

#include "ByteBuilder.h"

#include "SaveFile.h"
#include "Stream.h"
#include "StreamUtils.h"

#include <QFile>

#include <cmath>
#include <functional>
#include <limits>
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

// The message of the error `call` raises, with whether it was an
// ECorruptSaveFileError.
std::pair<std::string, bool> Raised(const std::function<void()> &call)
{
    try {
        call();
    } catch (const ECorruptSaveFileError &e) {
        return {Str(e.Message()), true};
    } catch (const Exception &e) {
        return {Str(e.Message()), false};
    }
    return {"", false};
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
    const std::string newer = "That file was created with a newer version of Trevalon.  It can't be read with this version.";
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
        std::string message; // "" : any ECorruptSaveFileError
        bool corrupt;
    };
    const Case cases[] = {
        {"empty", QByteArray(), notValid, false},
        {"zero", QByteArray(1, '\0'), notValid, false},
        {"old format", QByteArray(1, '\x05') + QByteArray(100, 'a'), notValid, false},
        {"36", QByteArray(1, '\x24'), notValid, false},
        {"254", QByteArray(1, '\xfe'), notValid, false},
        {"signature case", wrongCase.Data(), notValid, false},
        {"4.2", header(4.2), newer, false},
        {"NaN", header(std::nan("")), notValid, false},
        {"infinite", header(std::numeric_limits<double>::infinity()), notValid, false},
        {"huge", header(1e300), notValid, false},
        {"short signature", QByteArray("\xffTrevalonware", 13), "", true},
        {"not JSON", File41({}, 1, Start, QStringLiteral("{target_ip")), "Corrupt save file header", true},
        {"JSON array", File41({}, 1, Start, QStringLiteral("[1,2]")), "Corrupt save file header", true},
        {"negative routes", File41(TBytes().I32(-1).Data(), 1), "Corrupt save file: negative route count (-1)", true},
        {"negative hops", File41(TBytes().I32(2).I32(-5).Data(), 1),
         "Corrupt save file: route 1 has a negative hop count (-5)", true},
        {"negative samples", File41(TBytes().I32(0).Data(), -3), "Corrupt save file: negative sample count (-3)", true},
        {"infinite start", File41(TBytes().I32(0).Data(), 3, std::numeric_limits<double>::infinity()),
         "Corrupt save file: the time of the first sample is not a number", true},
    };
    for (const Case &c : cases) {
        const auto [message, corrupt] = Raised([&] { Probe(c.bytes); });
        EXPECT_EQ(corrupt, c.corrupt) << c.name << ": " << message;
        if (!c.message.empty())
            EXPECT_EQ(message, c.message) << c.name;
        else
            EXPECT_FALSE(message.empty()) << c.name;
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

TEST(SaveFileProbeTest, SortsByStartThenCountAndRefusesTheFirstPairOfDifferentTargets)
{
    std::mt19937 random(7);
    TSaveFileList files;
    for (int i = 0; i < 60; ++i) {
        auto f = std::make_unique<TSaveFile>();
        f->FileName = QStringLiteral("f%1").arg(i);
        f->StartTime = 45000 + random() % 5;
        f->SampleCount = static_cast<qint32>(random() % 4);
        f->TargetIPAddress = Target;
        files.push_back(std::move(f));
    }
    SortSaveFiles(files);
    for (size_t i = 1; i < files.size(); ++i) {
        const TSaveFile &a = *files[i - 1];
        const TSaveFile &b = *files[i];
        EXPECT_TRUE(a.StartTime < b.StartTime || (a.StartTime == b.StartTime && a.SampleCount <= b.SampleCount)) << i;
    }

    const auto file = [](const char *name, double start, const QString &target) {
        auto f = std::make_unique<TSaveFile>();
        f->FileName = QString::fromLatin1(name);
        f->StartTime = start;
        f->TargetIPAddress = target;
        return f;
    };
    TSaveFileList mixed;
    mixed.push_back(file("a", 1, Target));
    mixed.push_back(file("b", 2, Target));
    mixed.push_back(file("c", 3, QStringLiteral("192.0.2.99")));
    EXPECT_EQ(Raised([&] { SortSaveFiles(mixed); }).first, "File c is a different target than b");

    TSaveFileList single;
    single.push_back(file("only", 1, QStringLiteral("any")));
    EXPECT_NO_THROW(SortSaveFiles(single));
    EXPECT_EQ(CompareSaveFiles(*file("x", 1, Target), *file("y", 1, Target)), 0);
}

TEST_F(TSummaryFixture, ProbePhaseLogsEachFileInPlaceAndSorts)
{
    const QString late = Write(QStringLiteral("late.tv2"), {Every(Start + 1, 10, 3), {1, 2, 3}});
    const QString early = Write(QStringLiteral("early.tv2"), {Every(Start, 10, 3), {1, 2, 3}});
    const QString other = Write(QStringLiteral("early-longer.tv2"), {Every(Start, 10, 4), {1, 2, 3, 4}});
    TSaveFileList files;
    std::vector<int> seen;
    ProbeSaveFiles({late, other, early}, files, &Log, [&seen](int i, int n, const QString &) { seen.push_back(i * 10 + n); });
    EXPECT_EQ(Str(Log.Lines()), (std::vector<std::string>{"Loading collected data times / count.", "Loading 3 of 3", "Sorting..."}));
    EXPECT_EQ(seen, (std::vector<int>{13, 23, 33}));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(Str(files[0]->FileName), Str(early));
    EXPECT_EQ(Str(files[1]->FileName), Str(other));
    EXPECT_EQ(Str(files[2]->FileName), Str(late));

    // A file that fails: the ones before stay, unsorted; the log shows where.
    QFile bad(QDir(Dir.path()).filePath(QStringLiteral("bad.tv2")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a save file");
    bad.close();
    EXPECT_EQ(Raised([&] { ProbeSaveFiles({late, early, bad.fileName(), other}, files, &Log); }).first,
              "That is not a valid Trevalon file");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(Str(files[0]->FileName), Str(late));
    EXPECT_EQ(Str(Log.Lines().last()), "Loading 3 of 4");
    EXPECT_THROW(ReadSaveFileInfo(QDir(Dir.path()).filePath(QStringLiteral("missing.tv2"))), EFOpenError);
}
