// The option parser itself: each kind of value is checked as the table says
// and refused in the one wording, and the commands get typed values.

#include "CommandLine.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// A table with one option of each kind. Integer takes a minimum, maximum and default; Duration
// takes them in milliseconds, so 1 to 600000 reads as "1 ms to 600 s" and 2000 is the default.
// Choice takes its allowed words and a default. The last entry is built from three texts alone.
TCommandDefinition Definition()
{
    // The command's name, the name of its positional argument in the usage line, and its
    // description.
    return {QStringLiteral("test"),
            QStringLiteral("ARG"),
            QStringLiteral("A command of every kind of option.\n"),
            {
                TCommandOption::Integer(QStringLiteral("queries"), QStringLiteral("N"), QStringLiteral("1 to 10"), 1,
                                        10, 3),
                TCommandOption::Integer(QStringLiteral("samples"), QStringLiteral("N"), QStringLiteral("0 or more"), 0,
                                        std::numeric_limits<qint32>::max(), 0),
                TCommandOption::Integer(QStringLiteral("sample"), QStringLiteral("S"), QStringLiteral("any"),
                                        std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), 0),
                TCommandOption::Choice(QStringLiteral("type"), QStringLiteral("TYPE"), QStringLiteral("a type"),
                                       {QStringLiteral("icmp"), QStringLiteral("raw-icmp"), QStringLiteral("udp")},
                                       QStringLiteral("icmp")),
                TCommandOption::Duration(QStringLiteral("timeout"), QStringLiteral("TIME"), QStringLiteral("a time"), 1,
                                         600000, 2000),
                TCommandOption::File(QStringLiteral("output"), QStringLiteral("FILE"), QStringLiteral("a file")),
                TCommandOption::Text(QStringLiteral("hop"), QStringLiteral("ADDRESS"), QStringLiteral("any text")),
                TCommandOption::Flag(QStringLiteral("json"), QStringLiteral("a flag")),
                // As the commands' older tables write an option.
                {QStringLiteral("plain"), QStringLiteral("TEXT"), QStringLiteral("any text")},
            }};
}

// Turns UTF-8 literals into the QStringList that Read takes.
QStringList Args(std::initializer_list<const char *> args)
{
    QStringList list;
    for (const char *arg : args)
        list.append(QString::fromUtf8(arg));
    return list;
}

TEST(CommandLine, RefusesAValueThatDoesNotFitItsKindInOneWording)
{
    struct TCase
    {
        QStringList Args;
        const char *Error;
    };
    // The wording adapts to the bounds. A minimum of 0 with the qint32 maximum reads "of 0 or
    // more"; otherwise it reads "from MIN to MAX". "2.5" and "" are refused as not whole numbers.
    // "0.5ms" is below the 1 ms minimum and "601s" is above 600 s. Choices are listed joined by ",
    // ".
    const TCase cases[] = {
        {Args({"--queries", "abc"}), "'--queries' needs a whole number from 1 to 10, not 'abc'"},
        {Args({"--queries=0"}), "'--queries' needs a whole number from 1 to 10, not '0'"},
        {Args({"--queries", "11"}), "'--queries' needs a whole number from 1 to 10, not '11'"},
        {Args({"--queries", "2.5"}), "'--queries' needs a whole number from 1 to 10, not '2.5'"},
        {Args({"--queries", ""}), "'--queries' needs a whole number from 1 to 10, not ''"},
        {Args({"--samples", "-1"}), "'--samples' needs a whole number of 0 or more, not '-1'"},
        {Args({"--sample", "2147483648"}),
         "'--sample' needs a whole number from -2147483648 to 2147483647, not '2147483648'"},
        {Args({"--type", "tcp"}), "'--type' needs one of icmp, raw-icmp, udp, not 'tcp'"},
        {Args({"--timeout", "2 hours"}),
         "'--timeout' needs a time from 1 ms to 600 s (seconds, or a number with \"s\" or \"ms\"), not '2 hours'"},
        {Args({"--timeout", "601s"}),
         "'--timeout' needs a time from 1 ms to 600 s (seconds, or a number with \"s\" or \"ms\"), not '601s'"},
        {Args({"--timeout", "0.5ms"}),
         "'--timeout' needs a time from 1 ms to 600 s (seconds, or a number with \"s\" or \"ms\"), not '0.5ms'"},
        {Args({"--timeout", "-1"}),
         "'--timeout' needs a time from 1 ms to 600 s (seconds, or a number with \"s\" or \"ms\"), not '-1'"},
        {Args({"--output="}), "'--output' needs a file name, not ''"},
        // The last value counts, also for the check.
        {Args({"--queries", "4", "--queries", "x"}), "'--queries' needs a whole number from 1 to 10, not 'x'"},
        // What the parser refuses before any kind.
        {Args({"--json=1"}), "'--json' takes no value"},
        {Args({"--queries"}), "'--queries' needs a value"},
        {Args({"--nope"}), "unknown option '--nope'"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Args.join(QLatin1Char(' ')).toStdString());
        // A new parser for each case, so values read in one case cannot leak into the next.
        TCommandLine line(Definition());
        const TCommandLine::TReadResult result = line.Read(c.Args);
        // Read reports the first refusal as text rather than throwing, and Help stays false for a
        // refusal.
        EXPECT_FALSE(result.Help);
        EXPECT_EQ(result.Error.toStdString(), c.Error);
    }
}

TEST(CommandLine, GivesTypedValuesAndDefaults)
{
    struct TCase
    {
        QStringList Args;
        qint64 Queries;
        qint64 Sample;
        const char *Type;
        qint64 TimeoutMs;
    };
    // Spaces around " 7 " are accepted, "UDP" matches the choice "udp" regardless of case, and a
    // bare "2" means seconds, so 2000 ms. "--queries=x" is overridden by the later "--queries=10"
    // and never checked. "1.5 s" may hold a space and gives 1500. "600s" is the inclusive maximum.
    // "2.9999ms" gives 2: fractions of a millisecond are dropped, not rounded. Cases without "a"
    // show that Read does not insist on the positional argument.
    const TCase cases[] = {
        {Args({"a"}), 3, 0, "icmp", 2000},
        {Args({"--queries", " 7 ", "--sample=-2147483648", "--type", "UDP", "--timeout", "2", "a"}), 7,
         std::numeric_limits<qint32>::min(), "udp", 2000},
        {Args({"--queries=x", "--queries=10", "--type=raw-icmp", "--timeout", "1.5 s"}), 10, 0, "raw-icmp", 1500},
        {Args({"--timeout", "500ms"}), 3, 0, "icmp", 500},
        {Args({"--timeout", "600s"}), 3, 0, "icmp", 600000},
        {Args({"--timeout", "2.9999ms"}), 3, 0, "icmp", 2},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Args.join(QLatin1Char(' ')).toStdString());
        TCommandLine line(Definition());
        const TCommandLine::TReadResult result = line.Read(c.Args);
        // An unset option must yield its default, so a read error here would make every later
        // check meaningless.
        ASSERT_TRUE(result.Error.isEmpty()) << result.Error.toStdString();
        EXPECT_EQ(line.Integer(QStringLiteral("queries")), c.Queries);
        EXPECT_EQ(line.Integer(QStringLiteral("sample")), c.Sample);
        EXPECT_EQ(line.Choice(QStringLiteral("type")).toStdString(), c.Type);
        EXPECT_EQ(line.DurationMs(QStringLiteral("timeout")), c.TimeoutMs);
    }

    // Text and plain options take any value, an empty one too.
    TCommandLine line(Definition());
    // "--plain" takes "-x" as its value even though it starts with a dash. "--hop=" sets the
    // option to an empty text, which still counts as set.
    ASSERT_TRUE(line.Read(Args({"--hop=", "--plain", "-x", "--json"})).Error.isEmpty());
    EXPECT_TRUE(line.IsSet(QStringLiteral("hop")));
    EXPECT_EQ(line.Value(QStringLiteral("plain")), QStringLiteral("-x"));
    EXPECT_TRUE(line.IsSet(QStringLiteral("json")));
    // Help wins even when an earlier value is invalid, because --help is seen before any value is
    // checked.
    EXPECT_TRUE(line.Read(Args({"--queries", "abc", "--help"})).Help) << "help before any check";
}

// Short names: "-x" for a flag, "-x value" for an option with a value; any
// other single-dash word stays unknown, and the help names both forms.
TEST(CommandLine, ReadsShortNames)
{
    // WithShort returns the option with a one-character short name added; "json" has none, so "-j"
    // stays unknown.
    const TCommandDefinition definition{
        QStringLiteral("test"),
        QStringLiteral("ARG"),
        QStringLiteral("Short names.\n"),
        {
            TCommandOption::Flag(QStringLiteral("ipv4"), QStringLiteral("IPv4")).WithShort(QStringLiteral("4")),
            TCommandOption::Flag(QStringLiteral("ipv6"), QStringLiteral("IPv6")).WithShort(QStringLiteral("6")),
            TCommandOption::Integer(QStringLiteral("queries"), QStringLiteral("N"), QStringLiteral("1 to 10"), 1, 10, 3)
                .WithShort(QStringLiteral("q")),
            TCommandOption::Flag(QStringLiteral("json"), QStringLiteral("no short name")),
        }};
    struct TCase
    {
        QStringList Args;
        const char *Error;
        bool Ipv4;
        bool Ipv6;
        qint64 Queries;
        QStringList Arguments;
    };
    // Options may follow the positional argument ("a -6"). "-q -4" takes "-4" as the value and
    // refuses it by range. A missing value names the option as typed ("-q"), while a bad value
    // names the long form. "-46" is not read as two flags, and "-4=1" is not a flag with a value.
    const TCase cases[] = {
        {Args({"-4", "a"}), "", true, false, 3, {QStringLiteral("a")}},
        {Args({"a", "-6"}), "", false, true, 3, {QStringLiteral("a")}},
        {Args({"-q", "5", "--ipv4", "a"}), "", true, false, 5, {QStringLiteral("a")}},
        // The next argument is the value even when it starts with "-".
        {Args({"-q", "-4"}), "'--queries' needs a whole number from 1 to 10, not '-4'", false, false, 0, {}},
        {Args({"-q", "11"}), "'--queries' needs a whole number from 1 to 10, not '11'", false, false, 0, {}},
        {Args({"-q"}), "'-q' needs a value", false, false, 0, {}},
        {Args({"-46"}), "unknown option '-46'", false, false, 0, {}},
        {Args({"-j"}), "unknown option '-j'", false, false, 0, {}},
        {Args({"-4=1"}), "unknown option '-4=1'", false, false, 0, {}},
        // After "--" it is a plain argument.
        {Args({"--", "-4"}), "", false, false, 3, {QStringLiteral("-4")}},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Args.join(QLatin1Char(' ')).toStdString());
        TCommandLine line(definition);
        const TCommandLine::TReadResult result = line.Read(c.Args);
        EXPECT_FALSE(result.Help);
        EXPECT_EQ(result.Error.toStdString(), c.Error);
        // After a refusal the remaining fields of the case are not used, which is why they hold
        // zeros.
        if (!result.Error.isEmpty())
            continue;
        EXPECT_EQ(line.IsSet(QStringLiteral("ipv4")), c.Ipv4);
        EXPECT_EQ(line.IsSet(QStringLiteral("ipv6")), c.Ipv6);
        EXPECT_EQ(line.Integer(QStringLiteral("queries")), c.Queries);
        EXPECT_EQ(line.Arguments(), c.Arguments);
    }

    // Help lists the short name before the long one, separated by a comma, and pads every option
    // so the descriptions start in one column. "-h, --help" is included without being declared in
    // the table.
    const QString help = TCommandLine(definition).HelpText();
    EXPECT_TRUE(help.contains(QStringLiteral("\n  -4, --ipv4       IPv4\n"))) << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("\n  -q, --queries N  1 to 10\n"))) << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("\n  --json           no short name\n"))) << help.toStdString();
    EXPECT_TRUE(help.contains(QStringLiteral("\n  -h, --help       show this help and exit\n"))) << help.toStdString();
}

} // namespace
