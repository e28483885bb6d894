#include "PeriodSummary.h"

#include "BatchFileError.h"
#include "DataCollector.h"
#include "DataTypes.h"
#include "DayCount.h"
#include "HostInfo.h"
#include "HostList.h"
#include "PeriodBoundary.h"
#include "SaveFilePrefetch.h"
#include "SaveFileReadAhead.h"
#include "StreamUtils.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <thread>

namespace {

// The walk starts this far (1e-7 days, about 8.6 ms) before the first
// sample: the first sample then lies after the starting boundary and opens
// the first period, also when it falls exactly on a period boundary. Far
// below any sample interval, so no other sample lies between.
constexpr double FirstBoundaryLead = 0.0000001;

} // namespace

QString TPeriodSummary::RowLimitMessage()
{
    return QStringLiteral("Hitting the 1/2 million row mark.  Try a larger period so you get fewer rows.");
}

void TPeriodSummary::UseCellFormat(const TCellFormat &Format)
{
    FFormat = Format;
    FFormatGiven = true;
}

void TPeriodSummary::GenerateSummary(const TSaveFileList &Files, const QString &HostFilter,
                                     TCustomDataCollector &Collector, TSummaryTable &Table)
{
    if (!(Period > 0) || !std::isfinite(Period))
        throw Exception(QStringLiteral("The period must be a positive number of minutes (%1)").arg(Period));
    if (!FFormatGiven)
        FFormat = TCellFormat(QLocale());

    QStringList names;
    names.reserve(static_cast<qsizetype>(Files.size()));
    for (const auto &file : Files)
        names.append(file->FileName);
    TSaveFileReadAhead readAhead(names);
    FReadAhead = &readAhead;
    struct TForget
    {
        TSaveFileReadAhead *&Pointer;
        ~TForget() { Pointer = nullptr; }
    } forget{FReadAhead};
    FFiles = &Files;
    FHostFilter = HostFilter;
    FCollector = &Collector;
    FTable = &Table;
    FHost = nullptr;
    FRowPosition = 1;
    FAcc = TAccumulators();
    FPeriodLength = Period / 1440.0;
    FHaveCurrentTime = false;
    ForceDone = false;

    Table.SetColumnCount(SummaryColumn::ColumnCount);
    Table.SetRow(0, SummaryHeader());
    Table.SetCellFormat(FFormat);
    TSummaryInfo info;
    info.Target = Files.empty() ? QString() : Files.front()->TargetIPAddress;
    info.PeriodMinutes = Period;
    info.Normalized = NormalizeToHour;
    Table.SetInfo(info);

    // Loading and walking: an error about a file comes as the batch's error
    // naming that file.
    FFileIndex = -1;
    try {
        WalkFiles(info);
    } catch (const std::exception &) {
        if (FFileIndex < 0)
            throw;
        throw EBatchFileError(TBatchStage::Summarising, Files[static_cast<size_t>(FFileIndex)]->FileName,
                              std::current_exception());
    }

    // Finish.
    readAhead.Stop();
    if (FAcc.Count > 0)
        AddSummaryRow(FAcc);
    Table.SetRowCount(static_cast<int>(FRowPosition));
    FHost = nullptr;
    Collector.Reset();
}

void TPeriodSummary::WalkFiles(TSummaryInfo &Info)
{
    // Set-up: the walk starts with the first file that has samples; files
    // without any contribute nothing.
    const qint64 fileCount = static_cast<qint64>(FFiles->size());
    qint64 index = 0;
    bool started = false;
    for (; index < fileCount && !ForceDone; ++index) {
        if (index > 0 && ProcessPendingEvents) {
            LetEventsRun();
            if (ForceDone)
                break;
        }
        LoadFile(index);
        if (FCollector->SampleCount() > 0) {
            FHost = ChooseHost();
            Info.Host =
                !FHostFilter.isEmpty() && FHost ? FHost->GetFullHostDescription() : FCollector->TargetDescription();
            FTable->SetInfo(Info);
            if (OnCaption)
                OnCaption(Info.Host);
            started = true;
            break;
        }
    }

    if (started) {
        FBoundary = FCollector->GetTimeData(0) - FirstBoundaryLead;
        qint32 first = 0;
        for (;;) {
            WalkFile(first);
            if (++index >= fileCount)
                break;
            if (ProcessPendingEvents)
                LetEventsRun();
            if (ForceDone)
                break;
            LoadFile(index);
            FHost = nullptr;
            first = 0;
            if (FCollector->SampleCount() == 0)
                continue;
            FHost = ChooseHost();
            if (FHaveCurrentTime) {
                // Resume at the first sample after the time already covered.
                first = FCollector->SampleAtTime(FCurrentTime, 0, -2);
                if (DayCount::Compare(FCollector->SampleTimes()[static_cast<size_t>(first)], FCurrentTime) <= 0)
                    ++first;
            }
        }
    }
}

void TPeriodSummary::LetEventsRun()
{
    // What the events raise is no error of a file.
    FFileIndex = -1;
    ProcessPendingEvents();
}

void TPeriodSummary::LoadFile(qint64 Index)
{
    FFileIndex = Index;
    const QString &name = (*FFiles)[static_cast<size_t>(Index)]->FileName;
    const int count = static_cast<int>(FFiles->size());
    if (StatusLog)
        StatusLog->Append(QStringLiteral("%1 of %2: %3").arg(Index + 1).arg(count).arg(name));
    if (OnProgress)
        OnProgress(static_cast<int>(Index + 1), count, name);
    if (std::unique_ptr<TPrefetchedSaveFile> ahead = FReadAhead->Take(Index))
        ahead->LoadInto(*FCollector);
    else
        FCollector->LoadFromFile(name);
    if (StatusLog && !FCollector->CommentsError().isEmpty())
        StatusLog->Append(
            QStringLiteral("The comments of \"%1\" were cut short: %2").arg(name, FCollector->CommentsError()));
    CheckTimes(Index);
}

void TPeriodSummary::CheckTimes(qint64 Index) const
{
    const std::span<const double> times = FCollector->SampleTimes();
    if (times.empty())
        return;
    // The common case in one branch-free pass (four lanes, so that no lane
    // waits for the one before): every time finite, and the lowest and
    // highest ones valid dates.
    constexpr size_t Lanes = 4;
    std::array<qint64, Lanes> notFinite{};
    std::array<double, Lanes> low;
    std::array<double, Lanes> high;
    low.fill(times[0]);
    high.fill(times[0]);
    const size_t whole = times.size() - times.size() % Lanes;
    for (size_t i = 0; i < times.size(); i += Lanes) {
        for (size_t lane = 0; lane < Lanes; ++lane) {
            const double t = times[i < whole ? i + lane : std::min(i + lane, times.size() - 1)];
            notFinite[lane] += !(std::abs(t) <= std::numeric_limits<double>::max());
            low[lane] = t < low[lane] ? t : low[lane];
            high[lane] = t > high[lane] ? t : high[lane];
        }
    }
    const double lowTime = *std::min_element(low.begin(), low.end());
    const double highTime = *std::max_element(high.begin(), high.end());
    if (notFinite == std::array<qint64, Lanes>{} && DayCount::ToDateTime(lowTime).isValid()
        && DayCount::ToDateTime(highTime).isValid())
        return;

    // Which sample is to blame: the first time that is not finite, else the
    // first lowest or first highest one.
    size_t lowest = 0;
    size_t highest = 0;
    size_t bad = times.size();
    for (size_t i = 0; i < times.size(); ++i) {
        const double t = times[i];
        if (!std::isfinite(t)) {
            bad = i;
            break;
        }
        if (t < times[lowest])
            lowest = i;
        if (t > times[highest])
            highest = i;
    }
    if (bad == times.size()) {
        if (!DayCount::ToDateTime(times[lowest]).isValid())
            bad = lowest;
        else if (!DayCount::ToDateTime(times[highest]).isValid())
            bad = highest;
        else
            return;
    }
    throw ECorruptSaveFileError(
        QStringLiteral("The file \"%1\" is corrupt: the time of sample %2 is not a valid date and time.")
            .arg((*FFiles)[static_cast<size_t>(Index)]->FileName)
            .arg(bad));
}

TCustomHostInfo *TPeriodSummary::ChooseHost()
{
    THostList *route = FCollector->CollectingHostList(-1);
    if (!route)
        return nullptr;
    if (!FHostFilter.isEmpty()) {
        if (TCustomHostInfo *hop = route->HostByIPAddress(FHostFilter))
            return hop;
        // The hop is not in this file: it contributes no samples.
        TCustomHostInfo *fallback = route->FinalDestination();
        if (fallback)
            fallback->Clear();
        return fallback;
    }
    return route->FinalDestination();
}

void TPeriodSummary::WalkFile(qint32 FirstSample)
{
    if (!FHost)
        return; // no final destination: nothing to walk
    const std::span<const double> times = FCollector->SampleTimes();
    const std::span<const TSample> stored = FHost->StoredSamples();
    const qint64 offset = FHost->StartSampleOffset();
    const qint64 storedCount = static_cast<qint64>(stored.size());
    const qint64 end = FHost->GetSampleCount();
    const qint64 limit = std::min<qint64>(end, static_cast<qint64>(times.size()));

    // The loop's own accumulators never leave it, so they stay in registers;
    // a period crossing gets a copy.
    TAccumulators acc = FAcc;
    qint64 pos = FirstSample;
    for (; pos < limit; ++pos) {
        const double t = times[static_cast<size_t>(pos)];
        if (t > FBoundary) {
            TAccumulators crossing = acc;
            CrossPeriods(t, static_cast<qint32>(pos), crossing);
            acc = crossing;
        }
        const qint64 i = pos - offset;
        if (i < 0 || i >= storedCount)
            continue; // absent or not taken
        const qint32 v = stored[static_cast<size_t>(i)];
        if (v == SAMPLE_LOST) {
            ++acc.Count;
            ++acc.Lost;
        } else if (v >= 0) {
            ++acc.Count;
            if (v < acc.Minimum || acc.Minimum == -1)
                acc.Minimum = v;
            if (v > acc.Maximum || acc.Maximum == -1)
                acc.Maximum = v;
            acc.Sum += v;
            if (acc.Previous != -1)
                acc.JitterSum += std::abs(acc.Previous - v);
            acc.Previous = v;
        }
    }
    FAcc = acc;
    if (pos > FirstSample) {
        FCurrentTime = times[static_cast<size_t>(pos - 1)];
        FHaveCurrentTime = true;
    }
    if (end > limit && pos == limit)
        FCollector->GetTimeData(static_cast<qint32>(limit)); // the host outruns the times: the collector's error
}

void TPeriodSummary::CrossPeriods(double Time, qint32 SamplePosition, TAccumulators &Acc)
{
    while (Time > FBoundary) {
        if (SamplePosition > StartRange || Acc.Count > 0) {
            AddSummaryRow(Acc);
            if (FRowPosition > RowLimit) {
                FTable->SetRowCount(static_cast<int>(FRowPosition));
                throw Exception(RowLimitMessage());
            }
        }
        Acc = TAccumulators();
        if (SamplePosition > StartRange) {
            // Every period writes a row, empty or not.
            FPeriodStart = FBoundary;
            FBoundary = NextBoundary(FBoundary, FPeriodLength, NormalizeToHour);
        } else {
            // No further row can be written before Time: cross the gap at once.
            const TBoundarySkip skip = SkipBoundaries(FBoundary, FPeriodLength, NormalizeToHour, Time);
            FPeriodStart = skip.PeriodStart;
            FBoundary = skip.Boundary;
        }
    }
}

void TPeriodSummary::AddSummaryRow(const TAccumulators &Acc)
{
    const qint64 received = Acc.Count - Acc.Lost;
    TSummaryRow row;
    row.Time = FPeriodStart;
    if (Acc.Count > 0)
        row.LossPercent = double(Acc.Lost) / double(Acc.Count) * 100.0;
    if (received > 0)
        row.Average = double(Acc.Sum) / double(received);
    if (Acc.Minimum >= 0)
        row.Minimum = Acc.Minimum;
    if (Acc.Maximum >= 0)
        row.Maximum = Acc.Maximum;
    row.Count = Acc.Count;
    row.Lost = Acc.Lost;
    if (received > 1)
        row.Jitter = double(Acc.JitterSum) / double(received - 1);
    FTable->SetRow(static_cast<int>(FRowPosition), row);
    ++FRowPosition;
}
