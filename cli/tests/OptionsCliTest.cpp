// The command line of every tvexport command is read the same way: options
// as "--name value" or "--name=value", before or after the arguments, "--"
// before arguments that start with "-", and the same refusals.

#include "CliTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace CliTests;

namespace {

// Runs the program in a folder of its own holding the demo batch and a copy
// of its first file named "-a.tv2", which only "--" lets through as a file.
class OptionsCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        Previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(Dir.path()));
        const TRun demo = RunProgram({QStringLiteral("demo"), QStringLiteral("batch")});
        ASSERT_EQ(demo.ExitCode, 0) << demo.Err.toStdString();
        ASSERT_TRUE(QFile::copy(QStringLiteral("batch/demo-01.tv2"), QStringLiteral("-a.tv2")));
    }
    void TearDown() override { QDir::setCurrent(Previous); }

    QTemporaryDir Dir;
    QString Previous;
};

QStringList Args(std::initializer_list<const char *> args)
{
    QStringList list;
    for (const char *arg : args)
        list.append(QString::fromUtf8(arg));
    return list;
}

// What a run gave that the forms of one command line must share.
using TResultOf = std::function<std::string(const TRun &)>;

std::string Output(const TRun &run)
{
    return run.Out.toStdString();
}

// The version and sample count of the file "out.tv2" a conversion wrote.
std::string Converted(const TRun &)
{
    const TRun probe = RunProgram({QStringLiteral("probe"), QStringLiteral("--json"), QStringLiteral("out.tv2")});
    if (probe.ExitCode != 0)
        return "probe failed: " + probe.Err.toStdString();
    const json file = json::parse(probe.Out.toStdString())[0];
    return file["version"].get<std::string>() + " " + std::to_string(file["sample_count"].get<int>());
}

// The data set of the second file a demo run wrote, without the host IDs
// that every save makes anew.
std::string SecondDemoFile(const TRun &run)
{
    const QList<QByteArray> names = run.Out.split('\n');
    if (names.size() < 2)
        return "no files written";
    const TRun dump = RunProgram({QStringLiteral("dump"), QStringLiteral("--"), QString::fromUtf8(names[1])});
    if (dump.ExitCode != 0)
        return "dump failed: " + dump.Err.toStdString();
    json data = json::parse(dump.Out.toStdString());
    for (json &host : data["hosts"])
        host.erase("unique_id");
    return data.dump();
}

struct TFormsCase
{
    // Command lines that must give the same result.
    std::vector<QStringList> Forms;
    TResultOf Result;
    // The command line without the option: a result of its own.
    QStringList Without;
};

} // namespace

TEST_F(OptionsCli, EveryCommandReadsTheFormsOfAnOptionAlike)
{
    const std::vector<TFormsCase> cases = {
        {{Args({"dump", "batch/demo-01.tv2", "--salvage"}), Args({"dump", "--salvage", "batch/demo-01.tv2"}),
          Args({"dump", "--salvage", "--", "-a.tv2"}), Args({"dump", "--", "-a.tv2"})},
         Output,
         {}},
        {{Args({"convert", "batch/demo-01.tv2", "out.tv2", "--version", "2.0", "--range", "0:9"}),
          Args({"convert", "--version=2.0", "--range=0:9", "batch/demo-01.tv2", "out.tv2"}),
          Args({"convert", "--range", "0:9", "--version=2.0", "--", "-a.tv2", "out.tv2"})},
         Converted,
         Args({"convert", "batch/demo-01.tv2", "out.tv2"})},
        {{Args({"summary", "--quiet", "--period", "10 minutes", "--format", "txt", "batch/demo-01.tv2",
                "batch/demo-02.tv2"}),
          Args({"summary", "batch/demo-01.tv2", "--period=10 minutes", "batch/demo-02.tv2", "--format=txt", "--quiet"}),
          Args({"summary", "--quiet", "--format=txt", "--period", "10 minutes", "--", "-a.tv2", "batch/demo-02.tv2"})},
         Output,
         Args({"summary", "--quiet", "batch/demo-01.tv2", "batch/demo-02.tv2"})},
        {{Args({"probe", "--json", "batch/demo-02.tv2"}), Args({"probe", "batch/demo-02.tv2", "--json"}),
          Args({"probe", "--json", "--", "batch/demo-02.tv2"})},
         Output,
         Args({"probe", "batch/demo-02.tv2"})},
        {{Args({"demo", "seeded", "--seed", "5"}), Args({"demo", "--seed=5", "seeded"}),
          Args({"demo", "--seed", "5", "--", "-seeded"})},
         SecondDemoFile,
         Args({"demo", "unseeded"})},
    };
    for (const TFormsCase &c : cases) {
        std::string first;
        for (const QStringList &form : c.Forms) {
            SCOPED_TRACE(form.join(QLatin1Char(' ')).toStdString());
            const TRun run = RunProgram(form);
            ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
            const std::string result = c.Result(run);
            EXPECT_FALSE(result.empty());
            if (first.empty())
                first = result;
            else
                EXPECT_EQ(result, first);
        }
        if (!c.Without.isEmpty()) {
            SCOPED_TRACE(c.Without.join(QLatin1Char(' ')).toStdString());
            const TRun run = RunProgram(c.Without);
            ASSERT_EQ(run.ExitCode, 0) << run.Err.toStdString();
            EXPECT_NE(c.Result(run), first) << "the option made no difference";
        }
    }
    // After "--" an option's name is a file name like any other.
    const TRun probe = RunProgram(Args({"probe", "--", "--json"}));
    EXPECT_EQ(probe.ExitCode, 1);
    EXPECT_TRUE(probe.Err.contains(QStringLiteral("--json"))) << probe.Err.toStdString();
    EXPECT_FALSE(probe.Err.contains(QStringLiteral("Usage:"))) << probe.Err.toStdString();
}

// The same misuse gets the same answer from every command: exit status 2,
// the message and the command's usage on stderr, nothing on stdout.
TEST_F(OptionsCli, EveryCommandRefusesTheSameMisuseAlike)
{
    struct TCommand
    {
        const char *Name;
        QStringList Arguments; // enough plain arguments to run
        const char *ValueOption;
        const char *Flag;
    };
    const TCommand commands[] = {
        {"dump", Args({"batch/demo-01.tv2"}), nullptr, "--salvage"},
        {"convert", Args({"batch/demo-01.tv2", "out.tv2"}), "--range", "--no-compress"},
        {"merge", Args({"out.tv2", "batch/demo-01.tv2"}), "--version", "--json"},
        {"summary", Args({"batch/demo-01.tv2"}), "--period", "--quiet"},
        {"probe", Args({"batch/demo-01.tv2"}), nullptr, "--json"},
        {"demo", Args({"seeded"}), "--seed", nullptr},
    };
    for (const TCommand &command : commands) {
        const QString name = QString::fromLatin1(command.Name);
        std::vector<std::pair<QStringList, QString>> misuses = {
            {{QStringLiteral("--nope")}, QStringLiteral("unknown option '--nope'")},
            {{QStringLiteral("--nope=1")}, QStringLiteral("unknown option '--nope'")},
            {{QStringLiteral("-x")}, QStringLiteral("unknown option '-x'")},
            {{QStringLiteral("--help=yes")}, QStringLiteral("'--help' takes no value")},
        };
        if (command.ValueOption)
            misuses.push_back({{QString::fromLatin1(command.ValueOption)},
                               QStringLiteral("'%1' needs a value").arg(QString::fromLatin1(command.ValueOption))});
        if (command.Flag)
            misuses.push_back({{QString::fromLatin1(command.Flag) + QStringLiteral("=")},
                               QStringLiteral("'%1' takes no value").arg(QString::fromLatin1(command.Flag))});
        for (const auto &[misuse, message] : misuses) {
            const QStringList args = QStringList{name} + command.Arguments + misuse;
            SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
            const TRun run = RunProgram(args);
            EXPECT_EQ(run.ExitCode, 2);
            const QString start = QStringLiteral("tvexport %1: %2\n\nUsage: tvexport %1").arg(name, message);
            EXPECT_TRUE(run.Err.startsWith(start)) << run.Err.toStdString();
            EXPECT_TRUE(run.Out.isEmpty());
        }

        // Help wherever it stands: the usage and the option list on stdout.
        const QStringList helpLast = QStringList{name} + command.Arguments + QStringList{QStringLiteral("--help")};
        for (const QStringList &args : {QStringList{name, QStringLiteral("-h")}, helpLast}) {
            SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
            const TRun run = RunProgram(args);
            EXPECT_EQ(run.ExitCode, 0);
            EXPECT_TRUE(run.Out.startsWith(QStringLiteral("Usage: tvexport %1").arg(name).toUtf8()));
            EXPECT_TRUE(run.Out.contains("\nOptions:\n"));
            EXPECT_TRUE(run.Out.contains("  -h, --help "));
            for (const char *option : {command.ValueOption, command.Flag}) {
                if (option) {
                    EXPECT_TRUE(run.Out.contains(QByteArray("  ") + option)) << option;
                }
            }
            EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();
        }
    }
}

// A value that does not fit its option gets one sentence from every command,
// whether the kind of the option or the command's own check refused it.
TEST_F(OptionsCli, EveryCommandRefusesABadValueInOneWording)
{
    struct TCase
    {
        QStringList Args;
        const char *Message;
    };
    const TCase cases[] = {
        {Args({"traceroute", "192.0.2.1", "--queries", "abc"}),
         "'--queries' needs a whole number from 1 to 10, not 'abc'"},
        {Args({"cargo", "--hop", "-1"}), "'--hop' needs a whole number from 0 to 255, not '-1'"},
        {Args({"render", "batch/demo-01.tv2", "-o", "x.png", "--width", "wide"}),
         "'--width' needs a whole number from 100 to 20000, not 'wide'"},
        {Args({"report", "batch/demo-01.tv2", "--samples", "1e3"}),
         "'--samples' needs a whole number of 0 or more, not '1e3'"},
        {Args({"summary", "batch/demo-01.tv2", "--format=XML"}), "'--format' needs one of csv, txt, json, not 'XML'"},
        {Args({"summary", "batch/demo-01.tv2", "--period", "soon"}),
         "'--period' needs a duration such as \"10 minutes\", not 'soon'"},
        {Args({"dump", "batch/demo-01.tv2", "--memory-limit", "9Q"}),
         "'--memory-limit' needs a size in bytes or with a unit K, M, G (e.g. 512M, 4G), not '9Q'"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Args.join(QLatin1Char(' ')).toStdString());
        const TRun run = RunProgram(c.Args);
        EXPECT_EQ(run.ExitCode, 2);
        const QString start =
            QStringLiteral("tvexport %1: %2\n\nUsage: tvexport %1 ").arg(c.Args.first(), QString::fromUtf8(c.Message));
        // (Qt's platform may warn on a line before it.)
        EXPECT_TRUE(run.Err.contains(start)) << run.Err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty());
    }
    EXPECT_FALSE(QFile::exists(QStringLiteral("x.png")));
}
