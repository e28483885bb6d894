#pragma once

// The one option parser behind every command of tvexport. A command is
// described by a table (its arguments, the text of its help and its
// options); the parser reads the command line from it, checks each option's
// value by its kind, and the help is generated from it.
//
// Accepted forms, alike in every command: "--name value" and "--name=value"
// for an option with a value (the next argument is the value even when it
// starts with "-"), "--name" for a flag, "-h"/"--help" anywhere, "-x" (and
// "-x value") for an option with the short name x, and "--",
// after which every argument is a plain argument. Options and arguments may
// come in any order; an option given twice keeps its last value.
//
// A value that does not fit its kind is a usage error in one wording for
// every command: "'--queries' needs a whole number from 1 to 10, not 'abc'"
// (BadOptionValue). Options with checks of their own use that wording too.
//
// Why not QCommandLineParser: it reports a missing value, a value given to a
// flag and an unknown option only as one translated sentence, so a command
// could not name the option in its own words ("--period needs a value",
// "--quiet takes no value") without reading Qt's wording back; and its
// generated help puts the program, not the command, on the usage line.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What an option's value must be.
enum class TOptionKind {
    // No value.
    Flag,
    // Any text.
    Text,
    // A file name: any text but an empty one.
    File,
    // A whole number within [Min, Max].
    Integer,
    // One word of Choices, in any letter case.
    Choice,
    // A time: seconds, or a number with "s" or "ms" ("2", "1.5 s", "500ms"),
    // within [Min, Max] milliseconds.
    Duration,
};

// One option of a command. The help shows Name, ValueName and Help only:
// whatever the kind checks, the paragraph states it in its own words.
struct TCommandOption
{
    // Long name without the leading "--".
    QString Name;
    // Value name shown in the help ("TEXT"); empty for a flag (an option
    // without one is a flag whatever Kind says).
    QString ValueName;
    // One paragraph; the help wraps it.
    QString Help;
    TOptionKind Kind = TOptionKind::Text;
    // Integer: the range; Duration: the range in milliseconds.
    qint64 Min = 0;
    qint64 Max = 0;
    // Integer, Duration (milliseconds): the value when the option is absent.
    std::optional<qint64> Default{};
    // Choice: the words, and the one taken when the option is absent.
    QStringList Choices{};
    QString DefaultChoice{};
    // One character that also names the option after a single "-" (the help
    // shows "-4, --ipv4"); empty for none.
    QString Short{};

    // This option, also named "-" + Short.
    TCommandOption WithShort(QString ShortName) const;

    static TCommandOption Flag(QString Name, QString Help);
    static TCommandOption Text(QString Name, QString ValueName, QString Help);
    static TCommandOption File(QString Name, QString ValueName, QString Help);
    static TCommandOption Integer(QString Name, QString ValueName, QString Help, qint64 Min, qint64 Max,
                                  std::optional<qint64> Default = std::nullopt);
    static TCommandOption Choice(QString Name, QString ValueName, QString Help, QStringList Choices,
                                 QString DefaultChoice);
    static TCommandOption Duration(QString Name, QString ValueName, QString Help, qint64 MinMs, qint64 MaxMs,
                                   qint64 DefaultMs);
};

// A command as its help shows it.
struct TCommandDefinition
{
    // The command's name after "tvexport".
    QString Name;
    // Its plain arguments in the usage line ("FILE...", "IN OUT").
    QString Arguments;
    // The text between the usage line and the option list, as it is
    // (lines end in "\n").
    QString Description;
    // The options; -h, --help is added to every command.
    QList<TCommandOption> Options;
};

// The one wording of a refused value: "SUBJECT needs NEEDED, not 'VALUE'".
QString BadValueMessage(const QString &Subject, const QString &Needed, const QString &Value);
// The same for an option: "'--NAME' needs NEEDED, not 'VALUE'".
QString BadOptionValue(const QString &Name, const QString &Needed, const QString &Value);

// Milliseconds of a duration text ("2", "2s", "1.5 s", "500ms"; a number
// alone is seconds), not yet cut to whole milliseconds; empty when the text
// is none.
std::optional<double> ParseDurationMs(const QString &Text);

class TCommandLine
{
public:
    explicit TCommandLine(TCommandDefinition Definition);

    // What reading the arguments gave: help was asked for, or the message of
    // a usage error, or neither (the arguments were read).
    struct TReadResult
    {
        bool Help = false;
        QString Error;
    };
    // Reads the arguments that follow the command's name and checks the
    // option values by their kinds, without printing anything.
    TReadResult Read(const QStringList &Args);

    // Read, then print: returns the exit code when the command is done with
    // the arguments: 0 after printing the help to stdout (-h or --help), 2
    // after printing a usage error to stderr. An empty result means the
    // arguments were read: use IsSet, the typed readers and Arguments.
    std::optional<int> Parse(const QStringList &Args);

    bool IsSet(const QString &Name) const { return FValues.contains(Name); }
    // The value of an option as given, or Default when it was not given.
    QString Value(const QString &Name, const QString &Default = QString()) const
    {
        return FValues.value(Name, Default);
    }
    // The value of an Integer option, or its default when it was not given
    // (an option without a default must be asked IsSet first).
    qint64 Integer(const QString &Name) const;
    // The milliseconds of a Duration option, or its default.
    qint64 DurationMs(const QString &Name) const;
    // The word of a Choice option as the table spells it, or its default.
    QString Choice(const QString &Name) const;
    // The plain arguments in their order.
    const QStringList &Arguments() const noexcept { return FArguments; }

    // The help: usage line, description, the option list made from the
    // table, and the exit status.
    QString HelpText() const;

    // Prints "tvexport COMMAND: Message", a blank line and the help to
    // stderr; returns 2, the exit code of a usage error.
    int UsageError(const QString &Message) const;
    // A usage error for the value given to option Name, in the wording of
    // BadOptionValue.
    int BadValue(const QString &Name, const QString &Needed) const;

private:
    const TCommandOption *Find(const QString &Name) const;
    // The option whose short name is Short, or null.
    const TCommandOption *FindShort(const QString &Short) const;
    // The message for a value that does not fit the option's kind, or an
    // empty text; stores the typed value.
    QString Check(const TCommandOption &Option, const QString &Value);

    TCommandDefinition FDefinition;
    QHash<QString, QString> FValues;
    QHash<QString, qint64> FNumbers;
    QStringList FArguments;
};
