/*
 * Tests the save-file reader through TDataCollector's LoadFromStream and LoadFromFile. Files are
 * built byte by byte with TBytes: File41 writes the version 4.1 header and compression flag,
 * Body41 begins a body with its JSON header string and a reserved field, and HostRecord appends a
 * host record; the integer chains after Body41 write counts, route entries and times in reading
 * order. A table of malformed files drives two parameterized tests, one checking each error's
 * message and kind and that the collector ends empty, the other that salvage keeps only what the
 * data supports. Further tests cover version rounding, header fields, old formats, comments,
 * nesting limits, salvage, load events and a round trip of every written version.
 */
#include "ByteBuilder.h"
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
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// A version 4.1 file whose body (everything after the compression flag) is
// `body`, stored or compressed.
QByteArray File41(const QByteArray &body, bool compress)
{
    // The flag byte is 1 exactly when the body is deflated, so flag and body always agree.
    TBytes bytes;
    bytes.Header(4.1).U8(compress ? 1 : 0);
    return bytes.Data() + (compress ? Deflated(body) : body);
}

// A version 4.1 body up to the host count: header object and reserved field.
TBytes Body41(const std::string &header = R"({"target_ip":"192.0.2.1","target_name":"t.example"})")
{
    // The header object goes in as a length-prefixed string, followed by a 32-bit zero.
    TBytes body;
    body.Str(QString::fromStdString(header)).U32(0);
    return body;
}

// Host record of version 4.1 with `count` samples of 20 ms.
TBytes &HostRecord(TBytes &bytes, const QString &ip, const QString &name, qint32 count, qint32 offset = 0)
{
    // Address, name and a fixed third string, then sample count and start offset, then count
    // 16-bit values of 20: a record of 100 samples carries 200 bytes of samples.
    bytes.Str(ip).Str(name).Str(QStringLiteral("HST-1")).I32(count).I32(offset);
    for (qint32 i = 0; i < count; ++i)
        bytes.I16(20);
    return bytes;
}

// Loads `file` from memory into a new collector; a load error reaches the caller.
std::unique_ptr<TDataCollector> Loaded(const QByteArray &file, TLoadOptions options = {})
{
    auto collector = std::make_unique<TDataCollector>();
    TMemoryStream stream(file);
    collector->LoadFromStream(stream, options);
    return collector;
}

// Same generated data set as the prefetch tests use, with non-ASCII names only from
// SaveFileVersion::UniqueID onward.
QByteArray SavedSample(quint32 seed, qint64 version, bool compress = true)
{
    TDataCollector collector;
    SampleDataSets::Build(collector, seed, version >= SaveFileVersion::UniqueID);
    TMemoryStream stream;
    collector.SaveToStream(stream, 0, -1, version, compress);
    return stream.Data();
}

// True for the state of a new collector: no samples, one empty route, no hosts, no comments and no
// target strings.
bool IsEmptyDataSet(TCustomDataCollector &collector)
{
    return collector.SampleCount() == 0 && collector.Routes()->Count() == 1 && collector.Routes()->First()->Count() == 0
           && collector.Routes()->AllHosts()->Count() == 0 && collector.InlineComments()->Count() == 0
           && collector.TargetIPAddress().isEmpty() && collector.TargetDNSName().isEmpty();
}

// One malformed file with the error it must raise; File builds the bytes anew on each call.
struct TFailureCase
{
    // Also names the parameterized test instance.
    const char *Name;
    std::function<QByteArray()> File;
    // Compared as a prefix for ECorruptSaveFileError and exactly for any other exception.
    QString Message;
    // The kind of the error (Other: one of ours in general).
    TSaveFileErrorKind Kind;
};

// Message shared by every case that is not recognised as a save file at all.
const QString NotValid = QStringLiteral("That is not a valid Trevalon file");
using Kind = TSaveFileErrorKind;

std::vector<TFailureCase> FailureCases()
{
    // Each billions count fits a positive qint32 but far exceeds the bytes that follow, so the
    // read runs off the end; SampleCountBillions thus expects (2000000000 + 1) * 8 = 16000000008
    // bytes of times.
    const qint32 billions = 2000000000;
    // After Body41 a body holds the host count, the route count, then for each route its hop
    // count, two more route fields and one host index per hop, then the sample count and one more
    // time than samples (TimesShort: 3 samples need 4 times, 32 bytes, and 16 are given), then
    // host records and comments.
    std::vector<TFailureCase> cases = {
        {"EmptyFile", [] { return QByteArray(); }, QStringLiteral("Error reading. Expected 1 bytes, got: 0"),
         Kind::Truncated},
        {"FirstByteZero", [] { return QByteArray(40, '\0'); }, NotValid, Kind::NotASaveFile},
        {"OldestFormat", [] { return TBytes().U8(3).Raw(QByteArray(60, 'x')).Data(); }, NotValid, Kind::NotASaveFile},
        {"FirstByte36", [] { return TBytes().U8(36).Raw(QByteArray(60, 'x')).Data(); }, NotValid, Kind::NotASaveFile},
        {"MarkerOnly", [] { return TBytes().U8(255).Data(); },
         QStringLiteral("Error reading. Expected 25 bytes, got: 0"), Kind::Truncated},
        {"OtherSignature",
         [] { return TBytes().U8(255).Raw(QByteArray("Trevalonware Sample Fil3", 24)).U8(0).F64(4.1).Data(); },
         NotValid, Kind::NotASaveFile},
        {"NewerVersion", [] { return TBytes().Header(4.2).Data(); },
         QStringLiteral("That file was created with a newer version of Trevalon.  It can't be read with this version."),
         Kind::Newer},
        {"VersionNaN", [] { return TBytes().Header(std::numeric_limits<double>::quiet_NaN()).Data(); }, NotValid,
         Kind::NotASaveFile},
        {"VersionInfinite", [] { return TBytes().Header(std::numeric_limits<double>::infinity()).Data(); }, NotValid,
         Kind::NotASaveFile},
        {"VersionHuge", [] { return TBytes().Header(1e300).Data(); }, NotValid, Kind::NotASaveFile},
        {"VersionNegativeHuge", [] { return TBytes().Header(-1e300).Data(); }, NotValid, Kind::NotASaveFile},
        {"Version1001", [] { return TBytes().Header(1.001).I32(0).I32(0).I32(0).Data(); }, NotValid,
         Kind::NotASaveFile},
        {"TruncatedTargetName", [] { return TBytes().Header(2.0, "10.0.0.1", "").Data().chopped(4); },
         QStringLiteral("Corrupt Trevalon File - truncated file."), Kind::Truncated},
        {"TargetStringTooLong", [] { return TBytes().Header(2.0).Data().chopped(4 + 14) + TBytes().U32(65536).Data(); },
         QStringLiteral("Corrupt Trevalon File - string too long (65536 is > max 65535 bytes."), Kind::Corrupt},
        {"HeaderNotJSON", [] { return File41(Body41("{not json").Data(), false); },
         QStringLiteral("Corrupt save file header"), Kind::Corrupt},
        {"HeaderNotObject", [] { return File41(Body41("[1,2]").Data(), true); },
         QStringLiteral("Corrupt save file header"), Kind::Corrupt},
        {"HostsWithoutRoutes", [] { return File41(Body41().I32(2).I32(0).Data(), false); },
         QStringLiteral("This file is corrupt due to a logic error. It has no useful data."), Kind::Corrupt},
        {"TimesShort",
         [] { return File41(Body41().I32(0).I32(1).I32(0).I32(0).I32(0).I32(3).F64(1).F64(2).Data(), false); },
         QStringLiteral("Corrupt Save File, not enough time values stored.  Only 16 read; expected 32"),
         Kind::Truncated},
        {"OldVersionWithoutSamples",
         [] { return TBytes().Header(2.0).I32(0).I32(1).U8(0).I32(0).I32(0).I32(0).Data(); },
         QStringLiteral("Can't get a time for a sample that's not been done yet! (0/0)"), Kind::Other},
        {"OldVersionTimesShort",
         [] { return TBytes().Header(2.0).I32(0).I32(1).U8(0).I32(0).I32(0).I32(3).F64(1).Data(); },
         QStringLiteral("Error reading. Expected 24 bytes, got: 8"), Kind::Truncated},
        {"HostSamplesShort",
         [] {
             // One host, one route with hop 0, 100 samples and 101 times; the host record then
             // promises 100 samples and carries 100 bytes, half the 200 the message expects.
             TBytes body = Body41().I32(1).I32(1).I32(1).I32(0).I32(0).I32(0).I32(100).F64(1);
             for (int i = 0; i < 100; ++i)
                 body.F64(2 + i);
             // The 100 bytes stand in for samples.
             body.Str("10.0.0.1").Str("gw").Str("HST-1").I32(100).I32(0).Raw(QByteArray(100, '\x01'));
             return File41(body.Data(), true);
         },
         QStringLiteral(
             "Error loading host 1\rError reading data for gw (10.0.0.1): Data not all there (expected 200 bytes)."),
         Kind::Truncated},
        {"HostNameTooLong",
         [] {
             // The host record stops after its address with a name length of 70000, above the
             // 65535 limit.
             return File41(Body41().I32(1).I32(1).I32(0).I32(0).I32(0).I32(0).F64(1).Str("10.0.0.1").U32(70000).Data(),
                           false);
         },
         QStringLiteral("Error loading host 1\rCorrupt Trevalon File - string too long (70000 is > max 65535 bytes."),
         Kind::Corrupt},
        {"CompressedDataDamaged",
         [] {
             // A minimal compressed file with one empty route and no samples; only compressed
             // bytes are altered, so the header still reads.
             QByteArray file = File41(Body41().I32(0).I32(1).I32(0).I32(0).I32(0).I32(0).F64(1).I32(0).Data(), true);
             file[file.size() - 2] = static_cast<char>(file[file.size() - 2] ^ 0x5A); // checksum
             return file;
         },
         QStringLiteral("Corrupt Trevalon File - compressed data damaged"), Kind::Corrupt},
        // Counts that the data cannot back: each ends at the end of the data.
        {"HostCountBillions",
         [] { return File41(Body41().I32(billions).I32(1).I32(0).I32(0).I32(0).I32(0).F64(1).Data(), false); },
         QStringLiteral("Error loading host 1\rCorrupt Trevalon File - truncated file."), Kind::Truncated},
        {"HopIndexBillions",
         [] { return File41(Body41().I32(0).I32(1).I32(1).I32(0).I32(0).I32(billions).I32(0).F64(1).Data(), false); },
         QStringLiteral("Error loading host 1\rCorrupt Trevalon File - truncated file."), Kind::Truncated},
        {"RouteCountBillions", [] { return File41(Body41().I32(0).I32(billions).I32(0).I32(0).I32(0).Data(), false); },
         QStringLiteral("Error reading. Expected 4 bytes, got: 0"), Kind::Truncated},
        {"HopCountBillions",
         [] { return File41(Body41().I32(0).I32(1).I32(billions).I32(0).I32(0).I32(1).Data(), false); },
         QStringLiteral("Error reading. Expected 4 bytes, got: 0"), Kind::Truncated},
        {"SampleCountBillions",
         [] { return File41(Body41().I32(0).I32(1).I32(0).I32(0).I32(0).I32(billions).F64(1).Data(), false); },
         QStringLiteral("Corrupt Save File, not enough time values stored.  Only 8 read; expected 16000000008"),
         Kind::Truncated},
        {"SampleCountBeyondStore",
         [] { return File41(Body41().I32(0).I32(1).I32(0).I32(0).I32(0).I32(0x7FFFFFFF).Data(), false); },
         QStringLiteral("Corrupt Trevalon File - too many samples (2147483647)."), Kind::Corrupt},
        {"NegativeHostCount", [] { return File41(Body41().I32(-1).I32(1).Data(), false); },
         QStringLiteral("Corrupt Trevalon File - negative host count (-1)."), Kind::Corrupt},
        {"NegativeRouteCount", [] { return File41(Body41().I32(0).I32(-5).Data(), false); },
         QStringLiteral("Corrupt Trevalon File - negative route count (-5)."), Kind::Corrupt},
        {"NegativeHopCount", [] { return File41(Body41().I32(0).I32(1).I32(-3).I32(0).I32(0).Data(), false); },
         QStringLiteral("Corrupt Trevalon File - route 1 has a negative hop count (-3)."), Kind::Corrupt},
        {"NegativeSampleCount",
         [] { return File41(Body41().I32(0).I32(1).I32(0).I32(0).I32(0).I32(-7).Data(), false); },
         QStringLiteral("Corrupt Trevalon File - negative sample count (-7)."), Kind::Corrupt},
        {"NegativeHostSampleCount",
         [] {
             // Host and time sections are whole; the host record then gives a sample count of -9.
             return File41(Body41()
                               .I32(1)
                               .I32(1)
                               .I32(0)
                               .I32(0)
                               .I32(0)
                               .I32(0)
                               .F64(1)
                               .Str("10.0.0.1")
                               .Str("gw")
                               .Str("HST-1")
                               .I32(-9)
                               .I32(0)
                               .Data(),
                           false);
         },
         QStringLiteral("Error loading host 1\rError reading data for gw (10.0.0.1): Negative sample count (-9)."),
         Kind::Corrupt},
    };
    // Returned by value; INSTANTIATE_TEST_SUITE_P copies each case into a test parameter.
    return cases;
}

class SaveFileFailure : public ::testing::TestWithParam<TFailureCase>
{
};

// Every failure leaves the collector empty (even one that held a data set
// before) and reaches the caller with its message.
TEST_P(SaveFileFailure, RaisesItsMessageAndEmptiesTheCollector)
{
    const TFailureCase &failure = GetParam();
    TDataCollector collector;
    {
        // A real data set is loaded first, so the empty state after the failure shows the load
        // cleared it rather than never filling it.
        TMemoryStream previous(SavedSample(3, SaveFileVersion::Current));
        collector.LoadFromStream(previous);
        ASSERT_GT(collector.SampleCount(), 0);
    }
    TMemoryStream stream(failure.File());
    try {
        collector.LoadFromStream(stream);
        FAIL() << "no error";
    } catch (const ECorruptSaveFileError &error) {
        // SaveFileErrorKind must map the thrown class to the table's kind; the class name is
        // printed when it does not.
        EXPECT_EQ(SaveFileErrorKind(error), failure.Kind) << error.ClassName().toStdString();
        EXPECT_TRUE(error.Message().startsWith(failure.Message)) << error.Message().toStdString();
    } catch (const Exception &error) {
        EXPECT_EQ(SaveFileErrorKind(error), failure.Kind) << error.ClassName().toStdString();
        EXPECT_EQ(error.Message(), failure.Message);
    }
    EXPECT_TRUE(IsEmptyDataSet(collector));
    // A failed load also resets the loaded version to 0.
    EXPECT_EQ(collector.LoadedVersion(), 0);
}

// Salvaging the same files never keeps more than the data could fill, and
// tells what it dropped.
TEST_P(SaveFileFailure, SalvageKeepsWhatTheDataHolds)
{
    const TFailureCase &failure = GetParam();
    for (const bool compress : {false, true}) {
        QByteArray file = failure.File();
        // Byte 34 is the compression flag (marker, 24 signature bytes, a zero byte and the 8-byte
        // version before it); a stored body longer than that is rerun compressed with the flag
        // set, except for the header cases.
        if (compress && file.size() > 35 && file[34] == 0 && !std::string(failure.Name).starts_with("Header"))
            file = file.left(34) + QByteArray(1, '\1') + Deflated(file.mid(35)); // same body, inflated
        TDataCollector collector;
        TMemoryStream stream(file);
        try {
            // TLoadOptions{true} asks for salvage: the load must not raise and reports its error
            // through SalvagedError instead.
            collector.LoadFromStream(stream, TLoadOptions{true});
        } catch (const Exception &) {
            ADD_FAILURE() << "salvage raised";
        }
        EXPECT_TRUE(collector.SalvagedError().startsWith(failure.Message)) << collector.SalvagedError().toStdString();
        // Whatever the counts claimed, the time store, host set and route list stay within these
        // small bounds, and no route change is left pending.
        EXPECT_LE(collector.TimeStoreLength(), 2048);
        EXPECT_LE(collector.Routes()->AllHosts()->Count(), 2);
        EXPECT_LE(collector.Routes()->Count(), 2);
        EXPECT_EQ(collector.RouteChanging(), TRouteChangingSet());
    }
}

// Each instance is named after its case, so a failure reads as
// Table/SaveFileFailure.<test>/<Name>.
INSTANTIATE_TEST_SUITE_P(Table, SaveFileFailure, ::testing::ValuesIn(FailureCases()),
                         [](const ::testing::TestParamInfo<TFailureCase> &param) {
                             return std::string(param.param.Name);
                         });

TEST(SaveFileReader, LoadFromFilePrefixesEveryErrorAndKeepsItsClass)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TDataCollector collector;

    const QString missing = dir.filePath(QStringLiteral("missing.tv2"));
    try {
        // A missing file raises EFOpenError whose message opens with the quoted path, a blank line
        // and the open failure.
        collector.LoadFromFile(missing);
        FAIL() << "no error";
    } catch (const EFOpenError &error) {
        EXPECT_TRUE(error.Message().startsWith(
            QStringLiteral("Error Loading file: \"%1\".\r\n\r\nCannot open file").arg(missing)))
            << error.Message().toStdString();
    }

    const QString corrupt = dir.filePath(QStringLiteral("corrupt.tv2"));
    {
        TFileStream file(corrupt, TFileStream::fmCreate);
        // A lone marker byte fails as MarkerOnly does, expecting the 25 bytes that follow the
        // marker; LoadFromFile keeps ECorruptSaveFileError and adds the same path prefix.
        const QByteArray bytes = TBytes().U8(255).Data();
        file.Write(bytes.constData(), bytes.size());
    }
    try {
        collector.LoadFromFile(corrupt);
        FAIL() << "no error";
    } catch (const ECorruptSaveFileError &error) {
        EXPECT_EQ(
            error.Message(),
            QStringLiteral("Error Loading file: \"%1\".\r\n\r\nError reading. Expected 25 bytes, got: 0").arg(corrupt));
    }
}

TEST(SaveFileReader, VersionIsRoundedToFourFractionalDigits)
{
    // 4.0999999999999996 is the float64 nearest below 4.1.
    const QByteArray body = Body41().I32(0).I32(0).I32(0).F64(45000.5).I32(0).Data();
    // Written by hand instead of with Header(4.1) so that the version field holds exactly
    // 4.0999999999999996.
    TBytes file;
    file.U8(255).Raw(QByteArray("Trevalonware Sample File", 24)).U8(0).F64(4.0999999999999996).U8(0).Raw(body);
    const auto collector = Loaded(file.Data());
    // LoadedVersion is the version times 10000, rounded: 4.0999999999999996 gives 41000, the value
    // 4.1 would give.
    EXPECT_EQ(collector->LoadedVersion(), 41000);
    // With no samples the one time stored is the base time, read back as the time of sample -1.
    EXPECT_EQ(collector->GetTimeData(-1), 45000.5);
}

TEST(SaveFileReader, HeaderObjectFields)
{
    TDataCollector collector;
    collector.SetTimeZoneOffset(123);
    // Loads into the same collector each time, so a field a header omits or gives in an unusable
    // form shows what a load keeps.
    const auto load = [&](const std::string &header) {
        // No hosts, routes or samples, one base time and no comments, compressed.
        TMemoryStream stream(File41(Body41(header).I32(0).I32(0).I32(0).F64(1).I32(0).Data(), true));
        collector.LoadFromStream(stream);
    };

    // target_name is a number and extra is an unknown key; neither stops the load.
    load(R"({"time_offset":"soon","time_zone":"CEST","target_ip":"192.0.2.9","target_name":7,"extra":[1]})");
    EXPECT_EQ(collector.TimeZoneOffset(), 123); // not an integer: kept
    EXPECT_EQ(collector.TimeZoneName(), QStringLiteral("CEST"));
    EXPECT_EQ(collector.TargetIPAddress(), QStringLiteral("192.0.2.9"));
    EXPECT_EQ(collector.TargetDNSName(), QStringLiteral("7")); // the written form of a number
    // Loading a target name marks it as resolved.
    EXPECT_TRUE(collector.IsNameResolved());

    load(
        R"({"time_offset":-300,"original_target":"http://t.example/x","target_ip":"192.0.2.9","target_name":"t.example"})");
    EXPECT_EQ(collector.TimeZoneOffset(), -300);
    // The specified name always ends as the target address.
    EXPECT_EQ(collector.SpecifiedTargetName(), QStringLiteral("t.example"));

    // A string holding an integer counts as one, unlike "soon"; 70000 keeps its low 16 bits, 70000
    // - 65536 = 4464.
    load(R"({"time_offset":"70000"})");
    EXPECT_EQ(collector.TimeZoneOffset(), qint16(70000 - 65536)); // low 16 bits
}

// The header's values are read as the parsed object gives them: a string's
// content, the compact JSON form of anything else (arrays and objects with
// their repeated keys merged), the last of a repeated key.
TEST(SaveFileReader, HeaderValuesReadAsTheParsedObjectGivesThem)
{
    // Numbers, literals, escapes, nested values and repeated keys at several depths; only the
    // top-level keys are compared.
    const std::vector<std::string> headers = {
        R"({"target_ip":1.50,"target_name":-7,"time_zone":18446744073709551615,"original_target":true})",
        R"({"target_ip":null,"target_name":1e300,"time_zone":"a\u00e9\ud83d\ude00","original_target":false})",
        R"({"target_ip":{"b":[1,{"c":null,"c":2.0}],"a":{},"b":[]},"target_name":[[],[[{}]],"x"]})",
        R"({"target_ip":"first","skip":{"target_ip":"inner"},"target_ip":["last"],"time_zone":[0.1,-0.0]})",
        R"({"target_name":"x","target_name":{"k":"v"},"deep":[{"target_name":1}]})",
    };
    for (const std::string &header : headers) {
        SCOPED_TRACE(header);
        TMemoryStream stream(File41(Body41(header).I32(0).I32(0).I32(0).F64(1).I32(0).Data(), false));
        TDataCollector collector;
        collector.LoadFromStream(stream);
        const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(header);
        // What the reader must give for a key: the string itself, or dump() of any other value in
        // its compact form.
        const auto text = [&parsed](const char *key) {
            const nlohmann::ordered_json &value = parsed.at(key);
            return QString::fromStdString(value.is_string() ? value.get<std::string>() : value.dump());
        };
        if (parsed.contains("target_ip")) {
            EXPECT_EQ(collector.TargetIPAddress(), text("target_ip"));
        }
        if (parsed.contains("target_name")) {
            EXPECT_EQ(collector.TargetDNSName(), text("target_name"));
        }
        if (parsed.contains("time_zone")) {
            EXPECT_EQ(collector.TimeZoneName(), text("time_zone"));
        }
    }
}

TEST(SaveFileReader, OldTimeZoneFieldsAndBaseTimes)
{
    // A version 2.0 file with no hosts, one empty route and the given sample times; old versions
    // store exactly one time per sample.
    const auto oldFile = [](double version, const std::vector<double> &times) {
        TBytes bytes;
        bytes.Header(version).I32(0).I32(1).U8(0).I32(0).I32(0).I32(static_cast<qint32>(times.size()));
        for (double t : times)
            bytes.F64(t);
        return bytes.Data();
    };
    auto three = Loaded(oldFile(2.0, {100.0, 100.25, 100.5}));
    // Times 100, 100.25 and 100.5 are 0.25 apart, so sample -1 lands at 100 - 0.25 = 99.75.
    EXPECT_EQ(three->GetTimeData(-1), 99.75); // one interval before sample 0
    EXPECT_EQ(three->GetTimeData(2), 100.5);
    auto one = Loaded(oldFile(2.0, {100.0}));
    // With a single time there is no interval, and sample -1 is set 10 seconds earlier, 10/86400
    // of a day.
    EXPECT_DOUBLE_EQ(one->GetTimeData(-1), 100.0 - 10.0 / 86400.0);

    // 4.01 stores the offset; before, the reading machine's offset applies.
    TBytes v401;
    // Flag, the offset -240 as a 16-bit value, a reserved zero, then an empty data set with base
    // time 5.
    v401.Header(4.01).U8(0).I16(-240).U32(0).I32(0).I32(0).I32(0).F64(5).I32(0);
    EXPECT_EQ(Loaded(v401.Data())->TimeZoneOffset(), -240);
    // The reading machine's UTC offset in whole minutes, as the collector is expected to store it.
    const qint16 local = static_cast<qint16>(std::nearbyint(QDateTime::currentDateTime().offsetFromUtc() / 60.0));
    TDataCollector collector;
    // The collector starts 17 minutes off the local offset, so a load that kept the old value
    // would fail the check.
    collector.SetTimeZoneOffset(local + 17);
    collector.SetTimeZoneName(QStringLiteral("XYZ"));
    TMemoryStream v40(TBytes().Header(4.0).U8(0).I32(0).I32(0).I32(0).F64(5).I32(0).Data());
    collector.LoadFromStream(v40);
    EXPECT_EQ(collector.TimeZoneOffset(), local);
    EXPECT_EQ(collector.TimeZoneName(), QStringLiteral("XYZ")); // only 4.1 files set it
}

TEST(SaveFileReader, RoutesHopsAndOldHostRecords)
{
    // No routes and no hosts: one empty route to the target.
    auto empty = Loaded(File41(Body41().I32(0).I32(0).I32(0).F64(1).I32(0).Data(), false));
    ASSERT_EQ(empty->Routes()->Count(), 1);
    EXPECT_EQ(empty->Routes()->First()->Count(), 0);
    EXPECT_EQ(empty->Routes()->First()->DestinationAddress(), QStringLiteral("192.0.2.1"));

    // Version 2.0: byte hop count, no start offset, leading SAMPLE_ABSENT
    // values become the start offset; hop -1 is an empty entry and hop 5 with
    // three hosts makes the host set six long.
    TBytes file;
    // Three hosts and two routes.
    file.Header(2.0).I32(3).I32(2);
    // First route: byte hop count 2, starting sample 0, ending sample 1, hops 0 and -1.
    file.U8(2).I32(0).I32(1).I32(0).I32(-1);
    // Second route: one hop, starting sample 1, host index 5.
    file.U8(1).I32(1).I32(0).I32(5);
    // Three times, one per sample, as version 2.0 stores them.
    file.I32(3).F64(10).F64(10.5).F64(11);
    // Version 2.0 host records have no third string and no start offset.
    file.Str("10.0.0.1").Str("gw").I32(3).I16(SAMPLE_ABSENT).I16(SAMPLE_ABSENT).I16(12);
    for (int i = 1; i < 6; ++i)
        file.Str(QStringLiteral("10.0.0.%1").arg(i + 1)).Str("").I32(1).I16(SAMPLE_LOST);
    file.I32(1).Str("note").I32(2).I32(5); // no comment section before 2.2: not read
    auto collector = Loaded(file.Data());

    const THostList *all = collector->Routes()->AllHosts();
    ASSERT_EQ(all->Count(), 6);
    const TCustomHostInfo *gw = all->Entry(0);
    // The two leading SAMPLE_ABSENT values become the start offset 2, leaving one stored sample,
    // 12, at sample 2.
    EXPECT_EQ(gw->StartSampleOffset(), 2);
    EXPECT_EQ(gw->StoredSampleCount(), 1);
    EXPECT_EQ(gw->Items(2), 12);
    EXPECT_EQ(gw->Items(1), SAMPLE_ABSENT);
    EXPECT_FALSE(gw->Unreachable());
    // A host whose only sample is SAMPLE_LOST counts as unreachable.
    EXPECT_TRUE(all->Entry(1)->Unreachable());

    ASSERT_EQ(collector->Routes()->Count(), 2);
    const THostList *first = collector->Routes()->Get(0);
    ASSERT_EQ(first->Count(), 2);
    EXPECT_EQ(first->Entry(0), gw);
    // Hop -1 leaves a null entry that Get shows as a placeholder.
    EXPECT_EQ(first->Entry(1), nullptr);
    EXPECT_TRUE(first->Get(1)->IsPlaceholder());
    EXPECT_EQ(first->EndingSample(), 1);
    const THostList *second = collector->Routes()->Get(1);
    EXPECT_EQ(second->StartingSample(), 1);
    // Hop 5 takes the sixth host record, the last in the set.
    EXPECT_EQ(second->Entry(0), all->Entry(5));
    EXPECT_FALSE(second->NotifyOnHostFree());
    EXPECT_EQ(second->DestinationAddress(), QStringLiteral("192.0.2.1"));

    EXPECT_EQ(collector->InlineComments()->Count(), 0);
    // A loaded data set leaves the collector paused.
    EXPECT_EQ(collector->TraceState(), tsPaused);
}

TEST(SaveFileReader, CommentRules)
{
    // One host, one route with hop 0, three samples and four times; each comment that follows is
    // its text, a sample and a host index, as the expectations read them.
    const auto withComments = [](const TBytes &comments) {
        TBytes body = Body41().I32(1).I32(1).I32(1).I32(0).I32(0).I32(0).I32(3).F64(1).F64(2).F64(3).F64(4);
        HostRecord(body, "10.0.0.1", "gw", 3);
        return File41(body.Data() + comments.Data(), true);
    };
    // A host index outside the host set gives a comment without host; a
    // sample beyond the data moves to the last sample.
    auto collector = Loaded(withComments(TBytes().I32(2).Str("a").I32(1).I32(99).Str("b").I32(50).I32(0)));
    ASSERT_EQ(collector->InlineComments()->Count(), 2);
    EXPECT_EQ(collector->InlineComments()->Items(0)->Host(), nullptr);
    EXPECT_EQ(collector->InlineComments()->Items(1)->Sample(), 2);
    EXPECT_EQ(collector->InlineComments()->Items(1)->Host(), collector->Routes()->AllHosts()->Entry(0));

    // A damaged comment section keeps the comments before the damage.
    collector = Loaded(withComments(TBytes().I32(3).Str("kept").I32(0).I32(-1).U32(70000)));
    ASSERT_EQ(collector->InlineComments()->Count(), 1);
    EXPECT_EQ(collector->InlineComments()->Items(0)->Comment(), QStringLiteral("kept"));
    // Without salvage the truncated comment section is no load error, so SalvagedError stays
    // empty.
    EXPECT_TRUE(collector->SalvagedError().isEmpty());
}

// A compressed body damaged inside its comments keeps the comments before
// the damage and the rest of the load, and says why the comments ended.
TEST(SaveFileReader, DamagedCompressedCommentsKeepTheLoadAndSaySo)
{
    // Same host, route and times as in the comment rules, followed by 3000 comments spread over
    // the three samples.
    TBytes body = Body41().I32(1).I32(1).I32(1).I32(0).I32(0).I32(0).I32(3).F64(1).F64(2).F64(3).F64(4);
    HostRecord(body, "10.0.0.1", "gw", 3);
    body.I32(3000);
    for (int i = 0; i < 3000; ++i)
        body.Str(QStringLiteral("comment %1 about sample %2").arg(i * 7919 % 3001).arg(i)).I32(i % 3).I32(0);
    QByteArray file = File41(body.Data(), true);
    auto whole = Loaded(file);
    ASSERT_EQ(whole->InlineComments()->Count(), 3000);
    EXPECT_TRUE(whole->CommentsError().isEmpty());

    // Damage near the end of the compressed stream lies inside the comments, so every section
    // before them still inflates.
    file[file.size() - 200] = static_cast<char>(file[file.size() - 200] ^ 0x55);
    auto damaged = Loaded(file);
    EXPECT_LT(damaged->InlineComments()->Count(), 3000);
    // Between 100 and 3000 comments survive, and the hosts and the three samples are unharmed.
    EXPECT_GT(damaged->InlineComments()->Count(), 100);
    EXPECT_FALSE(damaged->CommentsError().isEmpty());
    EXPECT_EQ(damaged->Routes()->AllHosts()->Count(), 1);
    EXPECT_EQ(damaged->SampleCount(), 3);

    // The next load forgets it.
    TMemoryStream again(File41(body.Data(), true));
    damaged->LoadFromStream(again);
    EXPECT_TRUE(damaged->CommentsError().isEmpty());
}

// Headers nested deeper than a small bound are refused before they are
// parsed, as any other corrupt header; brackets inside strings do not count.
TEST(SaveFileReader, DeeplyNestedHeadersAreCorrupt)
{
    const auto withHeader = [](const std::string &header) {
        TBytes body = Body41(header).I32(0).I32(0).I32(0).F64(1).I32(0);
        return File41(body.Data(), false);
    };
    // A header with `depth` empty nested arrays under the key deep.
    const auto nested = [](int depth) {
        return R"({"target_ip":"192.0.2.1","deep":)" + std::string(static_cast<size_t>(depth), '[')
               + std::string(static_cast<size_t>(depth), ']') + "}";
    };
    // Twenty levels still load; 5000 brackets inside a string count as text.
    EXPECT_EQ(Loaded(withHeader(nested(20)))->TargetIPAddress(), QStringLiteral("192.0.2.1"));
    EXPECT_EQ(Loaded(withHeader(R"({"target_ip":"192.0.2.1","name":")" + std::string(5000, '[') + R"("})"))
                  ->TargetIPAddress(),
              QStringLiteral("192.0.2.1"));
    // The refusal starts somewhere between 21 and 40 levels of arrays, and 32000 fails the same
    // way.
    for (const int depth : {40, 32000}) {
        try {
            Loaded(withHeader(nested(depth)));
            FAIL() << depth << " levels loaded";
        } catch (const ECorruptSaveFileError &error) {
            EXPECT_TRUE(error.Message().startsWith(QStringLiteral("Corrupt save file header")))
                << error.Message().toStdString();
        }
    }
}

TEST(SaveFileReader, SalvageKeepsRoutesTimesAndHostsReadSoFar)
{
    // Host 2 promises 100 samples and has 50: host 1 is whole, host 2 keeps
    // its 50, host 3 (reached by no record) is an empty host of its route.
    TBytes body = Body41().I32(3).I32(1).I32(3).I32(0).I32(0).I32(0).I32(1).I32(2).I32(100).F64(1);
    for (int i = 0; i < 100; ++i)
        body.F64(2 + i);
    HostRecord(body, "10.0.0.1", "a", 100);
    // The second host promises 100 samples but carries 100 bytes, that is 50 samples.
    body.Str("10.0.0.2").Str("b").Str("HST-2").I32(100).I32(0).Raw(QByteArray(100, '\0'));
    const QByteArray file = File41(body.Data(), true);

    const auto collector = Loaded(file, TLoadOptions{true});
    EXPECT_EQ(
        collector->SalvagedError(),
        QStringLiteral(
            "Error loading host 2\rError reading data for b (10.0.0.2): Data not all there (expected 200 bytes)."));
    EXPECT_EQ(collector->SampleCount(), 100);
    // Sample 99 has the 101st time, 101.
    EXPECT_EQ(collector->GetTimeData(99), 101.0);
    const THostList *route = collector->Routes()->First();
    ASSERT_EQ(route->Count(), 3);
    EXPECT_EQ(route->Get(0)->StoredSampleCount(), 100);
    EXPECT_EQ(route->Get(1)->StoredSampleCount(), 50);
    EXPECT_EQ(route->Get(2)->StoredSampleCount(), 0);
    EXPECT_EQ(collector->Routes()->AllHosts()->Count(), 3);

    // Without salvage the same file fails and leaves nothing.
    EXPECT_THROW(Loaded(file), ECorruptSaveFileError);

    // A route cut inside its entries, before any host record: the entries
    // that arrived (hosts 0 and 7) get empty hosts, once each.
    for (const bool compress : {false, true}) {
        SCOPED_TRACE(compress);
        // One host and one route of three hops, cut after hop indexes 0 and 7.
        const auto cut =
            Loaded(File41(Body41().I32(1).I32(1).I32(3).I32(0).I32(0).I32(0).I32(7).Data(), compress), {true});
        EXPECT_FALSE(cut->SalvagedError().isEmpty());
        const THostList *hops = cut->Routes()->First();
        ASSERT_EQ(hops->Count(), 2);
        EXPECT_NE(hops->Entry(0), nullptr);
        EXPECT_NE(hops->Entry(1), nullptr);
        // Hop 7 lies beyond the one host the file declares, yet gets its own empty host instead of
        // sharing one.
        EXPECT_NE(hops->Entry(0), hops->Entry(1));
        EXPECT_EQ(cut->Routes()->AllHosts()->Count(), 2);
    }
}

TEST(SaveFileReader, LoadRaisesTheEventsOfACompletedLoad)
{
    // Route gw, (empty), 10.0.0.9 that does not reach the target; the target
    // host is in the host set.
    TBytes body = Body41().I32(3).I32(1).I32(3).I32(0).I32(0).I32(0).I32(-1).I32(1).I32(2).F64(1).F64(2).F64(3);
    HostRecord(body, "10.0.0.1", "gw", 2);
    HostRecord(body, "10.0.0.9", "far", 2);
    HostRecord(body, "192.0.2.1", "t", 2);
    // No comments.
    body.I32(0);

    std::vector<std::string> events;
    struct TRecorder : TComponent
    {
        // Sends free notices before it goes, so sources it is registered with can be told.
        ~TRecorder() override { SendFreeNotices(); }
        std::vector<std::string> *Events = nullptr;
        void SampleCount(TObject *) { Events->push_back("count"); }
        void NewHost(TObject *, TCustomHostInfo *h) { Events->push_back("new " + h->IPAddress().toStdString()); }
        void Resolved(TObject *, TCustomHostInfo *) { Events->push_back("resolved"); }
        void Complete(TObject *, bool n) { Events->push_back(n ? "complete new" : "complete"); }
        void LoadedSet(TObject *) { Events->push_back("loaded"); }
    } recorder;
    recorder.Events = &events;
    // Declared after the recorder so it is destroyed first, while the recorder's handlers are
    // still there.
    TDataCollector collector; // after the recorder: it goes first
    collector.OnChangeSampleCount()->Add(&recorder, &TRecorder::SampleCount);
    collector.OnNewHost()->Add(&recorder, &TRecorder::NewHost);
    collector.OnDestinationResolved()->Add(&recorder, &TRecorder::Resolved);
    collector.OnRouteChangeComplete()->Add(&recorder, &TRecorder::Complete);
    collector.OnSampleSetLoaded()->Add(&recorder, &TRecorder::LoadedSet);

    TMemoryStream stream(File41(body.Data(), true));
    collector.LoadFromStream(stream);
    // Only the last eight events are checked; anything raised earlier in the load is not.
    ASSERT_GE(events.size(), 8u);
    const std::vector<std::string> tail(events.end() - 8, events.end());
    // Two sample-count changes, one new-host event per host record in file order, then the
    // destination, the finished route change and the loaded data set.
    EXPECT_EQ(tail, (std::vector<std::string>{"count", "count", "new 10.0.0.1", "new 10.0.0.9", "new 192.0.2.1",
                                              "resolved", "complete new", "loaded"}));
    // The file's two samples are taken as already logged: the last sample logged is 2.
    EXPECT_EQ(collector.LastSampleLoggedToFile(), 2);
    EXPECT_EQ(collector.RouteChanging(), TRouteChangingSet());
}

// A multi-target collector keeps its ping-list hosts through a reset; a load
// still replaces the whole data set, and hop and comment indexes name the
// host records of the file.
TEST(SaveFileReader, LoadIntoAMultiTargetCollectorHoldsOnlyTheFile)
{
    // Two hosts and one route whose hops 1 and 0 put b before a; two samples and three times.
    TBytes body = Body41().I32(2).I32(1).I32(2).I32(0).I32(0).I32(1).I32(0).I32(2).F64(1).F64(2).F64(3);
    HostRecord(body, "10.0.0.1", "a", 2);
    HostRecord(body, "10.0.0.2", "b", 2);
    // One comment on sample 1 naming host index 1, that is b.
    body.I32(1).Str("about b").I32(1).I32(1);
    const QByteArray file = File41(body.Data(), false);

    TDataCollector collector;
    collector.SetMultiPing(true);
    // Three ping-list hosts, each on the host set and the last route with one sample, fill the
    // collector before the load.
    for (const char *ip : {"198.51.100.1", "198.51.100.2", "198.51.100.3"}) {
        TCustomHostInfo *host = collector.CreateHostInfo().release();
        host->SetIPAddress(QString::fromLatin1(ip));
        collector.Routes()->AllHosts()->Add(host);
        collector.Routes()->Last()->Add(host);
        host->AddSample(5);
    }
    collector.SetSampleCount(1);

    TMemoryStream stream(file);
    collector.LoadFromStream(stream);
    const THostList *all = collector.Routes()->AllHosts();
    // Only the file's two hosts remain; the ping-list hosts are gone.
    ASSERT_EQ(all->Count(), 2);
    EXPECT_EQ(all->Entry(0)->IPAddress(), QStringLiteral("10.0.0.1"));
    ASSERT_EQ(collector.Routes()->Count(), 1);
    const THostList *route = collector.Routes()->First();
    ASSERT_EQ(route->Count(), 2);
    EXPECT_EQ(route->Get(0)->IPAddress(), QStringLiteral("10.0.0.2"));
    EXPECT_EQ(route->Get(1)->IPAddress(), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(route->Get(0)->StoredSampleCount(), 2);
    ASSERT_EQ(collector.InlineComments()->Count(), 1);
    // The comment's host index names the file's second record, b, and not a ping-list host.
    EXPECT_EQ(collector.InlineComments()->Items(0)->Host(), all->Entry(1));
}

// Every version the writer makes, compressed or not, reads back.
TEST(SaveFileReader, ReadsEveryVersionCompressedOrNot)
{
    // SaveFileVersionNames lists each version the writer makes; each is saved stored and
    // compressed and loaded back.
    for (const TSaveFileVersionName &name : SaveFileVersionNames()) {
        for (const bool compress : {true, false}) {
            SCOPED_TRACE(std::string(name.Text) + (compress ? " compressed" : " stored"));
            const auto collector = Loaded(SavedSample(11, name.Version, compress));
            EXPECT_EQ(collector->LoadedVersion(), name.Version);
            // The generated set always has 300 samples and three routes, whatever the version.
            EXPECT_EQ(collector->SampleCount(), 300);
            EXPECT_EQ(collector->Routes()->Count(), 3);
        }
    }
}

} // namespace
