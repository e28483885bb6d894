// tvexport: the command-line face of the save-file tools.

#include "Commands.h"
#include "ErrorSink.h"
#include "Exceptions.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

struct Command
{
    const char *name;
    const char *summary;
    std::function<int(const QStringList &)> run;
};

const std::vector<Command> &Commands()
{
    static const std::vector<Command> commands = {
        {"dump", "print the data set of a save file as JSON", RunDumpCommand},
        {"convert", "save a save file again in another version, range or uncompressed", RunConvertCommand},
        {"summary", "summarise a batch of save files per period as CSV or tab text", RunSummaryCommand},
        {"probe", "list save files in time order with target, start and sample count", RunProbeCommand},
        {"demo", "write a demo batch of save files", RunDemoCommand},
    };
    return commands;
}

QString Usage()
{
    QString text;
    QTextStream out(&text);
    out << "Usage: tvexport COMMAND [OPTIONS] [ARGS...]\n"
           "       tvexport --help | --version\n"
           "\n"
           "Summarises latency trace save files (*.tv2) and inspects them.\n"
           "\n";
    out << "Commands:\n";
    for (const Command &c : Commands())
        out << "  " << QString::fromLatin1(c.name).leftJustified(10) << ' ' << c.summary << '\n';
    out << "\nRun 'tvexport COMMAND --help' for the options of a command.\n";
    out << "\nOptions:\n"
           "  -h, --help     show this help and exit\n"
           "  --version      show the version and exit\n";
    return text;
}


} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tvexport"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TV_VERSION));
    SetErrorSink([](const QString &message) { WriteErrorToStderr(QStringLiteral("tvexport: ") + message); });

    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        WriteText(stderr, Usage());
        return 2;
    }
    const QString first = args.takeFirst();
    if (first == QLatin1String("-h") || first == QLatin1String("--help")) {
        WriteText(stdout, Usage());
        return 0;
    }
    if (first == QLatin1String("--version")) {
        WriteText(stdout, QStringLiteral("tvexport %1\n").arg(QStringLiteral(TV_VERSION)));
        return 0;
    }
    for (const Command &c : Commands()) {
        if (first == QLatin1String(c.name)) {
            try {
                return c.run(args);
            } catch (const std::exception &e) {
                // Messages made for a dialog carry CR LF line breaks; a terminal wants LF.
                QString message = ExceptionMessage(e);
                message.replace(QLatin1String("\r\n"), QLatin1String("\n"));
                WriteText(stderr, QStringLiteral("tvexport: %1\n").arg(message));
                return 1;
            }
        }
    }
    WriteText(stderr, QStringLiteral("tvexport: unknown command or option '%1'\n\n").arg(first) + Usage());
    return 2;
}
