#include "CommandLine.h"

#include "Commands.h"

#include <algorithm>
#include <utility>

namespace {

constexpr qsizetype HelpWidth = 79;

const QString HelpName = QStringLiteral("help");

QString Label(const TCommandOption &Option)
{
    if (Option.Name == HelpName)
        return QStringLiteral("-h, --help");
    QString label = QStringLiteral("--") + Option.Name;
    if (!Option.ValueName.isEmpty())
        label += QLatin1Char(' ') + Option.ValueName;
    return label;
}

// Text wrapped at blanks into lines of at most Width characters (a longer
// word gets a line of its own). A no-break space (U+00A0) keeps two words on
// one line and is written as a blank.
QStringList Wrapped(const QString &Text, qsizetype Width)
{
    QStringList lines;
    QString line;
    for (const QString &word : Text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (!line.isEmpty() && line.size() + 1 + word.size() > Width) {
            lines.append(line);
            line.clear();
        }
        if (!line.isEmpty())
            line += QLatin1Char(' ');
        line += word;
    }
    if (!line.isEmpty() || lines.isEmpty())
        lines.append(line);
    for (QString &l : lines)
        l.replace(QChar(0xA0), QLatin1Char(' '));
    return lines;
}

} // namespace

TCommandLine::TCommandLine(TCommandDefinition Definition) : FDefinition(std::move(Definition))
{
    FDefinition.Options.append({HelpName, QString(), QStringLiteral("show this help and exit")});
}

const TCommandOption *TCommandLine::Find(const QString &Name) const
{
    for (const TCommandOption &option : FDefinition.Options)
        if (option.Name == Name)
            return &option;
    return nullptr;
}

std::optional<int> TCommandLine::Parse(const QStringList &Args)
{
    FValues.clear();
    FArguments.clear();
    for (qsizetype i = 0; i < Args.size(); ++i) {
        const QString &arg = Args.at(i);
        if (arg == QLatin1String("--")) {
            FArguments += Args.mid(i + 1);
            break;
        }
        if (arg == QLatin1String("-h")) {
            WriteText(stdout, HelpText());
            return 0;
        }
        if (!arg.startsWith(QLatin1Char('-')) || arg.size() == 1) {
            FArguments.append(arg); // "-" alone is an argument too
            continue;
        }
        if (!arg.startsWith(QLatin1String("--")))
            return UsageError(QStringLiteral("unknown option '%1'").arg(arg));

        const qsizetype equals = arg.indexOf(QLatin1Char('='));
        const QString name = arg.mid(2, equals < 0 ? -1 : equals - 2);
        const TCommandOption *option = Find(name);
        if (!option)
            return UsageError(QStringLiteral("unknown option '--%1'").arg(name));
        QString value;
        if (option->ValueName.isEmpty()) {
            if (equals >= 0)
                return UsageError(QStringLiteral("--%1 takes no value").arg(name));
        } else if (equals >= 0) {
            value = arg.mid(equals + 1);
        } else if (i + 1 < Args.size()) {
            value = Args.at(++i);
        } else {
            return UsageError(QStringLiteral("--%1 needs a value").arg(name));
        }
        if (name == HelpName) {
            WriteText(stdout, HelpText());
            return 0;
        }
        FValues.insert(name, value);
    }
    return std::nullopt;
}

QString TCommandLine::HelpText() const
{
    QString text = QStringLiteral("Usage: tvexport %1").arg(FDefinition.Name);
    if (!FDefinition.Arguments.isEmpty())
        text += QLatin1Char(' ') + FDefinition.Arguments;
    text += QStringLiteral(" [OPTIONS]\n\n") + FDefinition.Description + QStringLiteral("\nOptions:\n");

    qsizetype labelWidth = 0;
    for (const TCommandOption &option : FDefinition.Options)
        labelWidth = std::max(labelWidth, Label(option).size());
    const qsizetype indent = 2 + labelWidth + 2;
    for (const TCommandOption &option : FDefinition.Options) {
        const QStringList lines = Wrapped(option.Help, HelpWidth - indent);
        text += QStringLiteral("  ") + Label(option).leftJustified(labelWidth + 2) + lines.first() + QLatin1Char('\n');
        for (qsizetype l = 1; l < lines.size(); ++l)
            text += QString(indent, QLatin1Char(' ')) + lines.at(l) + QLatin1Char('\n');
    }
    text += QStringLiteral("\nExit status: 0 done, 1 error (the message is on stderr), 2 usage error.\n");
    return text;
}

int TCommandLine::UsageError(const QString &Message) const
{
    WriteText(stderr, QStringLiteral("tvexport %1: %2\n\n%3").arg(FDefinition.Name, Message, HelpText()));
    return 2;
}
