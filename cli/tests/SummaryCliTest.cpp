// tvexport demo, probe and summary, run as a program.

#include "CliTestSupport.h"
#include "DataCollector.h"
#include "DayCount.h"
#include "HostInfo.h"
#include "HostList.h"
#include "PeriodSummary.h"
#include "Routes.h"
#include "SampleDataSets.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace CliTests;

namespace {

QList<QByteArray> Lines(const QByteArray &text, const char *end = "\r\n")
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (QByteArray(end) == "\r\n") {
        for (QByteArray &line : lines) {
            EXPECT_TRUE(line.endsWith('\r')) << line.toStdString();
            line.chop(1);
        }
    }
    return lines;
}

class SummaryCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        const TRun demo = RunProgram({QStringLiteral("demo"), Dir.filePath(QStringLiteral("batch"))});
        ASSERT_EQ(demo.ExitCode, 0) << demo.Err.toStdString();
        for (const QByteArray &line : Lines(demo.Out, "\n"))
            Files.append(QString::fromUtf8(line));
        ASSERT_EQ(Files.size(), 3);
    }

    QTemporaryDir Dir;
    QStringList Files;
};

// One sample of a hand-made file: its time of day on 2024-05-06 and the
// values of the hop and the target.
struct THandSample
{
    int Hour, Minute, Second;
    TSample Hop, Target;
};

// Writes a save file whose one route is the hop 10.0.0.1 and the target
// 192.0.2.7, with the samples given.
void WriteHandMadeFile(const QString &fileName, const std::vector<THandSample> &samples)
{
    const QString target = QStringLiteral("192.0.2.7");
    TDataCollector collector;
    collector.AssignTargetFields(target, QStringLiteral("target.example"));
    THostList *route = collector.Routes()->First();
    route->SetDestinationAddress(target);
    const auto addHost = [&](const QString &ip, TSample THandSample::*value) {
        TCustomHostInfo *host = collector.CreateHostInfo().release();
        collector.Routes()->AllHosts()->Add(host);
        host->SetIPAddress(ip);
        host->SetSampleCount(static_cast<qint32>(samples.size()));
        for (size_t i = 0; i < samples.size(); ++i)
            host->SetItems(static_cast<qint32>(i), samples[i].*value);
        route->Add(host);
    };
    addHost(QStringLiteral("10.0.0.1"), &THandSample::Hop);
    addHost(target, &THandSample::Target);

    std::vector<double> times{DayCount::Encode(2024, 5, 6, 10, 0, 0)}; // the time before sample 0
    for (const THandSample &sample : samples)
        times.push_back(DayCount::Encode(2024, 5, 6, sample.Hour, sample.Minute, sample.Second));
    collector.SetSampleCount(static_cast<qint32>(samples.size()));
    collector.SetSampleTimes(-1, times);
    collector.SaveToFile(fileName, -1);
}

// The data set without the host IDs, which every save makes anew.
json WithoutIDs(json data)
{
    for (json &host : data["hosts"])
        host.erase("unique_id");
    return data;
}

} // namespace

TEST_F(SummaryCli, DemoIsTheSameForTheSameSeedAndProbeListsItInTimeOrder)
{
    const TRun again = RunProgram(
        {QStringLiteral("demo"), Dir.filePath(QStringLiteral("again")), QStringLiteral("--seed"), QStringLiteral("1")});
    ASSERT_EQ(again.ExitCode, 0) << again.Err.toStdString();
    const TRun other =
        RunProgram({QStringLiteral("demo"), Dir.filePath(QStringLiteral("other")), QStringLiteral("--seed=2")});
    ASSERT_EQ(other.ExitCode, 0) << other.Err.toStdString();
    const json first = WithoutIDs(Dump(Files[1]));
    ASSERT_FALSE(first.is_null());
    EXPECT_TRUE(first == WithoutIDs(Dump(Dir.filePath(QStringLiteral("again/demo-02.tv2")))));
    EXPECT_FALSE(first == WithoutIDs(Dump(Dir.filePath(QStringLiteral("other/demo-02.tv2")))));

    const TRun probe = RunProgram(QStringList{QStringLiteral("probe"), Files[2], Files[0], Files[1]});
    ASSERT_EQ(probe.ExitCode, 0) << probe.Err.toStdString();
    const QList<QByteArray> lines = Lines(probe.Out, "\n");
    ASSERT_EQ(lines.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        ASSERT_EQ(fields.size(), 6) << lines[i].toStdString();
        EXPECT_EQ(QString::fromUtf8(fields[0]), Files[i]);
        EXPECT_EQ(fields[1], "198.51.100.20");
        EXPECT_EQ(fields[2], "demo-target.example");
        EXPECT_EQ(fields[4], "3000");
        EXPECT_EQ(fields[5], "4.1");
    }
    EXPECT_TRUE(lines[0].split('\t')[3].startsWith("2024-05-06 08:20:00.")) << lines[0].toStdString();

    const TRun probeJson = RunProgram({QStringLiteral("probe"), QStringLiteral("--json"), Files[1], Files[0]});
    ASSERT_EQ(probeJson.ExitCode, 0) << probeJson.Err.toStdString();
    const json list = json::parse(probeJson.Out.toStdString());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["file"], Files[0].toStdString());
    EXPECT_EQ(list[1]["sample_count"], 3000);
    EXPECT_LT(list[0]["start_days"].get<double>(), list[1]["start_days"].get<double>());
}

// Ten-minute periods of a small file, each row worked out by hand. The hop
// answers 1 ms throughout, so rows of the wrong host would show it.
TEST(SummaryCliRows, HandCountedPeriods)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("hand.tv2"));
    constexpr TSample L = SAMPLE_LOST;
    WriteHandMadeFile(file, {
                                {10, 1, 30, 1, 10},
                                {10, 3, 0, 1, L},
                                {10, 4, 0, 1, SAMPLE_NOT_TAKEN},
                                {10, 5, 0, 1, 30},
                                {10, 7, 0, 1, 20},
                                {10, 9, 0, 1, 24},
                                {10, 12, 0, 1, L},
                                {10, 15, 0, 1, L},
                                {10, 31, 0, 1, 7},
                                {10, 35, 0, 1, SAMPLE_ABSENT},
                                {10, 41, 0, 1, 0},
                                {10, 42, 0, 1, 2},
                                {10, 43, 0, 1, L},
                                {10, 44, 0, 1, 1},
                            });
    const TRun run = RunProgram({QStringLiteral("summary"), QStringLiteral("--quiet"), QStringLiteral("--iso"),
                                 QStringLiteral("--period"), QStringLiteral("10 minutes"), file});
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    const QList<QByteArray> expected = {
        "Time,PL%,Avg,Min,Max,Count,Lost,Jitter",
        // 10:01:30 less 0.0000001 day (8.64 ms) up to 10:10: 10, lost, (not
        // taken), 30, 20, 24. Count 5, lost 1, PL 1/5 = 20%; received 4, avg
        // (10+30+20+24)/4 = 84/4 = 21.0; jitter (|10-30| + |30-20| + |20-24|)
        // / (4-1) = 34/3 = 11.33.
        "\"2024-05-06 10:01:29\",20.00,21.0,10,30,5,1,11.33",
        // Lost twice: PL 2/2 = 100%, no round trips, no jitter.
        "\"2024-05-06 10:10:00\",100.00,\" \",\" \",\" \",2,2,0.00",
        // No samples inside the file: an empty row.
        "\"2024-05-06 10:20:00\",\" \",\" \",\" \",\" \",0,0,0.00",
        // 7 and an absent sample: one received, PL 0%, jitter 0.
        "\"2024-05-06 10:30:00\",0.00,7.0,7,7,1,0,0.00",
        // 0, 2, lost, 1: count 4, lost 1, PL 1/4 = 25%; avg (0+2+1)/3 = 1.0; a
        // round trip of 0 counts as minimum; jitter (|0-2| + |2-1|) / (3-1) =
        // 1.50, the 7 before the period not included.
        "\"2024-05-06 10:40:00\",25.00,1.0,0,2,4,1,1.50",
    };
    EXPECT_EQ(Lines(run.Out), expected);
}

// The demo batch: the first periods, the status lines on stderr and the same
// table without them.
TEST_F(SummaryCli, SummaryOfTheDemoBatchWithStatusLines)
{
    const TRun run = RunProgram(QStringList{QStringLiteral("summary"), QStringLiteral("--iso"),
                                            QStringLiteral("--period"), QStringLiteral("1 hours")}
                                + Files);
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    const QList<QByteArray> lines = Lines(run.Out);
    ASSERT_GT(lines.size(), 10);
    EXPECT_EQ(lines[0], "Time,PL%,Avg,Min,Max,Count,Lost,Jitter");
    EXPECT_EQ(lines[1].left(22), "\"2024-05-06 08:20:00\",");
    EXPECT_EQ(lines[2].left(22), "\"2024-05-06 09:00:00\",");

    // The status lines on stderr, and none with --quiet.
    for (const char *line : {"Loading collected data times / count.", "Sorting...", "1 of 3: ", "3 of 3: ", "Host: "})
        EXPECT_TRUE(run.Err.contains(QString::fromUtf8(line))) << line << "\n" << run.Err.toStdString();
    const TRun quiet = RunProgram(QStringList{QStringLiteral("summary"), QStringLiteral("--quiet"),
                                              QStringLiteral("--iso"), QStringLiteral("--period=60 minutes")}
                                  + Files);
    ASSERT_EQ(quiet.ExitCode, 0);
    EXPECT_TRUE(quiet.Err.isEmpty()) << quiet.Err.toStdString();
    EXPECT_EQ(quiet.Out, run.Out);
}

TEST_F(SummaryCli, OutputFileFormatsAndOptions)
{
    const QString out = Dir.filePath(QStringLiteral("table.txt"));
    const TRun toFile =
        RunProgram(QStringList{QStringLiteral("summary"), QStringLiteral("--quiet"), QStringLiteral("--format"),
                               QStringLiteral("txt"), QStringLiteral("--output"), out}
                   + Files);
    ASSERT_EQ(toFile.ExitCode, 0) << toFile.Err.toStdString();
    EXPECT_TRUE(toFile.Out.isEmpty());
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray tabs = file.readAll();
    const TRun csv = RunProgram(QStringList{QStringLiteral("summary"), QStringLiteral("--quiet")} + Files);
    EXPECT_EQ(QByteArray(tabs).replace('\t', ','), csv.Out);
    EXPECT_TRUE(tabs.startsWith("Time\tPL%\tAvg\tMin\tMax\tCount\tLost\tJitter\r\n"));

    // Without normalising the periods start an hour apart from the first sample.
    const TRun plain = RunProgram(QStringList{QStringLiteral("summary"), QStringLiteral("--quiet"),
                                              QStringLiteral("--iso"), QStringLiteral("--no-normalize")}
                                  + Files);
    ASSERT_EQ(plain.ExitCode, 0);
    EXPECT_EQ(Lines(plain.Out)[2].left(22), "\"2024-05-06 09:20:00\",");

    // A hop that joins in the second file: the first gives nothing.
    const TRun hop =
        RunProgram(QStringList{QStringLiteral("summary"), QStringLiteral("--quiet"), QStringLiteral("--iso"),
                               QStringLiteral("--hop"), QStringLiteral("10.99.5.1")}
                   + Files);
    ASSERT_EQ(hop.ExitCode, 0) << hop.Err.toStdString();
    EXPECT_FALSE(Lines(hop.Out)[1].startsWith("\"2024-05-06 0")) << Lines(hop.Out)[1].toStdString();

    // A file of another target refuses the batch.
    TDataCollector stranger;
    SampleDataSets::Build(stranger, 5, false);
    const QString strangerFile = Dir.filePath(QStringLiteral("stranger.tv2"));
    stranger.SaveToFile(strangerFile, -1);
    const TRun refused = RunProgram(QStringList{QStringLiteral("summary")} + Files + QStringList{strangerFile});
    EXPECT_EQ(refused.ExitCode, 1);
    // The stranger and one of the batch's files, whichever the ordering
    // compared with it first.
    const QRegularExpressionMatch refusal =
        QRegularExpression(QStringLiteral("\ntvexport: File (\\S+) is a different target than (\\S+)\n"))
            .match(refused.Err);
    ASSERT_TRUE(refusal.hasMatch()) << refused.Err.toStdString();
    const QStringList pair{refusal.captured(1), refusal.captured(2)};
    EXPECT_TRUE(pair.contains(strangerFile)) << refused.Err.toStdString();
    EXPECT_TRUE(Files.contains(pair[0] == strangerFile ? pair[1] : pair[0])) << refused.Err.toStdString();
    EXPECT_TRUE(refused.Out.isEmpty());
}

// A damaged file of a batch is named in the error, and the error prints as
// its chain of messages, one line each: no CR reaches the terminal, where it
// would overwrite the start of the line.
TEST_F(SummaryCli, DamagedFilesAreNamedAndTheirErrorsPrintLineByLine)
{
    const auto errLines = [](const TRun &run) {
        EXPECT_FALSE(run.Err.contains(QLatin1Char('\r'))) << run.Err.toStdString();
        return run.Err.split(QLatin1Char('\n'));
    };

    // Cut at 2000 bytes, the compressed file still probes as the whole one
    // (its first fields are there), but its load fails as truncated.
    const QString cut = Dir.filePath(QStringLiteral("cut.tv2"));
    ASSERT_TRUE(QFile::copy(Files[1], cut));
    {
        QFile file(cut);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(2000));
    }
    const TRun whole = RunProgram({QStringLiteral("probe"), Files[1]});
    ASSERT_EQ(whole.ExitCode, 0) << whole.Err.toStdString();
    const TRun probe = RunProgram({QStringLiteral("probe"), Files[0], cut, Files[2]});
    ASSERT_EQ(probe.ExitCode, 0) << probe.Err.toStdString();
    const QList<QByteArray> listed = Lines(probe.Out, "\n");
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(QString::fromUtf8(listed[1]), QString::fromUtf8(whole.Out).trimmed().replace(Files[1], cut));

    const TRun summary = RunProgram({QStringLiteral("summary"), QStringLiteral("--quiet"), Files[0], cut, Files[2]});
    EXPECT_EQ(summary.ExitCode, 1);
    EXPECT_TRUE(summary.Out.isEmpty());
    const QStringList failed = errLines(summary);
    ASSERT_FALSE(failed.isEmpty());
    EXPECT_EQ(failed[0], QStringLiteral("tvexport: Error Loading file: \"%1\".").arg(cut));
    EXPECT_TRUE(failed.contains(QStringLiteral("  Corrupt Trevalon File - compressed data truncated.")))
        << summary.Err.toStdString();

    // A file that is not a save file: the probe's error comes wrapped in one
    // that names the file.
    const QString junk = Dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("just some notes\n");
    }
    for (const QStringList &command :
         {QStringList{QStringLiteral("probe")}, QStringList{QStringLiteral("summary"), QStringLiteral("--quiet")}}) {
        SCOPED_TRACE(command.first().toStdString());
        const TRun refused = RunProgram(command + QStringList{Files[0], junk, Files[2]});
        EXPECT_EQ(refused.ExitCode, 1);
        EXPECT_EQ(errLines(refused).mid(0, 3),
                  (QStringList{QStringLiteral("tvexport: Error probing file: \"%1\".").arg(junk),
                               QStringLiteral("  That is not a valid Trevalon file"), QString()}))
            << refused.Err.toStdString();
    }

    // A host record cut short: the dialog's CR between "Error loading host"
    // and its cause becomes a line break, and the cause, which the message
    // already ends with, is not printed twice.
    const QString plain = Dir.filePath(QStringLiteral("plain.tv2"));
    ASSERT_EQ(RunProgram({QStringLiteral("convert"), Files[0], plain, QStringLiteral("--no-compress")}).ExitCode, 0);
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(file.size() - 200));
    }
    const TRun dump = RunProgram({QStringLiteral("dump"), plain});
    EXPECT_EQ(dump.ExitCode, 1);
    const QStringList hostLines = errLines(dump);
    ASSERT_GE(hostLines.size(), 5) << dump.Err.toStdString();
    EXPECT_EQ(hostLines[0], QStringLiteral("tvexport: Error Loading file: \"%1\".").arg(plain));
    EXPECT_EQ(hostLines[1], QString());
    EXPECT_TRUE(hostLines[2].startsWith(QStringLiteral("  Error loading host "))) << dump.Err.toStdString();
    EXPECT_TRUE(hostLines[3].startsWith(QStringLiteral("  Error reading data for "))) << dump.Err.toStdString();
    EXPECT_TRUE(hostLines[3].endsWith(QStringLiteral("Data not all there (expected 6000 bytes).")))
        << dump.Err.toStdString();
    EXPECT_EQ(hostLines[4], QString()) << "nothing repeated";

    // An error of the walk itself (here the row limit a period of 1 ms
    // reaches) names the file the walk was in.
    const TRun walk = RunProgram({QStringLiteral("summary"), QStringLiteral("--quiet"), QStringLiteral("--period"),
                                  QStringLiteral("0.001"), Files[0], Files[1]});
    EXPECT_EQ(walk.ExitCode, 1);
    EXPECT_EQ(errLines(walk).mid(0, 2),
              (QStringList{QStringLiteral("tvexport: Error summarising file: \"%1\".").arg(Files[0]),
                           QStringLiteral("  ") + TPeriodSummary::RowLimitMessage()}))
        << walk.Err.toStdString();
}

TEST_F(SummaryCli, UsageErrorsAndHelp)
{
    const QString f = Files[0];
    const std::vector<TRefusal> cases = {
        {{"summary"}, 2, "no save files given"},
        {{"summary", f, "--period", "0"}, 2, "'--period' needs a duration such as \"10 minutes\", not '0'"},
        {{"summary", f, "--period", "abc"}, 2, "not 'abc'"},
        {{"summary", f, "--period", "-5 minutes"}, 2, "not '-5 minutes'"},
        {{"summary", f, "--period"}, 2, "'--period' needs a value"},
        {{"summary", f, "--format", "xml"}, 2, "'--format' needs one of csv, txt, json, not 'xml'"},
        {{"summary", f, "--hop", " "}, 2, "'--hop' needs an IP address, not ' '"},
        {{"summary", f, "--output="}, 2, "'--output' needs a file name, not ''"},
        {{"summary", f, "--memory-limit", "lots"}, 2, "'--memory-limit' needs a size in bytes or with a unit"},
        {{"summary", f, "--quiet=yes"}, 2, "'--quiet' takes no value"},
        {{"summary", f, "--fast"}, 2, "unknown option '--fast'"},
        {{"summary", "/nonexistent/a.tv2"}, 1, "/nonexistent/a.tv2"},
        {{"summary", f, "--output", "/nonexistent/dir/out.csv", "--quiet"}, 1, "/nonexistent/dir/out.csv"},
        {{"probe"}, 2, "no save files given"},
        {{"probe", f, "--csv"}, 2, "unknown option '--csv'"},
        {{"demo"}, 2, "no folder given"},
        {{"demo", "x", "y"}, 2, "unexpected argument 'y'"},
        {{"demo", "x", "--seed", "-1"}, 2, "'--seed' needs a whole number from 0 to 4294967295, not '-1'"},
        {{"demo", "x", "--seed"}, 2, "'--seed' needs a value"},
    };
    ExpectRefusals(cases);

    const std::vector<std::pair<const char *, std::vector<const char *>>> helps = {
        {"summary",
         {"Usage: tvexport summary", "--period TEXT", "--no-normalize", "--hop ADDRESS", "--format csv|txt",
          "--output FILE", "--iso", "--quiet", "--help"}},
        {"probe", {"Usage: tvexport probe", "--json", "--help"}},
        {"demo", {"Usage: tvexport demo DIR", "--seed N", "--help"}},
    };
    for (const auto &[command, options] : helps) {
        const TRun help = RunProgram({QString::fromLatin1(command), QStringLiteral("--help")});
        EXPECT_EQ(help.ExitCode, 0);
        for (const char *option : options)
            EXPECT_TRUE(help.Out.contains(option)) << command << " " << option;
    }
    const TRun programHelp = RunProgram({QStringLiteral("--help")});
    for (const char *command : {"summary", "probe", "demo"})
        EXPECT_TRUE(programHelp.Out.contains(command)) << command;
}
