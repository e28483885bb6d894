// tvexport summary --format json: the summary's numbers as one JSON document.

#include "CliTestSupport.h"
#include "DataCollector.h"
#include "DataTypes.h"
#include "DayCount.h"
#include "HostInfo.h"
#include "HostList.h"
#include "Routes.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace CliTests;

namespace {

// The cells of the data lines of a comma-separated summary written with
// --iso (no cell holds a comma), quotes removed.
std::vector<QStringList> CsvRows(const QByteArray &text)
{
    // CsvRows starts at index 1, so the first line (the header) is never read as data. The empty
    // element that split leaves after a final newline is skipped.
    std::vector<QStringList> rows;
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        // Drops each line's last character before splitting on commas. Cell counts and values
        // below are compared after that character is gone.
        QStringList cells = QString::fromUtf8(lines[i]).chopped(1).split(QLatin1Char(','));
        // A quoted cell loses its first and last characters, so "\"2024-05-06 10:10:59\"" compares
        // as 2024-05-06 10:10:59.
        for (QString &cell : cells)
            if (cell.startsWith(QLatin1Char('"')))
                cell = cell.mid(1, cell.size() - 2);
        rows.push_back(cells);
    }
    return rows;
}

// Every row of the JSON against the same row of the comma-separated text:
// the time with a "T" for the blank (and midnight written out), each number
// written with the cell's decimals, null for a blank cell.
void ExpectSameNumbers(const json &document, const QByteArray &csv)
{
    // The keys and decimals arrays are parallel. The time entry at index 0 uses neither, and the
    // number loop starts at 1. With two decimals for pl, a JSON 25.0 must print as the cell text
    // 25.00.
    static const char *const keys[] = {"time", "pl", "avg", "min", "max", "count", "lost", "jitter"};
    static const int decimals[] = {0, 2, 1, 0, 0, 0, 0, 2};
    const std::vector<QStringList> rows = CsvRows(csv);
    // The row counts must match before any row is indexed, so a short document stops the test here
    // instead of reading past its end.
    ASSERT_EQ(document["rows"].size(), rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        const json &row = document["rows"][r];
        ASSERT_EQ(rows[r].size(), 8) << r;
        ASSERT_EQ(row.size(), 8u) << r;
        QString time = rows[r][0];
        // A cell such as "2024-05-06 10:20:00" becomes "2024-05-06T10:20:00". A cell with no
        // blank, such as "2024-05-06", becomes "2024-05-06T00:00:00".
        time = time.contains(QLatin1Char(' ')) ? time.replace(QLatin1Char(' '), QLatin1Char('T'))
                                               : time + QStringLiteral("T00:00:00");
        EXPECT_EQ(row["time"], time.toStdString()) << r;
        for (int c = 1; c < 8; ++c) {
            const json &value = row[keys[c]];
            const QString cell = rows[r][c];
            // A JSON null is accepted only where the text cell holds one blank.
            if (value.is_null()) {
                EXPECT_EQ(cell, QStringLiteral(" ")) << r << " " << keys[c];
                continue;
            }
            ASSERT_TRUE(value.is_number()) << r << " " << keys[c];
            // Columns written without decimals must also be JSON integers, so a min of 10 may not
            // appear as 10.0.
            if (decimals[c] == 0) {
                EXPECT_TRUE(value.is_number_integer()) << r << " " << keys[c];
            }
            // The JSON keeps every digit while the text rounds. An avg of 2/3 prints with one
            // decimal as "0.7" and must equal the cell.
            EXPECT_EQ(QString::number(value.get<double>(), 'f', decimals[c]), cell) << r << " " << keys[c];
        }
    }
}

class SummaryJsonCli : public ::testing::Test
{
protected:
    // Every Write and output path below lives in Dir, so an unusable temporary directory stops the
    // test before it runs.
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }

    // One route to the target 192.0.2.7, with its round trips at the given
    // minutes past 10:00 on 6 May 2024.
    QString Write(const QString &name, const std::vector<int> &minutes, const std::vector<TSample> &values)
    {
        // Write builds a collector whose first route ends at the target and holds one host with
        // the given values.
        TDataCollector c;
        c.AssignTargetFields(QStringLiteral("192.0.2.7"), QStringLiteral("target.example"));
        THostList *route = c.Routes()->First();
        route->SetDestinationAddress(QStringLiteral("192.0.2.7"));
        // release() takes the host out of its owning pointer. The raw pointer is then added both
        // to the collector's host list and to the route.
        TCustomHostInfo *host = c.CreateHostInfo().release();
        c.Routes()->AllHosts()->Add(host);
        host->SetIPAddress(QStringLiteral("192.0.2.7"));
        host->SetSampleCount(static_cast<qint32>(values.size()));
        for (size_t i = 0; i < values.size(); ++i)
            host->SetItems(static_cast<qint32>(i), values[i]);
        route->Add(host);
        // The times list holds 10:00 first, then one entry per minute, so it has one more entry
        // than the sample count set below. With no minutes it holds only 10:00.
        std::vector<double> times{DayCount::Encode(2024, 5, 6, 10, 0)};
        for (const int minute : minutes)
            times.push_back(DayCount::Encode(2024, 5, 6, 10, minute));
        c.SetSampleCount(static_cast<qint32>(minutes.size()));
        c.SetSampleTimes(-1, times);
        const QString path = Dir.filePath(name);
        c.SaveToFile(path, -1);
        return path;
    }

    // Dir holds the written files and outputs. QTemporaryDir removes it when the fixture is
    // destroyed.
    QTemporaryDir Dir;
};

} // namespace

// Periods of 10 minutes, computed by hand: loss, lost samples only, an empty
// period inside the file, and round trips of 0 ms. What the text leaves blank
// is null; 0 is a number; averages keep every digit.
TEST_F(SummaryJsonCli, HandComputedPeriodsWithTheirNulls)
{
    // Minutes and values pair up. Minutes 11 to 14 hold 10, lost, 30 and 20: count 4, lost 1, pl
    // 25, avg (10+30+20)/3 = 20, and jitter (|30-10| + |20-30|)/2 = 15. Minutes 41 to 43 hold 0,
    // 1, 1: avg 2/3 and jitter (1+0)/2 = 0.5.
    const QString file = Write(QStringLiteral("a.tv2"), {11, 12, 13, 14, 21, 22, 41, 42, 43},
                               {10, SAMPLE_LOST, 30, 20, SAMPLE_LOST, SAMPLE_LOST, 0, 1, 1});
    const QStringList options = {QStringLiteral("summary"), QStringLiteral("--quiet"), QStringLiteral("--period"),
                                 QStringLiteral("10 minutes"), file};
    const TRun run = RunProgram(options + QStringList{QStringLiteral("--format=json")});
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    const json document = json::parse(run.Out.toStdString());

    // The 10:20 period has only lost samples: pl 100 with null times. The 10:30 period has no
    // samples: pl is null too.
    const json expected = {
        {"target", "192.0.2.7"},
        {"host", "target.example"},
        {"period_minutes", 10.0},
        {"normalized", true},
        {"rows",
         {
             {{"time", "2024-05-06T10:10:59"},
              {"pl", 25.0},
              {"avg", 20.0},
              {"min", 10},
              {"max", 30},
              {"count", 4},
              {"lost", 1},
              {"jitter", 15.0}},
             {{"time", "2024-05-06T10:20:00"},
              {"pl", 100.0},
              {"avg", nullptr},
              {"min", nullptr},
              {"max", nullptr},
              {"count", 2},
              {"lost", 2},
              {"jitter", 0.0}},
             {{"time", "2024-05-06T10:30:00"},
              {"pl", nullptr},
              {"avg", nullptr},
              {"min", nullptr},
              {"max", nullptr},
              {"count", 0},
              {"lost", 0},
              {"jitter", 0.0}},
             {{"time", "2024-05-06T10:40:00"},
              {"pl", 0.0},
              {"avg", 2.0 / 3.0},
              {"min", 0},
              {"max", 1},
              {"count", 3},
              {"lost", 0},
              {"jitter", 0.5}},
         }},
    };
    // On a mismatch, dump(1) prints the whole document with indentation.
    EXPECT_EQ(document, expected) << document.dump(1);
    // nlohmann::json compares 0 and 0.0 as equal, so the integer type of a minimum of 0 is checked
    // separately.
    EXPECT_TRUE(document["rows"][3]["min"].is_number_integer());

    // The same options with --iso give the comma-separated text that ExpectSameNumbers reads.
    const TRun csv = RunProgram(options + QStringList{QStringLiteral("--iso")});
    ASSERT_EQ(csv.ExitCode, 0) << csv.Err.toStdString();
    ExpectSameNumbers(document, csv.Out);

    // The same document into a file.
    const QString out = Dir.filePath(QStringLiteral("out.json"));
    // Passes the format as a separate argument in upper case and writes to a file. Standard output
    // must then stay empty, and the file must hold exactly the bytes the first run printed.
    const TRun toFile = RunProgram(
        options + QStringList{QStringLiteral("--format"), QStringLiteral("JSON"), QStringLiteral("--output"), out});
    ASSERT_EQ(toFile.ExitCode, 0) << toFile.Err.toStdString();
    EXPECT_TRUE(toFile.Out.isEmpty());
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), run.Out);

    // A batch whose files have no samples: no host and no rows.
    const QString empty = Write(QStringLiteral("empty.tv2"), {}, {});
    const TRun none = RunProgram({QStringLiteral("summary"), QStringLiteral("--quiet"), QStringLiteral("--format"),
                                  QStringLiteral("json"), empty});
    ASSERT_EQ(none.ExitCode, 0) << none.Err.toStdString();
    const json nothing = json::parse(none.Out.toStdString());
    EXPECT_TRUE(nothing["host"].is_null());
    EXPECT_EQ(nothing["rows"], json::array());
}

// The demo batch, for the target and for a hop that joins late: the numbers
// equal the comma-separated text's, the document is the same in every
// locale, and Python's JSON tool reads it.
TEST_F(SummaryJsonCli, DemoBatchNumbersEqualTheTextInEveryLocale)
{
    // demo writes a batch and prints one file path per line. Three paths are expected.
    const TRun demo = RunProgram({QStringLiteral("demo"), Dir.filePath(QStringLiteral("batch"))});
    ASSERT_EQ(demo.ExitCode, 0) << demo.Err.toStdString();
    QStringList files;
    for (const QByteArray &line : demo.Out.split('\n'))
        if (!line.isEmpty())
            files.append(QString::fromUtf8(line));
    ASSERT_EQ(files.size(), 3);

    // findExecutable returns an empty string when python3 is not on the path. The JSON tool step
    // is then skipped in each pass.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    // Only this option set differs from the defaults, so document["normalized"] must be false here
    // and true for the empty set.
    const QStringList hop = {QStringLiteral("--hop"), QStringLiteral("10.99.5.1"), QStringLiteral("--no-normalize"),
                             QStringLiteral("--period"), QStringLiteral("10 minutes")};
    // Two passes: the target with default options, then the late hop per 10 minutes.
    for (const QStringList &options : {QStringList{}, hop}) {
        SCOPED_TRACE(options.join(QLatin1Char(' ')).toStdString());
        const QStringList args = QStringList{QStringLiteral("summary"), QStringLiteral("--quiet")} + options + files;
        const TRun run = RunProgram(args + QStringList{QStringLiteral("--format"), QStringLiteral("json")});
        ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
        const json document = json::parse(run.Out.toStdString());
        EXPECT_EQ(document["target"], "198.51.100.20");
        EXPECT_EQ(document["normalized"], options.isEmpty());
        EXPECT_GT(document["rows"].size(), 10u);
        const TRun csv = RunProgram(args + QStringList{QStringLiteral("--iso")});
        ASSERT_EQ(csv.ExitCode, 0) << csv.Err.toStdString();
        ExpectSameNumbers(document, csv.Out);

        // Output must be byte-identical to the default run. The de_DE locale writes decimal
        // commas, so any locale-dependent number would differ here.
        for (const char *locale : {"de_DE.UTF-8", "en_US.UTF-8"}) {
            const TRun other =
                RunProgramInLocale(QString::fromLatin1(locale), args + QStringList{QStringLiteral("--format=json")});
            EXPECT_EQ(other.Out, run.Out) << locale;
        }

        if (python.isEmpty())
            continue;
        // Pipes the document through python -m json.tool. An exit code of 0 means Python parsed
        // it; the wait is bounded at 60 seconds.
        QProcess tool;
        tool.start(python, {QStringLiteral("-m"), QStringLiteral("json.tool")});
        ASSERT_TRUE(tool.waitForStarted());
        tool.write(run.Out);
        tool.closeWriteChannel();
        ASSERT_TRUE(tool.waitForFinished(60000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
    }
    // The skip is reported only after every other check of both passes has run.
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed: the JSON tool was not run";
}
