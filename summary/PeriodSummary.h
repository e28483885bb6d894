#pragma once

#include "CellFormat.h"
#include "SaveFileProbe.h"
#include "StatusLog.h"
#include "SummaryTable.h"

#include <QString>
#include <QtGlobal>

#include <functional>

class TCustomDataCollector;
class TCustomHostInfo;
class TSaveFileReadAhead;

// The period summary of a probed and sorted batch: loads each file in turn
// into one data collector, walks the samples of one host in time order and
// writes one row per period into a summary table.
//
// Two files are in flight: while file N is loaded and walked, file N+1 is
// read and its body inflated (SaveFileReadAhead.h), by a worker thread and,
// while this thread would wait for the worker, by this thread too; the load
// of N+1 then only takes the bytes (the first file, which nobody read ahead,
// is loaded from its file). Nothing beyond N+1 is read before the load of
// N+1 begins, status lines, progress and errors come in file order as the
// files are loaded, and a stop (ForceDone, an error) ends the worker with the
// run.
//
// The window keeps one of these (its Period, ForceDone and StartRange are
// the fields below) and calls GenerateSummary from its open action. Set
// ForceDone (for example from the window's close handler, which runs inside
// ProcessPendingEvents) to stop a run; the finish still runs.
class TPeriodSummary
{
public:
    // Period length in minutes; must be a positive number.
    double Period = 60;
    // Align period boundaries to multiples of the period. Read at every
    // period crossing, so ProcessPendingEvents may change it.
    bool NormalizeToHour = true;
    // Rows of empty periods are written only while the sample position is
    // above this.
    qint32 StartRange = 0;
    // Data rows after which the run stops with the row-limit message.
    qint64 RowLimit = 500000;
    // Stop request; cleared when a run starts.
    bool ForceDone = false;

    // How the table writes its cells (given to it when a run starts); taken
    // from QLocale() when a run starts unless UseCellFormat was called.
    void UseCellFormat(const TCellFormat &Format);

    // Receives "i of n: <file>" before each file is loaded. May be null.
    TStatusLog *StatusLog = nullptr;
    // Called before each file is loaded (Index from 1).
    TFileProgressEvent OnProgress;
    // Called between two files so that pending window events run (the
    // window passes QCoreApplication::processEvents; a handler may set
    // ForceDone or NormalizeToHour). The command line passes none.
    std::function<void()> ProcessPendingEvents;
    // Receives the caption for the host label once the first file with
    // samples is loaded: the chosen host's full description with a host
    // filter, else the collector's target description.
    std::function<void(const QString &Caption)> OnCaption;

    // Runs the summary of Files (sorted) for HostFilter (an IP address text,
    // or empty for the final destination) into Table, loading each file into
    // Collector. The table gets the header row, one data row per period, the
    // cell format and the summary's Info() (NormalizeToHour as the run starts). Errors propagate: the rows written stay
    // in the table but its row count keeps its earlier value (except at the row limit, where the count is set first),
    // and the collector keeps the last file loaded. An error raised while a
    // file is loaded or walked (the row limit included) comes as
    // EBatchFileError naming that file (TBatchStage::Summarising).
    void GenerateSummary(const TSaveFileList &Files, const QString &HostFilter, TCustomDataCollector &Collector,
                         TSummaryTable &Table);

    // Text of the row-limit error.
    static QString RowLimitMessage();

private:
    struct TAccumulators
    {
        qint64 Count = 0;
        qint64 Lost = 0;
        qint32 Minimum = -1;
        qint32 Maximum = -1;
        qint64 Sum = 0;
        // Sum of absolute differences of whole milliseconds (exact).
        qint64 JitterSum = 0;
        qint32 Previous = -1;
    };

    void WalkFiles(TSummaryInfo &Info);
    void LetEventsRun();
    void LoadFile(qint64 Index);
    TCustomHostInfo *ChooseHost();
    void CheckTimes(qint64 Index) const;
    void WalkFile(qint32 FirstSample);
    void CrossPeriods(double Time, qint32 SamplePosition, TAccumulators &Acc);
    void AddSummaryRow(const TAccumulators &Acc);

    // State of one run.
    const TSaveFileList *FFiles = nullptr;
    TSaveFileReadAhead *FReadAhead = nullptr;
    QString FHostFilter;
    TCustomDataCollector *FCollector = nullptr;
    TSummaryTable *FTable = nullptr;
    TCustomHostInfo *FHost = nullptr;
    // The file last loaded (its errors and those of its walk name it), -1
    // before the first and while events run.
    qint64 FFileIndex = -1;
    TCellFormat FFormat;
    bool FFormatGiven = false;
    qint64 FRowPosition = 1;
    double FPeriodLength = 0;
    double FBoundary = 0;
    double FPeriodStart = 0;
    double FCurrentTime = 0;
    bool FHaveCurrentTime = false;
    TAccumulators FAcc;
};
