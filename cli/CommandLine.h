#pragma once

// The one option parser behind every command of tvexport. A command is
// described by a table (its arguments, the text of its help and its
// options); the parser reads the command line from it and the help is
// generated from it.
//
// Accepted forms, alike in every command: "--name value" and "--name=value"
// for an option with a value (the next argument is the value even when it
// starts with "-"), "--name" for a flag, "-h"/"--help" anywhere, and "--",
// after which every argument is a plain argument. Options and arguments may
// come in any order; an option given twice keeps its last value.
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

// One option of a command.
struct TCommandOption
{
    // Long name without the leading "--".
    QString Name;
    // Value name shown in the help ("TEXT"); empty for a flag.
    QString ValueName;
    // One paragraph; the help wraps it.
    QString Help;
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

class TCommandLine
{
public:
    explicit TCommandLine(TCommandDefinition Definition);

    // Parses the arguments that follow the command's name. Returns the exit
    // code when the command is done with them: 0 after printing the help to
    // stdout (-h or --help), 2 after printing a usage error to stderr. An
    // empty result means the arguments were read: use IsSet, Value and
    // Arguments.
    std::optional<int> Parse(const QStringList &Args);

    bool IsSet(const QString &Name) const { return FValues.contains(Name); }
    // The value of an option, or Default when it was not given.
    QString Value(const QString &Name, const QString &Default = QString()) const
    {
        return FValues.value(Name, Default);
    }
    // The plain arguments in their order.
    const QStringList &Arguments() const noexcept { return FArguments; }

    // The help: usage line, description, the option list made from the
    // table, and the exit status.
    QString HelpText() const;

    // Prints "tvexport COMMAND: Message", a blank line and the help to
    // stderr; returns 2, the exit code of a usage error.
    int UsageError(const QString &Message) const;

private:
    const TCommandOption *Find(const QString &Name) const;

    TCommandDefinition FDefinition;
    QHash<QString, QString> FValues;
    QStringList FArguments;
};
