// tvexport demo: writes a demo batch of save files.

#include "Commands.h"

#include "CommandLine.h"
#include "DemoBatch.h"
#include "Exceptions.h"

#include <QDir>

namespace {

TCommandDefinition DemoCommand()
{
    return {QStringLiteral("demo"),
            QStringLiteral("DIR"),
            QStringLiteral("Writes a demo batch of three compressed save files of one trace into DIR\n"
                           "(made when missing; files of the same names are replaced): a target behind\n"
                           "eight hops sampled every 10 seconds, 3000 samples per file, a gap of three\n"
                           "hours after the first file, a route change in the second file where a new\n"
                           "hop joins, a hop that answers only after a while, a hop that rate-limits\n"
                           "its replies, loss bursts and latency spikes. The same seed always gives\n"
                           "the same files. Prints the names of the files written.\n"),
            {
                TCommandOption::Integer(QStringLiteral("seed"), QStringLiteral("N"),
                                        QStringLiteral("seed of the generator, 0 to 4294967295 (default 1)"), 0,
                                        0xFFFFFFFFll, 1),
            }};
}

} // namespace

int RunDemoCommand(const QStringList &args)
{
    // Only --seed is read, and its range in the table bounds every value Integer can return.
    TCommandLine line(DemoCommand());
    if (const std::optional<int> done = line.Parse(args))
        return *done;
    TDemoBatchOptions options;
    // The table limits the seed to 0 through 4294967295, so the cast to quint32 keeps all its
    // bits: 4294967295 becomes 0xFFFFFFFF.
    options.Seed = static_cast<quint32>(line.Integer(QStringLiteral("seed")));
    if (line.Arguments().isEmpty())
        return line.UsageError(QStringLiteral("no folder given"));
    // Only one folder is taken; the message names the second argument.
    if (line.Arguments().size() > 1)
        return line.UsageError(QStringLiteral("unexpected argument '%1'").arg(line.Arguments().at(1)));
    const QString folder = line.Arguments().first();
    // QDir::mkpath also creates missing parent folders and succeeds when the folder already
    // exists, so only a real failure to create it stops the command.
    if (!QDir().mkpath(folder))
        throw Exception(QStringLiteral("Cannot create the folder \"%1\"").arg(folder));

    // WriteDemoBatch returns after writing every file, and only then are the names printed, one
    // per line.
    for (const QString &name : WriteDemoBatch(folder, options))
        WriteText(stdout, name + QLatin1Char('\n'));
    return 0;
}
