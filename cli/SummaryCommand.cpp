// tvexport summary: probe, order and summarise a batch of save files and
// write the period table as comma-separated or tab-delimited text.

#include "Commands.h"

#include "CellFormat.h"
#include "CommandLine.h"
#include "DataCollector.h"
#include "MemoryLimitOption.h"
#include "PeriodSummary.h"
#include "SaveFileProbe.h"
#include "StatusLog.h"
#include "SummaryExport.h"
#include "SummaryTable.h"
#include "TVUtils.h"
#include "TextEscape.h"

#include <QIODevice>

#include <cerrno>
#include <cstdio>
#include <optional>

#include <malloc.h>
#include <unistd.h>

namespace {

// The help text only shows the period default; the value used when --period is absent is the
// fallback "60 minutes" in RunSummaryCommand.
TCommandDefinition SummaryCommand()
{
    return {QStringLiteral("summary"),
            QStringLiteral("FILE..."),
            QStringLiteral("Probes the save files, orders them by the time of their first sample (a\n"
                           "batch whose files trace different targets is refused), walks the samples\n"
                           "of the target (or of one hop, see --hop) across the files in time order\n"
                           "and writes one row per period: Time (period start), PL% (packet loss),\n"
                           "Avg, Min and Max (round trip in ms), Count (samples), Lost and Jitter\n"
                           "(mean difference of consecutive round trips). Periods without samples\n"
                           "inside a file get rows with Count 0; gaps between files get none. Times\n"
                           "and decimals follow the locale (LC_ALL, LANG) unless --iso is given. Lines\n"
                           "end in CR LF. Status lines go to stderr, with a progress line when stderr\n"
                           "is a terminal.\n"),
            {
                TCommandOption::Text(
                    QStringLiteral("period"), QStringLiteral("TEXT"),
                    QStringLiteral("period length as a duration text: a number and a unit of which only the first "
                                   "letter counts, s(econds), m(inutes), h(ours) or d(ays); a number alone is seconds "
                                   "(\"10\u00a0minutes\", \"2\u00a0h\", \"90\"); default \"60\u00a0minutes\"")),
                TCommandOption::Flag(QStringLiteral("no-normalize"),
                                     QStringLiteral("start each period one period after the previous one, counted "
                                                    "from the first sample, instead of at whole multiples of the "
                                                    "period (the default, e.g. on the hour)")),
                TCommandOption::Text(QStringLiteral("hop"), QStringLiteral("ADDRESS"),
                                     QStringLiteral("summarise the hop with this IP address instead of the target; "
                                                    "files whose latest route lacks it contribute nothing")),
                TCommandOption::Choice(
                    QStringLiteral("format"), QStringLiteral("csv|txt|json"),
                    QStringLiteral("comma-separated (csv, the default) or tab-delimited text (txt), or one JSON "
                                   "document (json) with target, host, period_minutes, normalized and rows, one a "
                                   "line: time (ISO 8601 local time, yyyy-MM-ddTHH:mm:ss), pl, avg, min, max, count, "
                                   "lost and jitter, numbers at full precision whatever the locale, null where the "
                                   "text leaves a cell blank"),
                    {QStringLiteral("csv"), QStringLiteral("txt"), QStringLiteral("json")}, QStringLiteral("csv")),
                TCommandOption::File(QStringLiteral("output"), QStringLiteral("FILE"),
                                     QStringLiteral("write to FILE instead of stdout; FILE is replaced only once the "
                                                    "whole table is written")),
                TCommandOption::Flag(QStringLiteral("iso"),
                                     QStringLiteral("times as yyyy-MM-dd HH:mm:ss and a decimal point, whatever the "
                                                    "locale")),
                TCommandOption::Flag(QStringLiteral("quiet"), QStringLiteral("no status lines or progress on stderr")),
                MemoryLimitOption(),
            }};
}

// Status lines and progress on stderr. Lines are printed one behind, so that
// a line the log replaces in place ("Loading 2 of 5") is printed once in its
// final form. On a terminal a progress line stays below them, redrawn in
// place.
class TConsoleReporter final : public TStatusLog
{
public:
    // Whether stderr is a terminal is decided once, here; Progress draws nothing unless it is a
    // terminal and quiet is off.
    explicit TConsoleReporter(bool quiet) : FQuiet(quiet), FTerminal(isatty(fileno(stderr)) == 1) {}
    // Finishing in the destructor prints the line still held back and erases the progress line,
    // also when the command leaves through an exception.
    ~TConsoleReporter() override { Finish(); }
    TConsoleReporter(const TConsoleReporter &) = delete;
    TConsoleReporter &operator=(const TConsoleReporter &) = delete;

    // Drops only the held line; lines already printed stay on stderr.
    void Clear() override { FPending.reset(); }
    // Lines carry names read from the files: their control characters are
    // printed escaped.
    void Append(const QString &Line) override
    {
        // The previous line is printed only when a new one is appended. "Loading 1 of 5", then
        // ReplaceLast("Loading 2 of 5"), prints just the second, once the next Append or Finish
        // comes.
        FlushPending();
        FPending = EscapeControls(Line);
    }
    void ReplaceLast(const QString &Line) override { FPending = EscapeControls(Line); }

    // The percentage counts the files done before this one: index 3 of 4 gives (3-1)*100/4 = 50%.
    // A count of 0 gives 0 instead of dividing by zero.
    void Progress(const char *phase, int index, int count)
    {
        if (FQuiet || !FTerminal)
            return;
        FProgress = QStringLiteral("%1 file %2 of %3 (%4%)")
                        .arg(QString::fromLatin1(phase))
                        .arg(index)
                        .arg(count)
                        .arg(count > 0 ? (index - 1) * 100 / count : 0);
        // Carriage return and erase-to-end-of-line let the new progress text overwrite the old one
        // on the same terminal line.
        WriteText(stderr, QStringLiteral("\r\x1b[K") + FProgress);
        std::fflush(stderr);
    }

    // Called from the destructor, so a failed write on stderr is swallowed rather than let out.
    // Clearing FProgress afterwards stops later flushes from redrawing a progress line.
    void Finish() noexcept
    {
        try {
            FlushPending();
            ClearProgress();
            FProgress.clear();
        } catch (...) {
        }
    }

private:
    void ClearProgress()
    {
        if (!FProgress.isEmpty())
            WriteText(stderr, QStringLiteral("\r\x1b[K"));
    }
    void FlushPending()
    {
        // In quiet mode held lines are dropped, not printed, so the holding logic runs unchanged
        // but nothing reaches stderr.
        if (!FPending || FQuiet) {
            FPending.reset();
            return;
        }
        // Erase progress, print the line, then redraw progress, so the progress line always stays
        // below the status lines.
        ClearProgress();
        WriteText(stderr, *FPending + QLatin1Char('\n'));
        FPending.reset();
        if (!FProgress.isEmpty())
            WriteText(stderr, FProgress);
        std::fflush(stderr);
    }

    bool FQuiet;
    bool FTerminal;
    // An empty optional means nothing is held; an empty string inside it would still print a blank
    // line.
    std::optional<QString> FPending;
    QString FProgress;
};

// Standard output as a device that keeps the system's reason of a failed
// write (no exception crosses QIODevice's own code).
class TStdoutDevice : public QIODevice
{
public:
    // errno of the failed write, 0 when no write failed; read after WriteSummary throws.
    int SystemError() const noexcept { return FError; }

protected:
    // Opened write-only, so reading is refused.
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        // errno is cleared first so that a short write that sets no errno can be told apart; it is
        // then reported as EIO.
        errno = 0;
        // Any short write counts as a failure (-1) rather than a partial count.
        if (std::fwrite(data, 1, static_cast<size_t>(size), stdout) == static_cast<size_t>(size))
            return size;
        FError = errno != 0 ? errno : EIO;
        return -1;
    }

private:
    int FError = 0;
};

} // namespace

int RunSummaryCommand(const QStringList &args)
{
    TCommandLine line(SummaryCommand());
    if (const std::optional<int> done = line.Parse(args))
        return *done;
    // Gives an exit code when the --memory-limit value cannot be applied.
    if (const std::optional<int> error = ApplyMemoryLimitOption(line))
        return *error;
    const QStringList files = line.Arguments();
    const QString periodText = line.Value(QStringLiteral("period"), QStringLiteral("60 minutes"));
    const bool normalize = !line.IsSet(QStringLiteral("no-normalize"));
    // Trimmed, so a --hop of blanks counts as empty and is refused below; an absent --hop stays
    // empty and means the target.
    const QString hop = line.Value(QStringLiteral("hop")).trimmed();
    const QString format = line.Choice(QStringLiteral("format"));
    const QString output = line.Value(QStringLiteral("output"));
    const bool iso = line.IsSet(QStringLiteral("iso"));
    const bool quiet = line.IsSet(QStringLiteral("quiet"));

    // IsSet separates "--hop given but blank" from "no --hop"; only the first is an error.
    if (line.IsSet(QStringLiteral("hop")) && hop.isEmpty())
        return line.BadValue(QStringLiteral("hop"), QStringLiteral("an IP address"));
    if (files.isEmpty())
        return line.UsageError(QStringLiteral("no save files given"));
    // A duration text of its own kind ("10 minutes"; "10 ms" is ten minutes),
    // as the window reads it.
    const std::int64_t periodMs = TextToDuration(periodText, -1);
    // -1 is the fallback for unreadable text, so unreadable, zero and negative durations are all
    // refused here.
    if (periodMs <= 0)
        return line.BadValue(QStringLiteral("period"), QStringLiteral("a duration such as \"10 minutes\""));

    // File after file, a few MiB of sample arrays are freed and allocated
    // again, on two threads: keep freed memory for the next file instead of
    // handing it back and faulting it in again (a tenth of the CPU time).
    mallopt(M_MMAP_THRESHOLD, 8 * 1024 * 1024);
    // Free memory at the top of the heap goes back to the system only once it exceeds 16 MiB.
    mallopt(M_TRIM_THRESHOLD, 16 * 1024 * 1024);

    // Built before probing so probe status and progress already go through it.
    TConsoleReporter reporter(quiet);
    TSaveFileList batch;
    ProbeSaveFiles(files, batch, &reporter,
                   [&reporter](int i, int n, const QString &) { reporter.Progress("probing", i, n); });

    TPeriodSummary summary;
    // Milliseconds to minutes as a double: "90" is 90000 ms, which gives 1.5.
    summary.Period = double(periodMs) / 60000.0;
    summary.NormalizeToHour = normalize;
    summary.StatusLog = &reporter;
    summary.OnProgress = [&reporter](int i, int n, const QString &) { reporter.Progress("summarising", i, n); };
    summary.OnCaption = [&reporter](const QString &caption) { reporter.Append(QStringLiteral("Host: ") + caption); };
    if (iso)
        summary.UseCellFormat(TCellFormat::IsoFormat());
    TSummaryTable table;
    TDataCollector collector;
    summary.GenerateSummary(batch, hop, collector, table);
    // Reported as one less than RowCount, and appended before Finish so that this line is printed
    // too.
    reporter.Append(QStringLiteral("%1 rows").arg(table.RowCount() - 1));
    // Settles stderr (last line printed, progress erased) before the table is written, so the two
    // do not interleave on a terminal.
    reporter.Finish();

    if (!output.isEmpty()) {
        SaveSummaryToFile(table, output, format);
    } else {
        TStdoutDevice out;
        // The device must be open for WriteSummary's writes to reach writeData.
        if (!out.open(QIODevice::WriteOnly))
            throw Exception(QStringLiteral("Cannot write to standard output"));
        try {
            WriteSummary(table, format, out);
        } catch (const std::exception &) {
            // No system error recorded means the failure came from elsewhere; it is rethrown
            // unchanged.
            if (out.SystemError() == 0)
                throw;
            // A failed write is reported with its errno, for example a closed pipe or a full disk.
            RaiseOutputError(out.SystemError());
        }
    }
    // Failures leave by exception, so reaching here means the table was written.
    return 0;
}
