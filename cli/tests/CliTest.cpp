// tvexport dump and convert, run as a program on files made by our writer.

#include "CliTestSupport.h"
#include "DataCollector.h"
#include "SampleDataSets.h"
#include "SaveFile.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

using namespace CliTests;

namespace {

// Each test gets a fresh temporary directory, which is removed with everything written into it
// when the fixture is destroyed.
class Cli : public ::testing::Test
{
protected:
    QString Path(const QString &name) const { return dir.filePath(name); }
    // A sample data set saved by our writer in the current version.
    QString Sample(const QString &name, quint32 seed, bool nonAscii, TDataCollector &collector)
    {
        // The caller keeps the filled collector, so expectations can later be described from the
        // very data that was saved.
        SampleDataSets::Build(collector, seed, nonAscii);
        collector.SaveToFile(Path(name), -1);
        return Path(name);
    }

    QTemporaryDir dir;
};

// Convert then dump gives back, in every version, what the version holds:
// routes, a late-joining host, an empty hop, comments and (from 4.0 on)
// texts outside ASCII.
TEST_F(Cli, ConvertAndDumpThroughEveryVersion)
{
    // Two data sets are needed: texts outside ASCII can be held only from UniqueID on, so older
    // versions are converted from the ASCII set instead.
    TDataCollector unicode;
    TDataCollector ascii;
    const QString unicodeFile = Sample(QStringLiteral("unicode.tv2"), 21, true, unicode);
    const QString asciiFile = Sample(QStringLiteral("ascii.tv2"), 22, false, ascii);
    // Passed to Expected so that the expected texts use the zone abbreviation of the reading side.
    const QString readerZone = QDateTime::currentDateTime().timeZoneAbbreviation(); // TZ=UTC here too

    for (const TSaveFileVersionName &name : SaveFileVersionNames()) {
        SCOPED_TRACE(name.Text);
        const QString out = Path(QStringLiteral("out-%1.tv2").arg(QString::fromLatin1(name.Text)));
        // This relies on versions being ordered, so one comparison covers every version from
        // UniqueID upward.
        const bool holdsUnicode = name.Version >= SaveFileVersion::UniqueID;
        // Only the TimeZone version is written with --no-compress, so the loop also runs the
        // uncompressed write path once.
        const QStringList compress =
            name.Version == SaveFileVersion::TimeZone ? QStringList{QStringLiteral("--no-compress")} : QStringList{};

        // The non-ASCII set is always tried first. For an older version this must fail with exit
        // code 1, name the reason and leave no output file behind.
        const TRun refused = RunProgram(QStringList{QStringLiteral("convert"), unicodeFile, out,
                                                    QStringLiteral("--version"), QString::fromLatin1(name.Text)}
                                        + compress);
        TCustomDataCollector *original = &unicode;
        if (!holdsUnicode) {
            EXPECT_EQ(refused.ExitCode, 1);
            EXPECT_TRUE(refused.Err.contains(QStringLiteral("extended unicode characters")))
                << refused.Err.toStdString();
            EXPECT_FALSE(QFile::exists(out));
            // The retry uses the "--version=V" spelling, so both spellings of the option are
            // exercised across the loop.
            const TRun run =
                RunProgram(QStringList{QStringLiteral("convert"), asciiFile, out,
                                       QStringLiteral("--version=%1").arg(QString::fromLatin1(name.Text))});
            ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
            // The expectation has to be described from the set that was actually converted.
            original = &ascii;
        } else {
            ASSERT_EQ(refused.ExitCode, 0) << refused.Err.toStdString();
        }

        // Dump returns a null JSON value when the dump fails, which the next assertion turns into
        // a clear failure.
        const json dumped = Dump(out);
        ASSERT_FALSE(dumped.is_null());
        EXPECT_EQ(dumped["version"], name.Version);
        EXPECT_EQ(SampleDataSets::Loaded(dumped, name.Version),
                  SampleDataSets::Expected(SampleDataSets::Describe(*original), name.Version, 0, readerZone));
    }
}

TEST_F(Cli, RangeAndSalvage)
{
    TDataCollector collector;
    const QString file = Sample(QStringLiteral("trace.tv2"), 31, true, collector);
    const QString part = Path(QStringLiteral("part.tv2"));
    // The range FIRST:LAST includes both ends, so 100:199 keeps 199 - 100 + 1 = 100 samples.
    ASSERT_EQ(RunProgram({QStringLiteral("convert"), file, part, QStringLiteral("--range"), QStringLiteral("100:199")})
                  .ExitCode,
              0);
    const json dumped = Dump(part);
    EXPECT_EQ(dumped["sample_count"], 100);
    // The part's base time is the time of sample 99, the one just before the first kept sample.
    // Its first listed time is that of sample 100.
    EXPECT_EQ(dumped["base_time"].get<double>(), collector.GetTimeData(99));
    EXPECT_EQ(dumped["times"][0].get<double>(), collector.GetTimeData(100));

    // A range the data set does not have is the user's error.
    const TRun bad =
        RunProgram({QStringLiteral("convert"), file, part, QStringLiteral("--range"), QStringLiteral("250:100")});
    // A range with FIRST after LAST passes the option parser, so the save refuses it. That is a
    // load/save error with exit code 1, not usage error 2.
    EXPECT_EQ(bad.ExitCode, 1);
    EXPECT_TRUE(bad.Err.contains(QStringLiteral("Can't save samples 250 to 100"))) << bad.Err.toStdString();

    // A file cut inside its last host record: an error, or with --salvage
    // the data that was there.
    const QString plain = Path(QStringLiteral("plain.tv2"));
    // The copy is uncompressed, so cutting bytes off its end truncates records rather than a
    // compressed stream.
    ASSERT_EQ(RunProgram({QStringLiteral("convert"), file, plain, QStringLiteral("--no-compress")}).ExitCode, 0);
    QFile cut(plain);
    ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
    ASSERT_TRUE(cut.resize(cut.size() - 200));
    cut.close();
    // Without --salvage, a truncated file fails with exit code 1, a message naming the file and
    // the reason, and no JSON on stdout.
    const TRun failed = RunProgram({QStringLiteral("dump"), plain});
    EXPECT_EQ(failed.ExitCode, 1);
    EXPECT_TRUE(failed.Err.contains(QStringLiteral("Error Loading file: \"%1\".").arg(plain)))
        << failed.Err.toStdString();
    EXPECT_TRUE(failed.Err.contains(QStringLiteral("Data not all there"))) << failed.Err.toStdString();
    EXPECT_TRUE(failed.Out.isEmpty());

    // With --salvage, the run succeeds but still reports the reason on stderr. The dump keeps the
    // full sample count and all 3 routes, because only the end of the last host record was lost.
    const TRun salvaged = RunProgram({QStringLiteral("dump"), plain, QStringLiteral("--salvage")});
    ASSERT_EQ(salvaged.ExitCode, 0) << salvaged.Err.toStdString();
    EXPECT_TRUE(salvaged.Err.contains(QStringLiteral("Data not all there"))) << salvaged.Err.toStdString();
    const json partial = json::parse(salvaged.Out.toStdString());
    EXPECT_EQ(partial["sample_count"], collector.SampleCount());
    EXPECT_EQ(partial["routes"].size(), 3u);
}

TEST_F(Cli, UsageAndHelp)
{
    // Each case gives the arguments, the expected exit code and a message. Exit code 2 means the
    // command line was refused; only the missing file reaches the loader and gets 1. "-2:5" is
    // refused as a range because a sample number cannot be negative.
    const std::vector<TRefusal> cases = {
        {{"dump"}, 2, "no save file given"},
        {{"dump", "a.tv2", "b.tv2"}, 2, "unexpected argument 'b.tv2'"},
        {{"dump", "a.tv2", "--fast"}, 2, "unknown option '--fast'"},
        {{"convert", "a.tv2"}, 2, "expected IN and OUT"},
        {{"convert", "a.tv2", "b.tv2", "--version", "3.0"},
         2,
         "'--version' needs one of 2.0|2.1|2.2|2.3|2.31|2.32|4.0|4.01|4.1, not '3.0'"},
        {{"convert", "a.tv2", "b.tv2", "--version"}, 2, "'--version' needs a value"},
        {{"convert", "a.tv2", "b.tv2", "--range", "1-5"},
         2,
         "'--range' needs FIRST:LAST, two sample numbers, not '1-5'"},
        {{"convert", "a.tv2", "b.tv2", "--range", "-2:5"},
         2,
         "'--range' needs FIRST:LAST, two sample numbers, not '-2:5'"},
        {{"dump", "/nonexistent/a.tv2"}, 1, "Error Loading file: \"/nonexistent/a.tv2\"."},
    };
    ExpectRefusals(cases);

    // Help is given for both "--help" and "-h", exits 0 and goes to stdout. The version list in
    // the convert help matches the one in the refusal above.
    const TRun dumpHelp = RunProgram({QStringLiteral("dump"), QStringLiteral("--help")});
    EXPECT_EQ(dumpHelp.ExitCode, 0);
    EXPECT_TRUE(dumpHelp.Out.contains("Usage: tvexport dump FILE"));
    EXPECT_TRUE(dumpHelp.Out.contains("--salvage"));
    const TRun convertHelp = RunProgram({QStringLiteral("convert"), QStringLiteral("-h")});
    EXPECT_EQ(convertHelp.ExitCode, 0);
    for (const char *option :
         {"--version V", "--range FIRST:LAST", "--no-compress", "2.0|2.1|2.2|2.3|2.31|2.32|4.0|4.01|4.1"})
        EXPECT_TRUE(convertHelp.Out.contains(option)) << option;
    // Without a command, help lists the commands.
    const TRun programHelp = RunProgram({QStringLiteral("--help")});
    EXPECT_TRUE(programHelp.Out.contains("dump") && programHelp.Out.contains("convert"));
}

} // namespace
