// tvexport render: the trace grid of a save file drawn into a PNG image.

#include "Commands.h"

#include "CommandLine.h"
#include "DataCollector.h"
#include "FileReplace.h"
#include "GridFileView.h"
#include "MemoryLimitOption.h"
#include "TrevalonGrid.h"

#include <QBuffer>
#include <QImage>

#include <limits>

namespace {

// This is used when --width is not given; the option table keeps values within MinWidth and
// MaxWidth.
constexpr int DefaultWidth = 1000;
constexpr int MinWidth = 100;
// Wide enough for any screen, small enough that the image stays a few
// hundred megabytes at most.
constexpr int MaxWidth = 20000;

// Widths of the grid's columns before the graph: Hop, PL%, IP, Name, Avg,
// Cur (those of the hop-selection window); the graph takes the rest.
constexpr qint32 ColumnWidths[] = {28, 34, 90, 222, 34, 34};

TCommandDefinition RenderCommand()
{
    return {
        QStringLiteral("render"),
        QStringLiteral("FILE"),
        QStringLiteral("Loads the save file FILE, shows its last route in the trace grid as the hop\n"
                       "selection window of the desktop program does (hop, loss, address, name,\n"
                       "average and current round trip, and the latency graph; starting at hop 1,\n"
                       "not sorted) and draws every cell of the grid into a PNG image, without a\n"
                       "display.\n"),
        {
            TCommandOption::File(QStringLiteral("output"), QStringLiteral("FILE"),
                                 QStringLiteral("the PNG file to write (required; also -o FILE); it is replaced "
                                                "only once the whole image is written")),
            TCommandOption::Integer(QStringLiteral("width"), QStringLiteral("PIXELS"),
                                    QStringLiteral("width of the image, 100 to 20000 (default 1000); the graph "
                                                   "column takes what the other columns leave"),
                                    MinWidth, MaxWidth, DefaultWidth),
            TCommandOption::Integer(QStringLiteral("samples"), QStringLiteral("N"),
                                    QStringLiteral("statistics over the newest N samples only (default: all samples)"),
                                    0, std::numeric_limits<qint32>::max(), 0),
            MemoryLimitOption(),
        }};
}

// "-o FILE" is "--output FILE".
QStringList WithLongOptions(const QStringList &args)
{
    // Arguments after "--" pass unchanged, so a file named -o can still be given, and "--" itself
    // is kept for Parse. Only an exact "-o" is rewritten: "-o x.png f" becomes "--output x.png f".
    QStringList result;
    bool plain = false;
    for (const QString &arg : args) {
        if (arg == QLatin1String("--"))
            plain = true;
        result << (!plain && arg == QLatin1String("-o") ? QStringLiteral("--output") : arg);
    }
    return result;
}

} // namespace

int RunRenderCommand(const QStringList &args)
{
    TCommandLine line(RenderCommand());
    // The rewrite happens before parsing, so the parser only ever sees the long form.
    if (const std::optional<int> done = line.Parse(WithLongOptions(args)))
        return *done;
    if (const std::optional<int> error = ApplyMemoryLimitOption(line))
        return *error;
    if (line.Arguments().size() != 1)
        return line.UsageError(QStringLiteral("expected one FILE, got %1").arg(line.Arguments().size()));
    // --output is required even though it is an option: an empty value is a usage error, reported
    // before any file is read.
    const QString output = line.Value(QStringLiteral("output"));
    if (output.isEmpty())
        return line.UsageError(QStringLiteral("--output is required"));
    // Both values lie within the table's bounds, so the casts keep them, and samples 0 means all
    // samples.
    const auto width = static_cast<int>(line.Integer(QStringLiteral("width")));
    const auto samples = static_cast<qint32>(line.Integer(QStringLiteral("samples")));

    // The collector outlives the grid bound to it.
    TDataCollector collector;
    TTrevalonGrid grid;
    // The classic style and the fixed widths give the image the look of the hop-selection window.
    grid.SetDrawingStyle(TTrevalonGrid::gdsClassic);
    // The loop is bounded by both the array and the grid's column count, so a grid with fewer than
    // six columns takes only its first widths.
    for (qint32 col = 0; col < static_cast<qint32>(std::size(ColumnWidths)) && col < grid.ColCount(); ++col)
        grid.SetColWidths(col, ColumnWidths[col]);
    // This loads the file into the collector and fills the grid from it, limited to the newest
    // samples when samples is not 0.
    ShowFileInGrid(grid, collector, line.Arguments().first(), samples);
    const QImage image = grid.RenderImage(width);

    // The PNG is built in memory so that OUT is only touched after encoding succeeds;
    // ReplaceFileContent then writes the complete bytes.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw Exception(QStringLiteral("Cannot encode the image as PNG."));
    ReplaceFileContent(output, png);
    return 0;
}
