// tvexport: the command-line face of the save-file tools.

#include "Commands.h"
#include "ErrorSink.h"
#include "Exceptions.h"
#include "FileNames.h"
#include "TextEscape.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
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
        {"summary", "summarise a batch of save files per period as CSV, tab text or JSON", RunSummaryCommand},
        {"probe", "list save files in time order with target, start and sample count", RunProbeCommand},
        {"resolve", "look up host names as the tracer does and print their addresses", RunResolveCommand},
        {"demo", "write a demo batch of save files", RunDemoCommand},
        {"report", "print the trace grid's text report of a save file", RunReportCommand},
        {"render", "draw the trace grid of a save file into a PNG image", RunRenderCommand},
        {"merge", "join save files of one target into one save file", RunMergeCommand},
        {"cargo", "preview the payload of a probe from a packet cargo template", RunCargoCommand},
        {"traceroute", "trace the path to a target once through the probing engine", RunTracerouteCommand},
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
    out << "\nEnvironment:\n"
           "  TV_MEMORY_LIMIT  most memory the data of one loaded file may take (512M, 4G),\n"
           "                   unless --memory-limit says otherwise\n";
    return text;
}

// An error as the terminal shows it: its message, then the messages of the
// errors it wraps, innermost last. An inner message that the one before
// already ends with (a message that took its inner one's text) is not
// repeated. Every line break inside a message becomes a line of its own:
// messages made for a dialog break lines with CR LF or a bare CR, which a
// terminal would use to overwrite the line; other control characters (of
// names read from a file) are printed escaped. The first line carries the
// program's name, the others are indented.
QString ErrorReport(const std::exception &error)
{
    QStringList messages{ExceptionMessage(error)};
    const auto *ours = dynamic_cast<const Exception *>(&error);
    std::exception_ptr inner = ours ? ours->InnerException() : nullptr;
    while (inner) {
        const QString message = ExceptionMessage(inner);
        if (!messages.last().endsWith(message))
            messages.append(message);
        try {
            std::rethrow_exception(inner);
        } catch (const Exception &e) {
            inner = e.InnerException();
        } catch (...) {
            inner = nullptr;
        }
    }
    QString report;
    const QStringList lines = SplitLines(messages.join(QLatin1Char('\n')));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i == 0)
            report += QStringLiteral("tvexport: ");
        else if (!lines[i].isEmpty())
            report += QStringLiteral("  ");
        report += EscapeControls(lines[i]) + QLatin1Char('\n');
    }
    return report;
}

// Commands that build a trace grid need a widget application; they run on
// the offscreen platform unless one is chosen, as no window is ever shown.
bool NeedsWidgets(int argc, char *argv[])
{
    if (argc < 2)
        return false;
    return std::strcmp(argv[1], "report") == 0 || std::strcmp(argv[1], "render") == 0;
}

std::unique_ptr<QCoreApplication> MakeApplication(int &argc, char *argv[])
{
    if (!NeedsWidgets(argc, argv))
        return std::make_unique<QCoreApplication>(argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace

int main(int argc, char *argv[])
{
    const std::unique_ptr<QCoreApplication> app = MakeApplication(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tvexport"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TV_VERSION));
    SetErrorSink([](const QString &message) { WriteErrorToStderr(QStringLiteral("tvexport: ") + message); });

    // Arguments are taken as the bytes given (file names need not be UTF-8);
    // QCoreApplication::arguments() would mangle those that are not.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(DecodeFileName(QByteArray(argv[i])));
    if (args.isEmpty()) {
        WriteText(stderr, Usage());
        return 2;
    }
    const QString first = args.takeFirst();
    const Command *command = nullptr;
    for (const Command &c : Commands()) {
        if (first == QLatin1String(c.name))
            command = &c;
    }
    if (!command && first != QLatin1String("-h") && first != QLatin1String("--help")
        && first != QLatin1String("--version")) {
        WriteText(stderr, QStringLiteral("tvexport: unknown command or option '%1'\n\n").arg(first) + Usage());
        return 2;
    }
    // Whatever the command printed is only done once stdout took all of it.
    try {
        int code = 0;
        if (command)
            code = command->run(args);
        else if (first == QLatin1String("--version"))
            WriteText(stdout, QStringLiteral("tvexport %1\n").arg(QStringLiteral(TV_VERSION)));
        else
            WriteText(stdout, Usage());
        FlushOutput();
        return code;
    } catch (const std::exception &e) {
        WriteText(stderr, ErrorReport(e));
        return 1;
    }
}
