// tvexport demo: writes a demo batch of save files.

#include "Commands.h"

#include "DemoBatch.h"
#include "Exceptions.h"

#include <QDir>

namespace {

const QString Usage = QStringLiteral(
    "Usage: tvexport demo DIR [--seed N]\n"
    "\n"
    "Writes a demo batch of three compressed save files of one trace into DIR\n"
    "(made when missing; files of the same names are replaced): a target behind\n"
    "eight hops sampled every 10 seconds, 3000 samples per file, a gap of three\n"
    "hours after the first file, a route change in the second file where a new\n"
    "hop joins, a hop that answers only after a while, a hop that rate-limits\n"
    "its replies, loss bursts and latency spikes. The same seed always gives\n"
    "the same files. Prints the names of the files written.\n"
    "\n"
    "Options:\n"
    "  --seed N     seed of the generator, 0 to 4294967295 (default 1)\n"
    "  -h, --help   show this help and exit\n"
    "\n"
    "Exit status: 0 done, 1 error (the message is on stderr), 2 usage error.\n");

} // namespace

int RunDemoCommand(const QStringList &args)
{
    QString folder;
    TDemoBatchOptions options;
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString arg = args.at(i);
        if (arg == QLatin1String("-h") || arg == QLatin1String("--help")) {
            WriteText(stdout, Usage);
            return 0;
        }
        QString value;
        bool inlineValue = false;
        if (arg.startsWith(QLatin1String("--seed="))) {
            value = arg.mid(7);
            arg = QStringLiteral("--seed");
            inlineValue = true;
        }
        if (arg == QLatin1String("--seed")) {
            if (!inlineValue) {
                if (i + 1 >= args.size())
                    return UsageError("demo", QStringLiteral("--seed needs a value"), Usage);
                value = args.at(++i);
            }
            bool ok = false;
            const qulonglong seed = value.toULongLong(&ok);
            if (!ok || seed > 0xFFFFFFFFull)
                return UsageError("demo", QStringLiteral("'%1' is not a seed").arg(value), Usage);
            options.Seed = static_cast<quint32>(seed);
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            return UsageError("demo", QStringLiteral("unknown option '%1'").arg(arg), Usage);
        } else if (folder.isEmpty()) {
            folder = arg;
        } else {
            return UsageError("demo", QStringLiteral("unexpected argument '%1'").arg(arg), Usage);
        }
    }
    if (folder.isEmpty())
        return UsageError("demo", QStringLiteral("no folder given"), Usage);
    if (!QDir().mkpath(folder))
        throw Exception(QStringLiteral("Cannot create the folder \"%1\"").arg(folder));

    for (const QString &name : WriteDemoBatch(folder, options))
        WriteText(stdout, name + QLatin1Char('\n'));
    return 0;
}
