#pragma once

// Small save files for the summary tests, written by our own writer: one
// route of an optional hop and the target, with the times and values given.

#include "BatchFileError.h"
#include "DataCollector.h"
#include "DataTypes.h"
#include "DayCount.h"
#include "HostInfo.h"
#include "HostList.h"
#include "PeriodSummary.h"
#include "Routes.h"
#include "SaveFileProbe.h"
#include "SummaryTable.h"

#include <QDir>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace SummaryTests {

inline constexpr TSample L = SAMPLE_LOST;
inline constexpr TSample N = SAMPLE_NOT_TAKEN;
inline constexpr TSample A = SAMPLE_ABSENT;

inline const QString Target = QStringLiteral("192.0.2.7");
inline const QString HopAddress = QStringLiteral("10.0.0.1");

struct TFileContent
{
    TFileContent() = default;
    TFileContent(std::vector<double> times, std::vector<TSample> values, std::vector<TSample> hopValues = {})
        : Times(std::move(times)), Values(std::move(values)), HopValues(std::move(hopValues))
    {
    }

    std::vector<double> Times;
    // Values of the target, one per time (shorter: the rest not stored).
    std::vector<TSample> Values;
    // Values of the hop HopAddress before the target; empty: no such hop.
    std::vector<TSample> HopValues;
    QString TargetAddress = Target;
    // False: the route ends at the hop and no host has the target address,
    // so the file has no final destination.
    bool WithTarget = true;
    bool Compress = true;
    qint64 Version = -1;
};

// Times from `start` every `seconds` seconds.
inline std::vector<double> Every(double start, double seconds, int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i)
        times.push_back(start + i * seconds / DayCount::SecondsPerDay);
    return times;
}

inline void StoreValues(TCustomHostInfo *host, const std::vector<TSample> &values)
{
    host->SetSampleCount(static_cast<qint32>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        host->SetItems(static_cast<qint32>(i), values[i]);
}

inline void BuildFile(TCustomDataCollector &c, const TFileContent &content)
{
    c.AssignTargetFields(content.TargetAddress, QStringLiteral("target.example"));
    THostList *route = c.Routes()->First();
    route->SetDestinationAddress(content.TargetAddress);
    const auto add = [&](const QString &ip, const std::vector<TSample> &values) {
        TCustomHostInfo *host = c.CreateHostInfo().release();
        c.Routes()->AllHosts()->Add(host);
        host->SetIPAddress(ip);
        StoreValues(host, values);
        route->Add(host);
    };
    if (!content.HopValues.empty())
        add(HopAddress, content.HopValues);
    if (content.WithTarget)
        add(content.TargetAddress, content.Values);
    c.SetSampleCount(static_cast<qint32>(content.Times.size()));
    if (!content.Times.empty()) {
        std::vector<double> times{content.Times.front() - 10 / DayCount::SecondsPerDay};
        times.insert(times.end(), content.Times.begin(), content.Times.end());
        c.SetSampleTimes(-1, times);
    }
}

class TSummaryFixture : public ::testing::Test
{
protected:
    QTemporaryDir Dir;
    TDataCollector Collector;
    TSummaryTable Table;
    TStringListLog Log;
    TPeriodSummary Summary;

    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Summary.StatusLog = &Log;
        Summary.UseCellFormat(TCellFormat(QLocale::c()));
    }

    QString Write(const QString &name, const TFileContent &content)
    {
        TDataCollector c;
        BuildFile(c, content);
        const QString path = QDir(Dir.path()).filePath(name);
        c.SaveToFile(path, 0, -1, content.Version, content.Compress);
        return path;
    }

    // Probes, sorts and summarises the files.
    void Run(const QStringList &files, const QString &filter = QString())
    {
        TSaveFileList list;
        ProbeSaveFiles(files, list, &Log);
        Summary.GenerateSummary(list, filter, Collector, Table);
    }

    // Data rows (without the header) as cell lists.
    std::vector<QStringList> Rows() const
    {
        std::vector<QStringList> rows;
        for (int r = 1; r < Table.RowCount(); ++r)
            rows.push_back(Table.Row(r));
        return rows;
    }
};

inline std::string Str(const QString &s)
{
    return s.toStdString();
}

inline std::vector<std::string> Str(const QStringList &list)
{
    std::vector<std::string> out;
    for (const QString &s : list)
        out.push_back(s.toStdString());
    return out;
}

// The batch's error about a file that `call` raises; nothing when it raises
// none (any other error passes).
template <class F>
std::optional<EBatchFileError> BatchFileErrorOf(F &&call)
{
    try {
        std::forward<F>(call)();
    } catch (const EBatchFileError &error) {
        return error;
    }
    return std::nullopt;
}

// True when the inner error of `error` is an E.
template <class E>
bool InnerIs(const Exception &error)
{
    try {
        std::rethrow_exception(error.InnerException());
    } catch (const E &) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace SummaryTests
