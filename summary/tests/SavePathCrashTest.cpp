// Every writer of the program under faults: killed at each step of its save,
// on a full disk and in a folder it may not write.

#include "DataCollector.h"
#include "Exceptions.h"
#include "FileReplace.h"
#include "IniFile.h"
#include "SampleDataSets.h"
#include "SecretBox.h"
#include "SummaryExport.h"
#include "SummaryTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteAll(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

QStringList Leftovers(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("DCTMP*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// One way the program saves a file.
struct TSavePath
{
    const char *Name;
    // The old content (empty: the file does not exist before the save).
    QByteArray Old;
    // Saves over `path`; raises on failure.
    std::function<void(const QString &path)> Save;
    // Whether `content` is a complete new file of this path.
    std::function<bool(const QString &path)> IsNew;
};

// Whether the save file at `path` loads without error with that many
// samples (and that target, when given).
bool LoadsWhole(const QString &path, const QString &target, qint32 samples)
{
    try {
        TDataCollector collector;
        collector.LoadFromFile(path);
        return collector.SampleCount() == samples && (target.isEmpty() || collector.TargetIPAddress() == target);
    } catch (const std::exception &) {
        return false;
    }
}

QByteArray SaveFileBytes(quint32 seed, bool compress, const QString &folder)
{
    TDataCollector collector;
    SampleDataSets::TOptions options;
    options.Seed = seed;
    options.Samples = 20000; // a file of many write calls
    SampleDataSets::Build(collector, options);
    const QString path = QDir(folder).filePath(QStringLiteral("reference-%1.tv2").arg(seed));
    collector.SaveToFile(path, 0, -1, -1, compress);
    const QByteArray bytes = ReadAll(path);
    QFile::remove(path);
    return bytes;
}

std::vector<TSavePath> SavePaths(const QString &folder)
{
    std::vector<TSavePath> paths;
    const QByteArray oldFile = SaveFileBytes(1, true, folder);
    // Built once: the children killed while saving it inherit it.
    auto built = std::make_shared<TDataCollector>();
    SampleDataSets::TOptions options;
    options.Seed = 2;
    options.Samples = 20000;
    SampleDataSets::Build(*built, options);
    paths.push_back(
        {"save-file writer", oldFile, [built](const QString &path) { built->SaveToFile(path, 0, -1, -1, true); },
         [target = built->TargetIPAddress()](const QString &path) { return LoadsWhole(path, target, 20000); }});

    // Loaded and saved again uncompressed over itself (each save stamps its
    // time: a new file is one that loads whole and is not the old one).
    paths.push_back(
        {"convert in place", oldFile,
         [](const QString &path) {
             TDataCollector collector;
             collector.LoadFromFile(path);
             collector.SaveToFile(path, 0, -1, -1, false);
         },
         [oldFile](const QString &path) { return ReadAll(path) != oldFile && LoadsWhole(path, QString(), 20000); }});

    paths.push_back({"summary export", QByteArray("old table\r\n"),
                     [](const QString &path) { SaveSummaryToFile(TSummaryTable(), path, QStringLiteral("csv")); },
                     [](const QString &path) { return ReadAll(path) == QByteArray(",,,,,,\r\n").repeated(5); }});

    paths.push_back(
        {"INI save", QByteArray("[Internet]\nProxyServer=old.example\n"),
         [](const QString &path) {
             TIniFile ini(path);
             ini.WriteString(QStringLiteral("Internet"), QStringLiteral("ProxyServer"), QStringLiteral("new.example"));
             ini.UpdateFile();
         },
         [](const QString &path) {
             return TIniFile(path).ReadString(QStringLiteral("Internet"), QStringLiteral("ProxyServer"), QString())
                    == QLatin1String("new.example");
         }});

    // Created on first use; never replaced.
    paths.push_back({"key-file creation", QByteArray(),
                     [](const QString &path) {
                         TSecretBox::SetKeyFileName(path);
                         TSecretBox::Encrypt(QStringLiteral("secret"));
                         TSecretBox::SetKeyFileName(QString());
                     },
                     [](const QString &path) {
                         struct stat info;
                         return ::stat(QFile::encodeName(path).constData(), &info) == 0 && info.st_size == 32
                                && (info.st_mode & 07777) == 0600;
                     }});
    return paths;
}

void Restore(const TSavePath &save, const QString &path)
{
    QFile::remove(path);
    if (!save.Old.isEmpty())
        WriteAll(path, save.Old);
}

int GKillAt = 0;
int GSteps = 0;

void KillAtStep(const char *)
{
    if (++GSteps == GKillAt)
        ::kill(::getpid(), SIGKILL);
}

TEST(SavePathCrash, EveryWriterKilledAtEachStepLeavesTheOldOrTheNewFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const TSavePath &save : SavePaths(dir.path())) {
        const QString path = dir.filePath(QStringLiteral("destination"));
        bool completed = false;
        int kills = 0;
        for (int killAt = 1; !completed && killAt < 200; ++killAt) {
            SCOPED_TRACE(testing::Message() << save.Name << ", killed at step " << killAt);
            Restore(save, path);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                GKillAt = killAt;
                SetFileReplaceStepHook(KillAtStep);
                try {
                    save.Save(path);
                } catch (...) {
                    ::_exit(3);
                }
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            completed = WIFEXITED(status);
            if (completed) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
                EXPECT_TRUE(save.IsNew(path));
            } else {
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
                ++kills;
                const bool untouched = save.Old.isEmpty() ? !QFileInfo::exists(path) : ReadAll(path) == save.Old;
                EXPECT_TRUE(untouched || save.IsNew(path));
            }
            // The next save completes and leaves no temporary file behind.
            Restore(save, path);
            save.Save(path);
            EXPECT_TRUE(save.IsNew(path));
            EXPECT_TRUE(Leftovers(dir.path()).isEmpty()) << Leftovers(dir.path()).join(' ').toStdString();
        }
        EXPECT_TRUE(completed) << save.Name;
        EXPECT_GE(kills, 4) << save.Name; // at least create, write, sync and the naming step
        QFile::remove(path);
    }
}

// Runs `body` in a child with a mount namespace of its own, where it may
// mount; returns the child's report ("" when all went well), or nothing
// when the system gives no such namespace (not root, no user namespaces).
std::optional<std::string> InOwnMountNamespace(const std::function<std::string()> &body)
{
    int channel[2];
    if (::pipe(channel) != 0)
        return std::string("pipe failed");
    const pid_t child = ::fork();
    if (child < 0)
        return std::string("fork failed");
    if (child == 0) {
        ::close(channel[0]);
        std::string report;
        int code = 0;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            code = 77;
        } else {
            try {
                report = body();
            } catch (const std::exception &e) {
                report = std::string("unexpected error: ") + e.what();
            }
        }
        if (!report.empty() && ::write(channel[1], report.data(), report.size()) < 0)
            code = 1;
        ::_exit(code);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(channel[0], buffer, sizeof(buffer))) > 0)
        report.append(buffer, static_cast<size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += " (the child did not finish normally)";
    return report;
}

// Saves with every writer into a folder where it must fail: each raises an
// error naming the destination and holding `reason`, keeps the old file and
// leaves no temporary file.
std::string CheckRefusedSaves(const QString &folder, const std::vector<TSavePath> &paths, const char *reason)
{
    std::string report;
    for (const TSavePath &save : paths) {
        const QString path = QDir(folder).filePath(QStringLiteral("%1.out").arg(QString::fromLatin1(save.Name)));
        QString message;
        try {
            save.Save(path);
        } catch (const Exception &e) {
            message = e.Message();
        }
        const QByteArray now = ReadAll(path);
        if (message.isEmpty())
            report += std::string(save.Name) + ": saved\n";
        else if (!message.contains(QString::fromLatin1(reason)) || !message.contains(path))
            report += std::string(save.Name) + ": message '" + message.toStdString() + "'\n";
        if (save.Old.isEmpty() ? QFileInfo::exists(path) : now != save.Old)
            report += std::string(save.Name) + ": the old file changed\n";
    }
    if (!Leftovers(folder).isEmpty())
        report += "temporary files left: " + Leftovers(folder).join(' ').toStdString() + "\n";
    return report;
}

TEST(SavePathCrash, AFullDiskOrAReadOnlyFolderFailsClearlyAndKeepsTheOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<TSavePath> paths = SavePaths(dir.path());
    const QString folder = dir.filePath(QStringLiteral("small"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray name = QFile::encodeName(folder);

    const auto writeOld = [&] {
        for (const TSavePath &save : paths) {
            if (!save.Old.isEmpty())
                WriteAll(QDir(folder).filePath(QStringLiteral("%1.out").arg(QString::fromLatin1(save.Name))), save.Old);
        }
    };
    const std::optional<std::string> report = InOwnMountNamespace([&]() -> std::string {
        if (::mount("tmpfs", name.constData(), "tmpfs", 0, "size=1m,mode=0755") != 0)
            return std::string("mount tmpfs: ") + std::strerror(errno);
        writeOld();
        // Fill what is left.
        {
            QFile filler(QDir(folder).filePath(QStringLiteral("filler")));
            if (!filler.open(QIODevice::WriteOnly))
                return "cannot make the filler";
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        std::string result = CheckRefusedSaves(folder, paths, "No space left on device");

        // The same folder read-only.
        QFile::remove(QDir(folder).filePath(QStringLiteral("filler")));
        if (::mount(nullptr, name.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            return result + "remount read-only: " + std::strerror(errno);
        result += CheckRefusedSaves(folder, paths, "Read-only file system");
        return result;
    });
    if (!report)
        GTEST_SKIP() << "no mount namespace here (needs root): the full-disk and read-only cases were not run";
    EXPECT_EQ(*report, "");
}

} // namespace
