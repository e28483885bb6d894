// tvexport merge, run as a program.

#include "CliTestSupport.h"
#include "DataCollector.h"
#include "RouteChangeBatch.h"
#include "SampleDataSets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace CliTests;

namespace {

// The summary rows that hold samples, as JSON rows without the jitter.
std::vector<json> RowsWithSamples(const QStringList &files, const QStringList &options = {})
{
    const TRun run = RunProgram(QStringList{QStringLiteral("summary"), QStringLiteral("--quiet"),
                                            QStringLiteral("--format"), QStringLiteral("json")}
                                + options + files);
    EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    std::vector<json> rows;
    if (run.ExitCode != 0)
        return rows;
    const json document = json::parse(run.Out.toStdString());
    for (json row : document["rows"]) {
        if (row["count"].get<qint64>() == 0)
            continue;
        row.erase("jitter");
        rows.push_back(row);
    }
    return rows;
}

// Per host address, how many values of 0 or more and how many lost samples
// its hosts hold in a dumped data set.
using TValueCounts = std::map<std::string, std::pair<qint64, qint64>>;

void CountValues(const json &dump, TValueCounts &counts)
{
    for (const json &host : dump["hosts"]) {
        auto &count = counts[host["ip"].get<std::string>()];
        for (const json &value : host["samples"]) {
            const int v = value.get<int>();
            if (v >= 0)
                ++count.first;
            else if (v == SAMPLE_LOST)
                ++count.second;
        }
    }
}

// The comments of a dumped data set as (text, time of the sample, host
// address or "").
using TComment = std::tuple<std::string, double, std::string>;

std::vector<TComment> Comments(const json &dump)
{
    std::vector<TComment> comments;
    for (const json &comment : dump["comments"]) {
        const int host = comment["host"].get<int>();
        comments.emplace_back(
            comment["text"].get<std::string>(), dump["times"][comment["sample"].get<size_t>()].get<double>(),
            host < 0 ? std::string() : dump["hosts"][static_cast<size_t>(host)]["ip"].get<std::string>());
    }
    std::sort(comments.begin(), comments.end());
    return comments;
}

} // namespace

// A month of files whose route keeps changing, given in shuffled order: the
// merged file summarises like the batch (rows with samples alike; it may add
// empty rows in the gaps), for the target and for a hop, and keeps every
// comment where it was, every value of every host, and no more routes than
// the files had together.
TEST(MergeCli, MonthOfChangingRoutesSummarisesLikeTheBatch)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const RouteChangeBatch::TOptions options;
    QStringList files = RouteChangeBatch::WriteBatch(dir.path(), options);
    std::mt19937 random(5);
    std::shuffle(files.begin(), files.end(), random);
    const QString merged = dir.filePath(QStringLiteral("merged.tv2"));

    const TRun run = RunProgram(QStringList{QStringLiteral("merge"), merged} + files);
    ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
    EXPECT_TRUE(run.Out.isEmpty());

    for (const QStringList &hop :
         {QStringList{}, QStringList{QStringLiteral("--hop"), RouteChangeBatch::HopAddress(0)}}) {
        SCOPED_TRACE(hop.join(QLatin1Char(' ')).toStdString());
        const std::vector<json> batch = RowsWithSamples(files, hop);
        EXPECT_GT(batch.size(), 24u * 25u);
        EXPECT_EQ(RowsWithSamples({merged}, hop), batch);
    }

    const json out = Dump(merged);
    TValueCounts inputValues;
    std::vector<TComment> inputComments;
    size_t inputRoutes = 0;
    qint64 samples = 0;
    for (const QString &file : files) {
        const json in = Dump(file);
        CountValues(in, inputValues);
        const std::vector<TComment> comments = Comments(in);
        inputComments.insert(inputComments.end(), comments.begin(), comments.end());
        inputRoutes += in["routes"].size();
        samples += in["sample_count"].get<qint64>();
    }
    std::sort(inputComments.begin(), inputComments.end());
    TValueCounts outValues;
    CountValues(out, outValues);
    EXPECT_EQ(outValues, inputValues);
    EXPECT_EQ(Comments(out), inputComments);
    EXPECT_LE(out["routes"].size(), inputRoutes);
    // One break between each two files: even the files that follow each
    // other do so five minutes apart, more than the minute a gap needs.
    EXPECT_EQ(out["sample_count"].get<qint64>(), samples + options.Files - 1);
}

// --json prints what dump prints of the saved file; --version picks the
// version written.
TEST(MergeCli, JsonAndVersion)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    RouteChangeBatch::TOptions options;
    options.Files = 4;
    const QStringList files = RouteChangeBatch::WriteBatch(dir.path(), options);
    const QString merged = dir.filePath(QStringLiteral("merged.tv2"));
    ASSERT_EQ(RunProgram(QStringList{QStringLiteral("merge"), merged} + files).ExitCode, 0);

    const QString unused = dir.filePath(QStringLiteral("unused.tv2"));
    const TRun printed = RunProgram(QStringList{QStringLiteral("merge"), unused, QStringLiteral("--json")} + files);
    ASSERT_EQ(printed.ExitCode, 0) << printed.Err.toStdString();
    EXPECT_EQ(json::parse(printed.Out.toStdString()), Dump(merged));
    EXPECT_FALSE(QFileInfo::exists(unused));

    const QString old = dir.filePath(QStringLiteral("old.tv2"));
    ASSERT_EQ(RunProgram(QStringList{QStringLiteral("merge"), old, QStringLiteral("--version"), QStringLiteral("2.2")}
                         + files)
                  .ExitCode,
              0);
    json oldDump = Dump(old);
    EXPECT_EQ(oldDump["version"], 22000);
    EXPECT_EQ(oldDump["sample_count"], Dump(merged)["sample_count"]);
}

// Files of another target are refused with the merge's message and nothing
// is written; usage errors exit 2.
TEST(MergeCli, RefusalsWriteNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QStringList files;
    for (const quint32 seed : {1u, 2u}) {
        TDataCollector collector;
        SampleDataSets::Build(collector, seed);
        files.append(dir.filePath(QStringLiteral("set-%1.tv2").arg(seed)));
        collector.SaveToFile(files.last(), -1);
    }
    const QString out = dir.filePath(QStringLiteral("out.tv2"));
    {
        QFile existing(out);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
    }
    ExpectRefusals({
        {{QStringLiteral("merge"), out, files[0], files[1]},
         1,
         "The destination IPs much match to be able to load multiple data sets."},
        {{QStringLiteral("merge"), out, files[0], dir.filePath(QStringLiteral("missing.tv2"))}, 1, "missing.tv2"},
        {{QStringLiteral("merge")}, 2, "no output file given"},
        {{QStringLiteral("merge"), out}, 2, "no save files to merge given"},
        {{QStringLiteral("merge"), out, files[0], QStringLiteral("--version"), QStringLiteral("3.0")},
         2,
         "'--version' needs one of 2.0|2.1|2.2|2.3|2.31|2.32|4.0|4.01|4.1, not '3.0'"},
    });
    // The refusal names the first file of another target than the first
    // file's, and that first file, whatever their times.
    TDataCollector sameTarget;
    SampleDataSets::Build(sameTarget, 201); // the target of seed 1
    const QString third = dir.filePath(QStringLiteral("set-201.tv2"));
    sameTarget.SaveToFile(third, -1);
    const TRun mixed = RunProgram({QStringLiteral("merge"), out, files[0], third, files[1]});
    EXPECT_EQ(mixed.ExitCode, 1);
    EXPECT_EQ(mixed.Err, QStringLiteral("tvexport: The destination IPs much match to be able to load multiple data "
                                        "sets.\n  File %1 traces 192.0.2.12, file %2 traces 192.0.2.11.\n")
                             .arg(files[1], files[0]));
    QFile existing(out);
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("keep me"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 4);

    const TRun help = RunProgram({QStringLiteral("merge"), QStringLiteral("--help")});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.contains("tvexport merge")) << help.Out.toStdString();
}
