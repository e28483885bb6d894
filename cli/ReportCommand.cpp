// tvexport report: the text report of the trace grid, as "Copy as text"
// puts it on the clipboard.

#include "Commands.h"

#include "CommandLine.h"
#include "DataCollector.h"
#include "GridFileView.h"
#include "GridReport.h"
#include "MemoryLimitOption.h"
#include "TrevalonGrid.h"

#include <limits>
#include <optional>

namespace {

TCommandDefinition ReportCommand()
{
    return {QStringLiteral("report"),
            QStringLiteral("FILE"),
            QStringLiteral("Shows the save file in the trace grid as the hop window does (the file's\n"
                           "last route, from hop 1) and prints the grid's text report byte for byte as\n"
                           "\"Copy as text\" makes it, lines ending in CR LF: by default the sample\n"
                           "listing with the destination's ping statistics, with --summary the\n"
                           "statistics table. Times follow the locale unless --iso is given.\n"),
            {
                TCommandOption::Flag(QStringLiteral("summary"), QStringLiteral("print the statistics table per hop")),
                TCommandOption::Integer(QStringLiteral("samples"), QStringLiteral("N"),
                                        QStringLiteral("cover only the newest N samples (default 0: all samples)"), 0,
                                        std::numeric_limits<qint32>::max(), 0),
                TCommandOption::Flag(QStringLiteral("iso"), QStringLiteral("print times as yyyy-MM-dd HH:mm:ss")),
                MemoryLimitOption(),
            }};
}

} // namespace

int RunReportCommand(const QStringList &args)
{
    TCommandLine line(ReportCommand());
    if (const std::optional<int> done = line.Parse(args))
        return *done;
    if (const std::optional<int> error = ApplyMemoryLimitOption(line))
        return *error;
    // No file and several files get different messages; only exactly one file is reported.
    if (line.Arguments().size() != 1)
        return line.UsageError(line.Arguments().isEmpty() ? QStringLiteral("no save file given")
                                                          : QStringLiteral("only one save file can be reported"));
    // The table bounds the value to 0 and above, and 0 covers all samples.
    const auto samples = static_cast<qint32>(line.Integer(QStringLiteral("samples")));

    TDataCollector collector;
    // Unlike render, the grid keeps its own style and column widths, since only text is produced.
    TTrevalonGrid grid;
    ShowFileInGrid(grid, collector, line.Arguments().first(), samples);
    // The flags choose the statistics table over the sample listing and ISO times over locale
    // times. The text already holds its CR LF line ends and is written as it comes.
    WriteText(stdout, GridReportText(grid, line.IsSet(QStringLiteral("summary")), line.IsSet(QStringLiteral("iso"))));
    return 0;
}
