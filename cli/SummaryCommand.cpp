// tvexport summary: probe, order and summarise a batch of save files and
// write the period table as comma-separated or tab-delimited text.

#include "Commands.h"

#include "CellFormat.h"
#include "DataCollector.h"
#include "FileErrors.h"
#include "PeriodSummary.h"
#include "SaveFileProbe.h"
#include "StatusLog.h"
#include "SummaryExport.h"
#include "SummaryTable.h"
#include "TVUtils.h"

#include <QFile>

#include <optional>

#include <unistd.h>

namespace {

const QString Usage = QStringLiteral(
    "Usage: tvexport summary [OPTIONS] FILE...\n"
    "\n"
    "Probes the save files, orders them by the time of their first sample (a\n"
    "batch whose files trace different targets is refused), walks the samples\n"
    "of the target (or of one hop, see --hop) across the files in time order\n"
    "and writes one row per period: Time (period start), PL% (packet loss),\n"
    "Avg, Min and Max (round trip in ms), Count (samples), Lost and Jitter\n"
    "(mean difference of consecutive round trips). Periods without samples\n"
    "inside a file get rows with Count 0; gaps between files get none. Times\n"
    "and decimals follow the locale (LC_ALL, LANG) unless --iso is given. Lines\n"
    "end in CR LF. Status lines go to stderr, with a progress line when stderr\n"
    "is a terminal.\n"
    "\n"
    "Options:\n"
    "  --period TEXT     period length as a duration text: a number and a unit\n"
    "                    of which only the first letter counts, s(econds),\n"
    "                    m(inutes), h(ours) or d(ays); a number alone is seconds\n"
    "                    (\"10 minutes\", \"2 h\", \"90\"); default \"60 minutes\"\n"
    "  --no-normalize    start each period one period after the previous one,\n"
    "                    counted from the first sample, instead of at whole\n"
    "                    multiples of the period (the default, e.g. on the hour)\n"
    "  --hop ADDRESS     summarise the hop with this IP address instead of the\n"
    "                    target; files whose latest route lacks it contribute\n"
    "                    nothing\n"
    "  --format csv|txt  comma-separated (csv, the default) or tab-delimited text\n"
    "  --output FILE     write to FILE instead of stdout; FILE is replaced only\n"
    "                    once the whole table is written\n"
    "  --iso             times as yyyy-MM-dd HH:mm:ss and a decimal point,\n"
    "                    whatever the locale\n"
    "  --quiet           no status lines or progress on stderr\n"
    "  -h, --help        show this help and exit\n"
    "\n"
    "Exit status: 0 done, 1 error (the message is on stderr), 2 usage error.\n");

// Status lines and progress on stderr. Lines are printed one behind, so that
// a line the log replaces in place ("Loading 2 of 5") is printed once in its
// final form. On a terminal a progress line stays below them, redrawn in
// place.
class TConsoleReporter final : public TStatusLog
{
public:
    explicit TConsoleReporter(bool quiet) : FQuiet(quiet), FTerminal(isatty(fileno(stderr)) == 1) {}
    ~TConsoleReporter() override { Finish(); }
    TConsoleReporter(const TConsoleReporter &) = delete;
    TConsoleReporter &operator=(const TConsoleReporter &) = delete;

    void Clear() override { FPending.reset(); }
    void Append(const QString &Line) override
    {
        FlushPending();
        FPending = Line;
    }
    void ReplaceLast(const QString &Line) override { FPending = Line; }

    void Progress(const char *phase, int index, int count)
    {
        if (FQuiet || !FTerminal)
            return;
        FProgress = QStringLiteral("%1 file %2 of %3 (%4%)")
                        .arg(QString::fromLatin1(phase))
                        .arg(index)
                        .arg(count)
                        .arg(count > 0 ? (index - 1) * 100 / count : 0);
        WriteText(stderr, QStringLiteral("\r\x1b[K") + FProgress);
        std::fflush(stderr);
    }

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
        if (!FPending || FQuiet) {
            FPending.reset();
            return;
        }
        ClearProgress();
        WriteText(stderr, *FPending + QLatin1Char('\n'));
        FPending.reset();
        if (!FProgress.isEmpty())
            WriteText(stderr, FProgress);
        std::fflush(stderr);
    }

    bool FQuiet;
    bool FTerminal;
    std::optional<QString> FPending;
    QString FProgress;
};

} // namespace

int RunSummaryCommand(const QStringList &args)
{
    QStringList files;
    QString periodText = QStringLiteral("60 minutes");
    bool normalize = true;
    QString hop;
    QString format = QStringLiteral("csv");
    QString output;
    bool iso = false;
    bool quiet = false;

    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args.at(i);
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            WriteText(stdout, Usage);
            return 0;
        }
        if (arg == QLatin1String("--")) {
            files += args.mid(i + 1);
            break;
        }
        QString value;
        bool inlineValue = false;
        if (arg.startsWith(QLatin1String("--")) && arg.contains(QLatin1Char('='))) {
            value = arg.mid(arg.indexOf(QLatin1Char('=')) + 1);
            arg = arg.left(arg.indexOf(QLatin1Char('=')));
            inlineValue = true;
        }
        const bool takesValue = arg == QLatin1String("--period") || arg == QLatin1String("--hop") ||
                                arg == QLatin1String("--format") || arg == QLatin1String("--output");
        if (takesValue && !inlineValue) {
            if (i + 1 >= args.size())
                return UsageError("summary", QStringLiteral("%1 needs a value").arg(arg), Usage);
            value = args.at(++i);
        } else if (!takesValue && inlineValue) {
            return UsageError("summary", QStringLiteral("%1 takes no value").arg(arg), Usage);
        }

        if (arg == QLatin1String("--period"))
            periodText = value;
        else if (arg == QLatin1String("--hop")) {
            hop = value.trimmed();
            if (hop.isEmpty())
                return UsageError("summary", QStringLiteral("--hop needs an address"), Usage);
        }
        else if (arg == QLatin1String("--format"))
            format = value.toLower();
        else if (arg == QLatin1String("--output"))
            output = value;
        else if (arg == QLatin1String("--no-normalize"))
            normalize = false;
        else if (arg == QLatin1String("--iso"))
            iso = true;
        else if (arg == QLatin1String("--quiet"))
            quiet = true;
        else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1)
            return UsageError("summary", QStringLiteral("unknown option '%1'").arg(arg), Usage);
        else
            files.append(arg);
    }
    if (files.isEmpty())
        return UsageError("summary", QStringLiteral("no save files given"), Usage);
    if (format != QLatin1String("csv") && format != QLatin1String("txt"))
        return UsageError("summary", QStringLiteral("--format must be csv or txt, not '%1'").arg(format), Usage);
    const std::int64_t periodMs = TextToDuration(periodText, -1);
    if (periodMs <= 0)
        return UsageError("summary", QStringLiteral("'%1' is not a period (e.g. \"10 minutes\")").arg(periodText),
                          Usage);

    TConsoleReporter reporter(quiet);
    TSaveFileList batch;
    ProbeNamingFiles(files, batch, &reporter,
                     [&reporter](int i, int n, const QString &) { reporter.Progress("probing", i, n); });

    TPeriodSummary summary;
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
    reporter.Append(QStringLiteral("%1 rows").arg(table.RowCount() - 1));
    reporter.Finish();

    if (!output.isEmpty()) {
        SaveSummaryToFile(table, output, format);
    } else {
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly))
            throw Exception(QStringLiteral("Cannot write to stdout: %1").arg(out.errorString()));
        WriteSummary(table, format, out);
        if (!out.flush())
            throw Exception(QStringLiteral("Cannot write to stdout: %1").arg(out.errorString()));
    }
    return 0;
}
