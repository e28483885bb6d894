// A table of hostile save files, made here field by field: for every record
// kind a plain and a compressed file of huge counts and huge bodies, every
// count field at 0, 1, its largest value and past the end of the data,
// files that end inside every kind of record, and nested headers. Each
// goes through the loader and through tvexport probe, dump and summary
// under a small memory limit: it loads whole (and the program shows what
// was loaded) or is refused with a clear message naming the file, and no
// run holds much more memory than the limit.

#include "CliTestSupport.h"
#include "DataCollector.h"
#include "HostList.h"
#include "InlineComments.h"
#include "LoadMemory.h"
#include "ManyRecords.h"
#include "Routes.h"
#include "SaveFile.h"
#include "SaveFileInfo.h"
#include "StreamUtils.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace CliTests;

namespace {

constexpr qint64 MiB = 1024 * 1024;
// The limit of every load here.
constexpr qint64 Limit = 16 * MiB;

// What a refusal for the limit says.
std::string LimitText()
{
    return ("more than " + MemorySizeText(Limit) + " of memory").toStdString();
}
constexpr qint32 Largest = std::numeric_limits<qint32>::max();

// ----------------------------------------------------------- small files

// The count fields of a save file (and the length of a stream string).
enum class TField { Hosts, Routes, Hops, Times, Samples, Comments, Text };

const char *FieldName(TField field)
{
    static const char *const names[] = {"hosts", "routes", "hops", "times", "samples", "comments", "text"};
    return names[static_cast<int>(field)];
}

// A small version 4.1 file: 2 hosts of 3 samples, one route over both, 3
// sample times, 2 comments on the first host. One field may hold another
// number of records, and its count may claim another number still.
struct TSmallFile
{
    std::map<TField, qint64> Records;
    std::map<TField, qint64> Claims;
    bool Compressed = false;

    qint64 RecordsOf(TField field) const
    {
        static const std::map<TField, qint64> usual = {{TField::Hosts, 2}, {TField::Routes, 1},  {TField::Hops, 2},
                                                       {TField::Times, 3}, {TField::Samples, 3}, {TField::Comments, 2},
                                                       {TField::Text, 5}};
        const auto it = Records.find(field);
        return it != Records.end() ? it->second : usual.at(field);
    }
    qint64 ClaimOf(TField field) const
    {
        const auto it = Claims.find(field);
        return it != Claims.end() ? it->second : RecordsOf(field);
    }
};

// Where each kind of record starts in the body.
struct TMarks
{
    std::map<TField, qint64> Start;
    qint64 Header = 0; // inside the header string
    qint64 BodyStart = 0;
};

QByteArray Build(const TSmallFile &shape, TMarks *marks = nullptr)
{
    const qint64 hosts = shape.RecordsOf(TField::Hosts);
    TBytes body;
    TMarks at;
    body.Str(QStringLiteral(R"({"target_ip":"192.0.2.1","target_name":"target.example"})")).U32(0);
    at.Header = 10;
    body.I32(static_cast<qint32>(shape.ClaimOf(TField::Hosts)));
    body.I32(static_cast<qint32>(shape.ClaimOf(TField::Routes)));
    at.Start[TField::Routes] = body.Data().size();
    for (qint64 r = 0; r < shape.RecordsOf(TField::Routes); ++r) {
        body.I32(static_cast<qint32>(shape.ClaimOf(TField::Hops))).I32(0).I32(0);
        at.Start[TField::Hops] = body.Data().size();
        for (qint64 i = 0; i < shape.RecordsOf(TField::Hops); ++i)
            body.I32(hosts > 0 ? static_cast<qint32>(i % hosts) : -1);
    }
    body.I32(static_cast<qint32>(shape.ClaimOf(TField::Times))).F64(45000.0);
    at.Start[TField::Times] = body.Data().size();
    for (qint64 i = 0; i < shape.RecordsOf(TField::Times); ++i)
        body.F64(45000.0 + double(i + 1) / 1440.0);
    at.Start[TField::Hosts] = body.Data().size();
    for (qint64 h = 0; h < hosts; ++h) {
        body.Str(QStringLiteral("10.0.0.%1").arg(h + 1));
        if (h == 0) {
            at.Start[TField::Text] = body.Data().size();
            body.U32(static_cast<quint32>(shape.ClaimOf(TField::Text)))
                .Raw(QByteArray(static_cast<qsizetype>(shape.RecordsOf(TField::Text)), 'n'));
        } else {
            body.Str(QStringLiteral("hop%1").arg(h));
        }
        body.Str(QStringLiteral("ID%1").arg(h)).I32(static_cast<qint32>(shape.ClaimOf(TField::Samples))).I32(0);
        if (h == 0)
            at.Start[TField::Samples] = body.Data().size();
        for (qint64 i = 0; i < shape.RecordsOf(TField::Samples); ++i)
            body.I16(static_cast<qint16>(10 + h + i));
    }
    body.I32(static_cast<qint32>(shape.ClaimOf(TField::Comments)));
    at.Start[TField::Comments] = body.Data().size();
    for (qint64 i = 0; i < shape.RecordsOf(TField::Comments); ++i)
        body.Str(QStringLiteral("note %1").arg(i)).I32(static_cast<qint32>(i)).I32(hosts > 0 ? 0 : -1);

    TBytes file;
    file.Signature(4.1).U8(shape.Compressed ? 1 : 0);
    at.BodyStart = file.Data().size();
    if (marks)
        *marks = at;
    return file.Data() + (shape.Compressed ? Deflated(body.Data()) : body.Data());
}

// ------------------------------------------------------------ the table

// What a file must give.
enum class TOutcome {
    Loads,   // a correct load of the records written
    Refused, // a truncated or damaged file
    TooLarge // past the memory limit
};

struct TCase
{
    std::string Name;
    QString Path;
    TOutcome Outcome;
    // For a load: the hosts and comments it holds.
    qint64 Hosts = -1;
    qint64 Comments = -1;
};

// One run of the program with its peak resident set.
struct TMeasuredRun
{
    int ExitCode = -1;
    std::string Err;
    qint64 PeakKiB = 0;
};

// The peak resident set (VmHWM) of process `pid` in KiB while it runs
// `program`; 0 before it runs it (a forked child that has not yet called
// exec shows the peak of the process it was forked from) or once it is gone.
qint64 PeakWhileRunning(pid_t pid, const std::string &program)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    char target[PATH_MAX];
    const ssize_t length = ::readlink((proc + "/exe").c_str(), target, sizeof(target) - 1);
    if (length <= 0 || std::string(target, static_cast<size_t>(length)) != program)
        return 0;
    std::ifstream status(proc + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    }
    return 0;
}

// One run of tvexport: its arguments, where its stdout goes (stderr goes
// to the same name with ".err") and the environment it adds.
struct TRunRequest
{
    QStringList Args;
    QString Out;
    std::map<std::string, std::string> Environment;
};

pid_t Start(const TRunRequest &request)
{
    const QByteArray outPath = QFile::encodeName(request.Out);
    const QByteArray errPath = outPath + ".err";
    std::vector<QByteArray> argBytes;
    for (const QString &arg : request.Args)
        argBytes.push_back(QFile::encodeName(arg));
    const pid_t child = ::fork();
    if (child == 0) {
        const int outFd = ::open(outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = ::open(errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFd < 0 || errFd < 0)
            ::_exit(120);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        ::setenv("TZ", "UTC", 1);
        ::setenv("LC_ALL", "C.UTF-8", 1);
        for (const auto &[name, value] : request.Environment)
            ::setenv(name.c_str(), value.c_str(), 1);
        std::vector<char *> argv{const_cast<char *>(TVEXPORT_PROGRAM)};
        for (QByteArray &arg : argBytes)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(TVEXPORT_PROGRAM, argv.data());
        ::_exit(121);
    }
    return child;
}

// Runs the programs side by side and follows their peak resident sets.
// (The ru_maxrss of wait4 cannot serve: a child takes over the peak of the
// process it was forked from, this test's, which is larger than the
// program's.) The peaks are read every millisecond; a peak only grows, so
// what the last reading misses is at most the growth of a program's last
// millisecond.
std::vector<TMeasuredRun> RunMeasured(const std::vector<TRunRequest> &requests)
{
    static const std::string program = [] {
        char resolved[PATH_MAX];
        return std::string(::realpath(TVEXPORT_PROGRAM, resolved) ? resolved : TVEXPORT_PROGRAM);
    }();
    std::vector<TMeasuredRun> runs(requests.size());
    std::vector<pid_t> children;
    for (const TRunRequest &request : requests)
        children.push_back(Start(request));
    for (size_t left = children.size(); left > 0;) {
        for (size_t i = 0; i < children.size(); ++i) {
            if (children[i] <= 0)
                continue;
            int status = 0;
            const pid_t done = ::waitpid(children[i], &status, WNOHANG);
            if (done == 0) {
                runs[i].PeakKiB = std::max(runs[i].PeakKiB, PeakWhileRunning(children[i], program));
                continue;
            }
            if (done == children[i])
                runs[i].ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            children[i] = 0;
            --left;
        }
        ::usleep(1000);
    }
    for (size_t i = 0; i < requests.size(); ++i) {
        QFile err(requests[i].Out + QStringLiteral(".err"));
        if (err.open(QIODevice::ReadOnly))
            runs[i].Err = err.readAll().toStdString();
    }
    return runs;
}

// The environment of a measured run: a short ASan quarantine (freed memory
// would otherwise stay resident up to 256 MiB) and, when asked, the limit.
std::map<std::string, std::string> RunEnvironment(bool limitFromEnvironment)
{
    std::string asan = qEnvironmentVariable("ASAN_OPTIONS").toStdString();
    asan += std::string(asan.empty() ? "" : ":") + "quarantine_size_mb=4";
    std::map<std::string, std::string> environment{{"ASAN_OPTIONS", asan}};
    if (limitFromEnvironment)
        environment[LoadMemoryLimitVariable] = "16M";
    return environment;
}

class HostileFileTable : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Dir = new QTemporaryDir();
        ASSERT_TRUE(Dir->isValid());
        Cases = new std::vector<TCase>();
        MakeHugeFiles();
        MakeCountFiles();
        MakeCutFiles();
        MakeNestedHeaders();
    }
    static void TearDownTestSuite()
    {
        delete Cases;
        Cases = nullptr;
        delete Dir;
        Dir = nullptr;
    }

    static QString Save(const std::string &name, const QByteArray &bytes)
    {
        const QString path = Dir->filePath(QString::fromStdString(name) + QStringLiteral(".tv2"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    static void Add(const std::string &name, const QString &path, TOutcome outcome, qint64 hosts = -1,
                    qint64 comments = -1)
    {
        Cases->push_back({name, path, outcome, hosts, comments});
    }

    // Every record kind, plain and compressed, with a count of 2^31-1 (the
    // largest sample time count past the largest the store holds) and as
    // many records as twice the limit (compressed, a few kilobytes of file)
    // or up to 1 MiB (plain) of body holds.
    static void MakeHugeFiles()
    {
        using ManyRecords::TKind;
        const struct
        {
            const char *Name;
            TKind Kind;
            TOutcome Plain;
            TOutcome Compressed;
        } kinds[] = {
            // Each record (each hop entry) costs more than its bytes: past
            // the limit from the plain body on.
            {"hosts", TKind::Hosts, TOutcome::TooLarge, TOutcome::TooLarge},
            {"routes", TKind::Routes, TOutcome::TooLarge, TOutcome::TooLarge},
            {"hops", TKind::Hops, TOutcome::TooLarge, TOutcome::TooLarge},
            // The plain file is smaller than its claim; the compressed one
            // grows with its data up to the limit.
            {"samples", TKind::Samples, TOutcome::Refused, TOutcome::TooLarge},
            {"times", TKind::Times, TOutcome::Refused, TOutcome::TooLarge},
            // Comments that end early end the comments, not the load.
            {"comments", TKind::Comments, TOutcome::Loads, TOutcome::TooLarge},
        };
        for (const auto &k : kinds) {
            const qint64 recordBytes = ManyRecords::Record(k.Kind).size();
            for (const bool compressed : {false, true}) {
                const std::string name = std::string("huge-") + k.Name + (compressed ? "-compressed" : "-plain");
                const QString path = Dir->filePath(QString::fromStdString(name) + QStringLiteral(".tv2"));
                // (Plain comments: few enough that what dump prints of them
                // stays small besides the limit.)
                const qint64 plainBytes = k.Kind == TKind::Comments ? MiB / 4 : MiB;
                const qint64 records = (compressed ? 2 * Limit : plainBytes) / recordBytes;
                const qint32 claim =
                    k.Kind == TKind::Times ? static_cast<qint32>(TCustomDataCollector::MaxTimeStoreSamples) : Largest;
                ManyRecords::Write(path, k.Kind, records, compressed, claim);
                const TOutcome outcome = compressed ? k.Compressed : k.Plain;
                Add(name, path, outcome, outcome == TOutcome::Loads ? 0 : -1,
                    outcome == TOutcome::Loads ? records : -1);
            }
        }
    }

    // Every count field at 0 and 1 (as many records), at its largest value
    // and one past the records there (plain and compressed).
    static void MakeCountFiles()
    {
        for (const TField field : {TField::Hosts, TField::Routes, TField::Hops, TField::Times, TField::Samples,
                                   TField::Comments, TField::Text}) {
            const std::string name = std::string("count-") + FieldName(field);
            for (const qint64 n : {0, 1}) {
                TSmallFile shape;
                shape.Records[field] = n;
                if (field == TField::Routes && n == 0)
                    shape.Records[TField::Hosts] = 0; // hosts need a route
                Add(name + "-" + std::to_string(n), Save(name + "-" + std::to_string(n), Build(shape)), TOutcome::Loads,
                    shape.RecordsOf(TField::Hosts), shape.RecordsOf(TField::Comments));
            }
            for (const bool compressed : {false, true}) {
                const std::string suffix = compressed ? "-compressed" : "-plain";
                TSmallFile largest;
                largest.Compressed = compressed;
                largest.Claims[field] = field == TField::Text ? qint64(MaxStreamStringLength) : qint64(Largest);
                TSmallFile past;
                past.Compressed = compressed;
                past.Claims[field] =
                    field == TField::Text ? qint64(MaxStreamStringLength) + 1 : past.RecordsOf(field) + 1;
                // The comments read stay when their section ends early.
                const TOutcome outcome = field == TField::Comments ? TOutcome::Loads : TOutcome::Refused;
                Add(name + "-largest" + suffix, Save(name + "-largest" + suffix, Build(largest)), outcome, 2, 2);
                Add(name + "-past" + suffix, Save(name + "-past" + suffix, Build(past)), outcome, 2, 2);
            }
        }
    }

    // The small file ending two bytes into the header string and into each
    // kind of record (plain), and compressed with its body cut in half.
    static void MakeCutFiles()
    {
        TMarks marks;
        const QByteArray whole = Build(TSmallFile(), &marks);
        Add("cut-header", Save("cut-header", whole.left(marks.BodyStart + marks.Header)), TOutcome::Refused);
        for (const TField field : {TField::Routes, TField::Hops, TField::Times, TField::Hosts, TField::Text,
                                   TField::Samples, TField::Comments}) {
            const std::string name = std::string("cut-") + FieldName(field);
            const QByteArray cut = whole.left(marks.BodyStart + marks.Start.at(field) + 2);
            // A comment section that ends early keeps the comments before.
            if (field == TField::Comments)
                Add(name, Save(name, cut), TOutcome::Loads, 2, 0);
            else
                Add(name, Save(name, cut), TOutcome::Refused);
        }
        TSmallFile compressed;
        compressed.Compressed = true;
        TMarks compressedMarks;
        const QByteArray deflated = Build(compressed, &compressedMarks);
        const qint64 bodyLength = deflated.size() - compressedMarks.BodyStart;
        Add("cut-compressed", Save("cut-compressed", deflated.left(compressedMarks.BodyStart + bodyLength / 2)),
            TOutcome::Refused);
    }

    // A header nested a little and far deeper than any header needs.
    static void MakeNestedHeaders()
    {
        for (const int depth : {40, 30000}) {
            const QByteArray json = "{\"a\":" + QByteArray("[").repeated(depth) + QByteArray("]").repeated(depth) + "}";
            TBytes file;
            file.Signature(4.1).U8(0).Str(QString::fromLatin1(json)).U32(0).I32(0).I32(0).I32(0).F64(45000.0).I32(0);
            const std::string name = "nested-header-" + std::to_string(depth);
            Add(name, Save(name, file.Data()), TOutcome::Refused);
        }
    }

    static QTemporaryDir *Dir;
    static std::vector<TCase> *Cases;
};

QTemporaryDir *HostileFileTable::Dir = nullptr;
std::vector<TCase> *HostileFileTable::Cases = nullptr;

TEST_F(HostileFileTable, TheLoaderLoadsEachFileWholeOrRefusesIt)
{
    for (const TCase &c : *Cases) {
        SCOPED_TRACE(c.Name);
        TDataCollector collector;
        TLoadOptions options;
        options.MemoryLimit = Limit;
        try {
            collector.LoadFromFile(c.Path, options);
            EXPECT_EQ(c.Outcome, TOutcome::Loads) << "loaded";
            EXPECT_EQ(collector.Routes()->AllHosts()->Count(), c.Hosts);
            EXPECT_EQ(collector.InlineComments()->Count(), c.Comments);
        } catch (const std::exception &error) {
            const TSaveFileErrorKind kind = SaveFileErrorKind(error);
            switch (c.Outcome) {
            case TOutcome::Loads:
                ADD_FAILURE() << "refused: " << error.what();
                break;
            case TOutcome::Refused:
                EXPECT_TRUE(kind == TSaveFileErrorKind::Truncated || kind == TSaveFileErrorKind::Corrupt)
                    << error.what();
                break;
            case TOutcome::TooLarge:
                EXPECT_EQ(kind, TSaveFileErrorKind::TooLarge) << error.what();
                EXPECT_TRUE(std::string(error.what()).find(LimitText()) != std::string::npos) << error.what();
                break;
            }
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(c.Path)) << "names the file: " << error.what();
            EXPECT_EQ(collector.Routes()->AllHosts()->Count(), 0) << "a refused load keeps nothing";
        }
        // A salvage keeps what was read before the limit, and says why it
        // stopped.
        if (c.Outcome == TOutcome::TooLarge) {
            TDataCollector salvaged;
            options.Salvage = true;
            EXPECT_NO_THROW(salvaged.LoadFromFile(c.Path, options));
            EXPECT_NE(salvaged.SalvagedError().toStdString().find(LimitText()), std::string::npos)
                << salvaged.SalvagedError().toStdString();
        }
    }
}

TEST_F(HostileFileTable, ProbeDumpAndSummaryAnswerClearlyWithinTheLimit)
{
    // What the program takes on a small valid file, the measure of the rest.
    const QString base = Save("baseline", Build(TSmallFile()));
    const QString out = Dir->filePath(QStringLiteral("out"));
    const TMeasuredRun baseline = RunMeasured({{{QStringLiteral("dump"), base}, out, RunEnvironment(false)}})[0];
    ASSERT_EQ(baseline.ExitCode, 0) << baseline.Err;
    ASSERT_GT(baseline.PeakKiB, 0) << "the peak resident set of a run can be read";
    const qint64 boundKiB = baseline.PeakKiB + 3 * Limit / 1024;

    for (const TCase &c : *Cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray file = c.Path.toUtf8();
        // The limit is given by the option and by the environment in turn.
        const QString dumped = out + QStringLiteral(".dump");
        const std::vector<TMeasuredRun> runs = RunMeasured({
            {{QStringLiteral("dump"), QStringLiteral("--memory-limit"), QString::number(Limit), c.Path},
             dumped,
             RunEnvironment(false)},
            {{QStringLiteral("summary"), QStringLiteral("--quiet"), c.Path},
             out + QStringLiteral(".summary"),
             RunEnvironment(true)},
            {{QStringLiteral("probe"), QStringLiteral("--json"), c.Path},
             out + QStringLiteral(".probe"),
             RunEnvironment(true)},
        });
        const TMeasuredRun &dump = runs[0];
        const TMeasuredRun &summary = runs[1];
        const TMeasuredRun &probe = runs[2];
        for (const TMeasuredRun *run : {&dump, &summary, &probe}) {
            EXPECT_LE(run->PeakKiB, boundKiB) << "peak resident set";
            EXPECT_TRUE(run->ExitCode == 0 || run->ExitCode == 1) << run->ExitCode << " " << run->Err;
            if (run->ExitCode == 1) {
                EXPECT_NE(run->Err.find(file.constData()), std::string::npos) << "names the file: " << run->Err;
            }
        }

        // dump shows the load or the refusal.
        if (c.Outcome == TOutcome::Loads) {
            ASSERT_EQ(dump.ExitCode, 0) << dump.Err;
            QFile printed(dumped);
            ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
            const json data = json::parse(printed.readAll().toStdString());
            EXPECT_EQ(static_cast<qint64>(data["hosts"].size()), c.Hosts);
            EXPECT_EQ(static_cast<qint64>(data["comments"].size()), c.Comments);
        } else {
            EXPECT_EQ(dump.ExitCode, 1);
        }
        if (c.Outcome == TOutcome::TooLarge) {
            EXPECT_NE(dump.Err.find(LimitText()), std::string::npos) << dump.Err;
            EXPECT_NE(dump.Err.find("--memory-limit"), std::string::npos) << dump.Err;
        }

        // probe reads only the first fields: it answers as the probe of the
        // library does.
        bool probes = true;
        try {
            ReadSaveFileInfo(c.Path);
        } catch (const std::exception &) {
            probes = false;
        }
        EXPECT_EQ(probe.ExitCode, probes ? 0 : 1) << probe.Err;

        // summary loads the file when the probe finds samples in it, and
        // then fails as dump does.
        if (c.Outcome == TOutcome::Loads) {
            EXPECT_EQ(summary.ExitCode, 0) << summary.Err;
        }
        if (!probes) {
            EXPECT_EQ(summary.ExitCode, 1) << summary.Err;
        }
        if (summary.ExitCode == 1 && c.Outcome == TOutcome::TooLarge) {
            EXPECT_NE(summary.Err.find(LimitText()), std::string::npos) << summary.Err;
        }
    }
}

} // namespace
