// tvexport against what an attacker or an unlucky user hands it: names that
// are not UTF-8, names holding terminal escapes, a standard output that
// cannot take the output, a damaged comment section.

#include "CliTestSupport.h"
#include "DataCollector.h"
#include "InlineComments.h"
#include "SampleDataSets.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace CliTests;

namespace {

// Returns an empty array when the file cannot be opened, so a run that left no stdout or stderr
// file reads as empty output rather than failing the test here.
QByteArray ReadAll(const QByteArray &path)
{
    QFile file(QString::fromLatin1(path)); // not used for names outside ASCII
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Uses stat on the raw bytes, so names holding bytes that are not UTF-8 are looked up exactly as
// written; it is also true for folders.
bool Exists(const QByteArray &path)
{
    struct stat info;
    return ::stat(path.constData(), &info) == 0;
}

// A run of the program with its arguments as bytes (QProcess would encode
// them as UTF-8) and stdout sent to `stdoutPath`.
struct TByteRun
{
    // Stays -1 when the child did not exit normally, for example when a signal ended it.
    int ExitCode = -1;
    std::string Err;
};

// Forks and execs the program; the parent waits for it and then reads only stderr into the result,
// leaving stdout on disk for the caller to read.
TByteRun RunBytes(const std::vector<QByteArray> &args, const QByteArray &stdoutPath, const QByteArray &errPath)
{
    TByteRun run;
    const pid_t child = ::fork();
    if (child == 0) {
        // Both files are opened in the child, so the parent's descriptors are untouched; O_TRUNC
        // lets tests reuse the same out and err paths run after run. "/dev/full" opens here, and
        // it is the later writes that fail.
        const int out = ::open(stdoutPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit codes 120 and 121 mark a failed redirect or a failed exec, apart from the 0 and 1
        // the tests expect from the program itself.
        if (out < 0 || err < 0)
            ::_exit(120);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setenv("TZ", "UTC", 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        // argv[0] is the program path and each argument's bytes go through unchanged; the
        // const_cast only fits execv's signature.
        std::vector<char *> argv{const_cast<char *>(TVEXPORT_PROGRAM)};
        for (const QByteArray &arg : args)
            argv.push_back(const_cast<char *>(arg.constData()));
        argv.push_back(nullptr);
        ::execv(TVEXPORT_PROGRAM, argv.data());
        ::_exit(121);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // WEXITSTATUS is read only after WIFEXITED confirms a normal exit.
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read after waitpid, so stderr is complete.
    run.Err = ReadAll(errPath).toStdString();
    return run;
}

// The names in `folder` that start with `prefix`, as bytes (QDir cannot
// list names that are not UTF-8).
std::vector<QByteArray> NamesIn(const QByteArray &folder, const QByteArray &prefix)
{
    std::vector<QByteArray> names;
    // If the folder cannot be opened the result is empty; names come in readdir order, unsorted,
    // and an empty prefix also yields "." and "..".
    if (DIR *entries = ::opendir(folder.constData())) {
        while (const dirent *entry = ::readdir(entries)) {
            const QByteArray name(entry->d_name);
            if (name.startsWith(prefix))
                names.push_back(name);
        }
        ::closedir(entries);
    }
    return names;
}

class HostileInputCli : public ::testing::Test
{
protected:
    // Each test writes into this temporary folder, so nothing can run without it.
    void SetUp() override { ASSERT_TRUE(Dir.isValid()); }
    // QTemporaryDir cannot remove names that are not UTF-8.
    void TearDown() override
    {
        // Unlinks every entry before QTemporaryDir's destructor removes the folder; unlink only
        // removes files, which is all the tests create here.
        const QByteArray folder = QFile::encodeName(Dir.path());
        for (const QByteArray &name : NamesIn(folder, QByteArray())) {
            if (name != "." && name != "..")
                ::unlink((folder + '/' + name).constData());
        }
    }
    // Builds the path as bytes so callers can place raw non-UTF-8 bytes in the name.
    QByteArray Path(const char *name) const { return QFile::encodeName(Dir.path()) + '/' + name; }

    // A save file with this target name (and comments when asked).
    QByteArray SaveFile(const char *name, const QString &targetName, int comments = 0)
    {
        // Sample set 5 is built and its target renamed, then saved under a plain name through Qt
        // and renamed with rename() to the byte name, since a QString path cannot carry invalid
        // bytes.
        TDataCollector collector;
        SampleDataSets::Build(collector, 5);
        collector.AssignTargetFields(collector.TargetIPAddress(), targetName);
        for (int i = 0; i < comments; ++i)
            collector.InlineComments()->Add(QStringLiteral("remark %1 on sample %2").arg(i * 7919 % 3001).arg(i), 1);
        const QString path = Dir.filePath(QStringLiteral("made.tv2"));
        collector.SaveToFile(path, -1);
        const QByteArray target = Path(name);
        // EXPECT rather than ASSERT: on failure the target path is still returned and later checks
        // on it fail.
        EXPECT_EQ(::rename(QFile::encodeName(path).constData(), target.constData()), 0);
        return target;
    }

    QTemporaryDir Dir;
};

// The \xff input name goes through probe, dump, convert and summary; probe must print the byte
// escaped and followed by a tab.
TEST_F(HostileInputCli, NamesThatAreNotUtf8AreKeptAsTheirBytes)
{
    const QByteArray input = SaveFile("in\xff.tv2", QStringLiteral("target.example"));
    const QByteArray out = Path("out");
    const QByteArray err = Path("err");

    TByteRun run = RunBytes({"probe", input}, out, err);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(ReadAll(out).indexOf("in\\xff.tv2\t"), -1) << ReadAll(out).constData();

    run = RunBytes({"dump", input}, out, err);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(ReadAll(out).indexOf("target.example"), -1);

    const QByteArray converted = Path("conv\xfe.tv2");
    run = RunBytes({"convert", input, converted}, out, err);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_TRUE(Exists(converted));

    const QByteArray table = Path("table\xff.csv");
    run = RunBytes({"summary", "--quiet", "--output", table, input}, out, err);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_TRUE(Exists(table));
    // Exactly one entry starting with "table", holding the byte \xff, shows the output name was
    // written as given and not re-encoded.
    EXPECT_EQ(NamesIn(QFile::encodeName(Dir.path()), "table"), std::vector<QByteArray>{"table\xff.csv"});

    // An error names the file as given, its foreign byte shown escaped.
    run = RunBytes({"dump", Path("missing\xff.tv2")}, out, err);
    // A missing input exits 1.
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("missing\\xff.tv2"), std::string::npos) << run.Err;
}

TEST_F(HostileInputCli, TerminalEscapesFromAFileArePrintedEscaped)
{
    // The target name carries escape bytes into the saved file, and probe must show them as
    // literal \x1b and \x07 text.
    const QString evil = QStringLiteral("evil\x1b]0;owned\x07\x1b[2J.example");
    const QByteArray input = SaveFile("evil.tv2", evil);
    const QByteArray out = Path("out");
    const QByteArray err = Path("err");

    TByteRun run = RunBytes({"probe", input}, out, err);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    const QByteArray printed = ReadAll(out);
    EXPECT_NE(printed.indexOf("evil\\x1b]0;owned\\x07\\x1b[2J.example"), -1) << printed.constData();
    // No raw escape byte may reach stdout at all.
    EXPECT_EQ(printed.indexOf('\x1b'), -1);

    // In JSON the name stays the text it is (JSON escapes it itself).
    run = RunBytes({"probe", "--json", input}, out, err);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(ReadAll(out).indexOf("\\u001b]0;owned\\u0007"), -1);

    // Error messages and status lines: a file name holding escapes.
    run = RunBytes({"dump", Path("\x1b[2Jgone.tv2")}, out, err);
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("\\x1b[2Jgone.tv2"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find('\x1b'), std::string::npos);
    // Without --quiet, summary writes status lines such as "Host: " to stderr, which must also
    // hold no raw escape byte.
    run = RunBytes({"summary", input}, out, err);
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Err.find("Host: "), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find('\x1b'), std::string::npos) << run.Err;
}

// /dev/full accepts the open but fails every write with "No space left on device"; each command,
// help and version included, must exit 1 and report it. The test is skipped where that device is
// not writable.
TEST_F(HostileInputCli, AStandardOutputThatCannotTakeTheOutputFailsTheCommand)
{
    if (::access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no writable /dev/full here";
    const QByteArray input = SaveFile("full.tv2", QStringLiteral("target.example"));
    const QByteArray err = Path("err");
    const std::vector<std::vector<QByteArray>> commands = {
        {"dump", input},
        {"probe", input},
        {"probe", "--json", input},
        {"summary", "--quiet", input},
        {"summary", "--quiet", "--format", "json", input},
        {"--help"},
        {"probe", "--help"},
        {"--version"},
    };
    for (const auto &args : commands) {
        const TByteRun run = RunBytes(args, "/dev/full", err);
        // args[0] in the message tells which command failed.
        EXPECT_EQ(run.ExitCode, 1) << args[0].constData() << ": " << run.Err;
        EXPECT_NE(run.Err.find("Error writing to standard output: No space left on device"), std::string::npos)
            << args[0].constData() << ": " << run.Err;
    }
}

TEST_F(HostileInputCli, ARangeEndingBeforeItStartsSaysSo)
{
    const QByteArray input = SaveFile("range.tv2", QStringLiteral("target.example"));
    // A range of 5:2 is refused with exit code 1, a message naming both ends, and no output file.
    const TByteRun run = RunBytes({"convert", "--range", "5:2", input, Path("out.tv2")}, Path("out"), Path("err"));
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("Can't save samples 5 to 2: LAST is before FIRST."), std::string::npos) << run.Err;
    EXPECT_FALSE(Exists(Path("out.tv2")));
}

TEST_F(HostileInputCli, CommentsCutShortByDamageAreToldOnStderr)
{
    // The 3000 comments make a large file before one byte is changed.
    const QByteArray input = SaveFile("damaged.tv2", QStringLiteral("target.example"), 3000);
    QFile file(QString::fromLatin1(input));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // XOR with 0x55 always alters the byte, 200 from the end, whatever its value; writing the same
    // length back from offset 0 keeps the file size.
    bytes[bytes.size() - 200] = static_cast<char>(bytes[bytes.size() - 200] ^ 0x55);
    file.seek(0);
    file.write(bytes);
    file.close();

    const TByteRun run = RunBytes({"dump", input}, Path("out"), Path("err"));
    // The damage is reported on stderr while dump still exits 0 and prints a "comments" key.
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_NE(run.Err.find("were cut short"), std::string::npos) << run.Err;
    const QByteArray dumped = ReadAll(Path("out"));
    EXPECT_NE(dumped.indexOf("\"comments\""), -1);
}

} // namespace
