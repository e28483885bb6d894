/*
 * Reads a command's arguments against its option table and produces the typed values, the help and
 * the usage errors. Read walks the arguments once. It keeps each option's last text in FValues and
 * the plain arguments in FArguments, then Check tests each kept value by its kind and stores its
 * number (the integer, the index of the choice, or milliseconds) in FNumbers. Parse wraps Read
 * with the printing. Integer, DurationMs and Choice look in FNumbers first and fall back on the
 * option's default. HelpText lays the table out with Label and Wrapped, and UsageError and
 * BadValue put it after a message on stderr.
 */
#include "CommandLine.h"

#include "Commands.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// HelpText wraps each option's help so that the indent plus the text takes at most this many
// characters.
constexpr qsizetype HelpWidth = 79;

// The name of the flag the constructor adds to every command; Label and Read treat it apart from
// the table's own options.
const QString HelpName = QStringLiteral("help");

// Help gets "-h, --help" whatever its Short says; any other option gets "--name", with "-x, "
// before it when it has a short name and " VALUE" after it when it has a value name, e.g. "--size
// BYTES".
QString Label(const TCommandOption &Option)
{
    if (Option.Name == HelpName)
        return QStringLiteral("-h, --help");
    QString label = QStringLiteral("--") + Option.Name;
    if (!Option.Short.isEmpty())
        label = QStringLiteral("-%1, %2").arg(Option.Short, label);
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
        // A word starts a new line only when the blank and the word would pass Width: with Width
        // 10, "ab cde fgh" makes 6 + 1 + 3 = 10 and stays on one line.
        if (!line.isEmpty() && line.size() + 1 + word.size() > Width) {
            lines.append(line);
            line.clear();
        }
        if (!line.isEmpty())
            line += QLatin1Char(' ');
        line += word;
    }
    // An empty text still gives one empty line, so HelpText can always take lines.first().
    if (!line.isEmpty() || lines.isEmpty())
        lines.append(line);
    for (QString &l : lines)
        l.replace(QChar(0xA0), QLatin1Char(' '));
    return lines;
}

// "1 ms", "600 s": a bound of a duration as the messages name it.
QString DurationBoundText(qint64 Ms)
{
    // 600000 gives "600 s", 1500 gives "1500 ms", and 0 gives "0 s".
    return Ms % 1000 == 0 ? QStringLiteral("%1 s").arg(Ms / 1000) : QStringLiteral("%1 ms").arg(Ms);
}

// What a value of the option's kind must be, as the messages say it.
QString Needed(const TCommandOption &Option)
{
    switch (Option.Kind) {
    case TOptionKind::Integer: {
        // A maximum at the qint32 or qint64 limit counts as no upper bound; with a negative Min
        // the full range is printed anyway, e.g. the cargo sample option reads "from -2147483648
        // to 2147483647".
        const bool open =
            Option.Max == std::numeric_limits<qint32>::max() || Option.Max == std::numeric_limits<qint64>::max();
        if (open && Option.Min >= 0)
            return QStringLiteral("a whole number of %1 or more").arg(Option.Min);
        return QStringLiteral("a whole number from %1 to %2").arg(Option.Min).arg(Option.Max);
    }
    case TOptionKind::Choice:
        return QStringLiteral("one of ") + Option.Choices.join(QStringLiteral(", "));
    case TOptionKind::Duration:
        return QStringLiteral("a time from %1 to %2 (seconds, or a number with \"s\" or \"ms\")")
            .arg(DurationBoundText(Option.Min), DurationBoundText(Option.Max));
    case TOptionKind::File:
        return QStringLiteral("a file name");
    // Check accepts every Flag and Text value and so never asks for their wording; they fall to
    // the generic "a value".
    case TOptionKind::Flag:
    case TOptionKind::Text:
        break;
    }
    return QStringLiteral("a value");
}

} // namespace

// Returns a changed copy; the option it is called on keeps its short name.
TCommandOption TCommandOption::WithShort(QString ShortName) const
{
    TCommandOption option = *this;
    option.Short = std::move(ShortName);
    return option;
}

// A flag gets no value name, which the constructor needs to keep its kind Flag.
TCommandOption TCommandOption::Flag(QString Name, QString Help)
{
    return {std::move(Name), QString(), std::move(Help), TOptionKind::Flag};
}

TCommandOption TCommandOption::Text(QString Name, QString ValueName, QString Help)
{
    return {std::move(Name), std::move(ValueName), std::move(Help), TOptionKind::Text};
}

TCommandOption TCommandOption::File(QString Name, QString ValueName, QString Help)
{
    return {std::move(Name), std::move(ValueName), std::move(Help), TOptionKind::File};
}

// Without a Default, a command must ask IsSet before calling Integer on this option.
TCommandOption TCommandOption::Integer(QString Name, QString ValueName, QString Help, qint64 Min, qint64 Max,
                                       std::optional<qint64> Default)
{
    return {std::move(Name), std::move(ValueName), std::move(Help), TOptionKind::Integer, Min, Max, Default};
}

TCommandOption TCommandOption::Choice(QString Name, QString ValueName, QString Help, QStringList Choices,
                                      QString DefaultChoice)
{
    TCommandOption option{std::move(Name), std::move(ValueName), std::move(Help), TOptionKind::Choice};
    option.Choices = std::move(Choices);
    option.DefaultChoice = std::move(DefaultChoice);
    return option;
}

// The range and the default are in milliseconds and go into Min, Max and Default.
TCommandOption TCommandOption::Duration(QString Name, QString ValueName, QString Help, qint64 MinMs, qint64 MaxMs,
                                        qint64 DefaultMs)
{
    return {std::move(Name), std::move(ValueName), std::move(Help), TOptionKind::Duration, MinMs, MaxMs, DefaultMs};
}

QString BadValueMessage(const QString &Subject, const QString &Needed, const QString &Value)
{
    return QStringLiteral("%1 needs %2, not '%3'").arg(Subject, Needed, Value);
}

QString BadOptionValue(const QString &Name, const QString &Needed, const QString &Value)
{
    return BadValueMessage(QStringLiteral("'--%1'").arg(Name), Needed, Value);
}

std::optional<double> ParseDurationMs(const QString &Text)
{
    // One unsigned decimal number, with an optional fraction, an optional lowercase "ms" or "s"
    // and blanks around it; a sign, an exponent or "S" do not match.
    static const QRegularExpression pattern(QStringLiteral("^\\s*(\\d+(?:\\.\\d+)?)\\s*(ms|s)?\\s*$"));
    const QRegularExpressionMatch match = pattern.match(Text);
    if (!match.hasMatch())
        return std::nullopt;
    const double value = match.captured(1).toDouble();
    // A number alone is seconds: "2" gives 2000, "1.5 s" gives 1500 and "500ms" gives 500.
    return match.captured(2) == QLatin1String("ms") ? value : value * 1000;
}

// Help is appended after the table's options, so the help lists it last. An option without a value
// name becomes a flag before the checks. The asserts then reject a flag that shows a value name,
// and a short name longer than one character or equal to "h" or "-".
TCommandLine::TCommandLine(TCommandDefinition Definition) : FDefinition(std::move(Definition))
{
    FDefinition.Options.append(TCommandOption::Flag(HelpName, QStringLiteral("show this help and exit")));
    for (TCommandOption &option : FDefinition.Options) {
        if (option.ValueName.isEmpty())
            option.Kind = TOptionKind::Flag;
        Q_ASSERT_X(option.Kind != TOptionKind::Flag || option.ValueName.isEmpty(), "TCommandLine",
                   "a flag shows no value name");
        Q_ASSERT_X(option.Short.size() <= 1 && option.Short != QLatin1String("h") && option.Short != QLatin1String("-"),
                   "TCommandLine", "a short name is one character other than h and -");
    }
}

// The first option whose long name is Name, or null.
const TCommandOption *TCommandLine::Find(const QString &Name) const
{
    for (const TCommandOption &option : FDefinition.Options)
        if (option.Name == Name)
            return &option;
    return nullptr;
}

const TCommandOption *TCommandLine::FindShort(const QString &Short) const
{
    for (const TCommandOption &option : FDefinition.Options)
        if (!option.Short.isEmpty() && option.Short == Short)
            return &option;
    return nullptr;
}

TCommandLine::TReadResult TCommandLine::Read(const QStringList &Args)
{
    // The state is cleared so that a second Read starts afresh.
    FValues.clear();
    FNumbers.clear();
    FArguments.clear();
    for (qsizetype i = 0; i < Args.size(); ++i) {
        const QString &arg = Args.at(i);
        if (arg == QLatin1String("--")) {
            FArguments += Args.mid(i + 1);
            break;
        }
        // "-h" ends reading at once, so nothing after it is checked.
        if (arg == QLatin1String("-h"))
            return {true, {}};
        if (!arg.startsWith(QLatin1Char('-')) || arg.size() == 1) {
            FArguments.append(arg); // "-" alone is an argument too
            continue;
        }
        if (!arg.startsWith(QLatin1String("--"))) {
            // The whole text after "-" must be a short name, so "-ab" or "-x=3" is an unknown
            // option.
            const TCommandOption *option = FindShort(arg.mid(1));
            if (!option)
                return {false, QStringLiteral("unknown option '%1'").arg(arg)};
            if (option->Kind != TOptionKind::Flag) {
                if (i + 1 >= Args.size())
                    return {false, QStringLiteral("'%1' needs a value").arg(arg)};
                // The next argument is taken as the value even when it starts with "-".
                FValues.insert(option->Name, Args.at(++i));
            } else {
                // A flag is stored with an empty value so that IsSet sees it.
                FValues.insert(option->Name, QString());
            }
            continue;
        }

        const qsizetype equals = arg.indexOf(QLatin1Char('='));
        // The name runs from after "--" to the first "=": "--size=32" gives "size" and the value
        // "32"; "--size" (equals -1) takes the rest.
        const QString name = arg.mid(2, equals < 0 ? -1 : equals - 2);
        const TCommandOption *option = Find(name);
        if (!option)
            return {false, QStringLiteral("unknown option '--%1'").arg(name)};
        QString value;
        if (option->Kind == TOptionKind::Flag) {
            if (equals >= 0)
                return {false, QStringLiteral("'--%1' takes no value").arg(name)};
        } else if (equals >= 0) {
            // The value may be empty ("--size="); Check then judges it as given.
            value = arg.mid(equals + 1);
        } else if (i + 1 < Args.size()) {
            value = Args.at(++i);
        } else {
            return {false, QStringLiteral("'--%1' needs a value").arg(name)};
        }
        // Help is tested after the value checks, so "--help=x" is refused as taking no value.
        if (name == HelpName)
            return {true, {}};
        // Insert overwrites, so a repeated option keeps its last value.
        FValues.insert(name, value);
    }
    // The last value of each option counts: check them once all are read.
    for (const TCommandOption &option : FDefinition.Options) {
        const auto value = FValues.constFind(option.Name);
        if (value == FValues.cend())
            continue;
        // Values are checked in table order, so the first refused option in the table is the one
        // reported.
        if (QString error = Check(option, *value); !error.isEmpty())
            return {false, error};
    }
    return {};
}

std::optional<int> TCommandLine::Parse(const QStringList &Args)
{
    const TReadResult result = Read(Args);
    // Help comes first: Read returns either help or an error, never both.
    if (result.Help) {
        WriteText(stdout, HelpText());
        return 0;
    }
    if (!result.Error.isEmpty())
        return UsageError(result.Error);
    return std::nullopt;
}

QString TCommandLine::Check(const TCommandOption &Option, const QString &Value)
{
    switch (Option.Kind) {
    case TOptionKind::Flag:
    case TOptionKind::Text:
        return {};
    case TOptionKind::File:
        if (!Value.isEmpty())
            return {};
        break;
    case TOptionKind::Integer: {
        bool ok = false;
        // Blanks around the number are allowed; a number beyond qint64 fails toLongLong and is
        // refused.
        const qint64 number = Value.trimmed().toLongLong(&ok);
        if (ok && number >= Option.Min && number <= Option.Max) {
            FNumbers.insert(Option.Name, number);
            return {};
        }
        break;
    }
    case TOptionKind::Choice:
        for (qsizetype c = 0; c < Option.Choices.size(); ++c) {
            if (Option.Choices.at(c).compare(Value.trimmed(), Qt::CaseInsensitive) == 0) {
                // The index is stored, so Choice returns the word as the table spells it, not as
                // typed.
                FNumbers.insert(Option.Name, c);
                return {};
            }
        }
        break;
    case TOptionKind::Duration: {
        const std::optional<double> ms = ParseDurationMs(Value);
        // The bounds are tested before the cut to whole milliseconds: with Min 1, "0.5ms" is
        // refused.
        if (ms && *ms >= double(Option.Min) && *ms <= double(Option.Max)) {
            // The cast cuts toward zero: "1.0005 s" is 1000.5 and gives 1000.
            FNumbers.insert(Option.Name, static_cast<qint64>(*ms));
            return {};
        }
        break;
    }
    }
    // Every refused value ends here with the option's name, the wording of its kind and the value
    // as given.
    return BadOptionValue(Option.Name, Needed(Option), Value);
}

qint64 TCommandLine::Integer(const QString &Name) const
{
    const TCommandOption *option = Find(Name);
    Q_ASSERT_X(option && option->Kind == TOptionKind::Integer, "TCommandLine::Integer", "no integer option");
    // FNumbers holds only values that passed Check, so a stored number is within [Min, Max].
    if (const auto number = FNumbers.constFind(Name); number != FNumbers.cend())
        return *number;
    Q_ASSERT_X(option && option->Default, "TCommandLine::Integer", "an option without default was not given");
    // Without a default and with the asserts off, 0 is returned.
    return option && option->Default ? *option->Default : 0;
}

qint64 TCommandLine::DurationMs(const QString &Name) const
{
    const TCommandOption *option = Find(Name);
    Q_ASSERT_X(option && option->Kind == TOptionKind::Duration, "TCommandLine::DurationMs", "no duration option");
    if (const auto number = FNumbers.constFind(Name); number != FNumbers.cend())
        return *number;
    return option && option->Default ? *option->Default : 0;
}

QString TCommandLine::Choice(const QString &Name) const
{
    const TCommandOption *option = Find(Name);
    Q_ASSERT_X(option && option->Kind == TOptionKind::Choice, "TCommandLine::Choice", "no choice option");
    if (!option)
        return {};
    if (const auto index = FNumbers.constFind(Name); index != FNumbers.cend())
        return option->Choices.at(*index);
    return option->DefaultChoice;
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
    // Example with the cargo table: the widest label is "--size BYTES" (12), so the indent is 16
    // and the help is wrapped at 63 characters.
    const qsizetype indent = 2 + labelWidth + 2;
    for (const TCommandOption &option : FDefinition.Options) {
        const QStringList lines = Wrapped(option.Help, HelpWidth - indent);
        // The label is padded to labelWidth + 2, so every first help line starts at the indent.
        text += QStringLiteral("  ") + Label(option).leftJustified(labelWidth + 2) + lines.first() + QLatin1Char('\n');
        for (qsizetype l = 1; l < lines.size(); ++l)
            text += QString(indent, QLatin1Char(' ')) + lines.at(l) + QLatin1Char('\n');
    }
    text += QStringLiteral("\nExit status: 0 done, 1 error (the message is on stderr), 2 usage error.\n");
    return text;
}

int TCommandLine::UsageError(const QString &Message) const
{
    // The message, a blank line and the full help go to stderr; 2 is the exit code of a usage
    // error.
    WriteText(stderr, QStringLiteral("tvexport %1: %2\n\n%3").arg(FDefinition.Name, Message, HelpText()));
    return 2;
}

int TCommandLine::BadValue(const QString &Name, const QString &Needed) const
{
    // Value gives the text as typed, or an empty text when the option was not given.
    return UsageError(BadOptionValue(Name, Needed, Value(Name)));
}
