// tvexport's writers (convert, summary --output) replace files through the
// one file-replace helper: a link is kept and its file replaced, a device is
// written into and never replaced, and a device that cannot take the data
// fails the command.

#include "CliTestSupport.h"
#include "DataCollector.h"
#include "SampleDataSets.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace CliTests;

namespace {

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool IsWritableCharDevice(const char *path)
{
    struct stat info
    {
    };
    return ::stat(path, &info) == 0 && S_ISCHR(info.st_mode) && ::access(path, W_OK) == 0;
}

class FileReplaceCli : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        TDataCollector collector;
        SampleDataSets::Build(collector, 7, false);
        collector.SaveToFile(Source, -1);
    }

    QString Path(const QString &name) const { return Dir.filePath(name); }

    QTemporaryDir Dir;
    const QString Source = Dir.filePath(QStringLiteral("source.tv2"));
};

// Each writer onto a link to an existing file: the link stays a link and the
// file behind it holds what the command writes to a plain new file (for
// convert: the same data set, as a save file carries its time of saving).
TEST_F(FileReplaceCli, WritersKeepALinkAndReplaceItsFile)
{
    struct TCase
    {
        const char *Name;
        std::function<QStringList(const QString &destination)> Args;
    };
    const TCase cases[] = {
        {"convert",
         [&](const QString &d) {
             return QStringList{QStringLiteral("convert"), Source, d};
         }},
        {"summary",
         [&](const QString &d) {
             return QStringList{QStringLiteral("summary"), QStringLiteral("--quiet"), QStringLiteral("--output"), d,
                                Source};
         }},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString plain = Path(QStringLiteral("%1-plain.out").arg(QLatin1String(c.Name)));
        const TRun reference = RunProgram(c.Args(plain));
        ASSERT_EQ(reference.ExitCode, 0) << reference.Err.toStdString();

        const QString real = Path(QStringLiteral("%1-real.out").arg(QLatin1String(c.Name)));
        const QString link = Path(QStringLiteral("%1-link.out").arg(QLatin1String(c.Name)));
        {
            QFile old(real);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old contents");
        }
        ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
        ASSERT_TRUE(QFile::link(QFileInfo(real).fileName(), link));

        const TRun run = RunProgram(c.Args(link));
        EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        if (QLatin1String(c.Name) == QLatin1String("convert")) {
            EXPECT_EQ(Dump(real), Dump(plain));
        } else {
            EXPECT_EQ(ReadAll(real), ReadAll(plain));
        }
        struct stat info
        {
        };
        ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
    EXPECT_TRUE(QDir(Dir.path()).entryList({QStringLiteral("DCTMP*")}, QDir::Files | QDir::Hidden).isEmpty());
}

// Devices: /dev/null takes everything, /dev/full refuses it with the system's
// reason; either stays the device it was.
TEST_F(FileReplaceCli, WritersWriteIntoDevicesAndReportTheirErrors)
{
    struct TCase
    {
        const char *Device;
        int ExitCode;
        const char *Err;
    };
    const TCase cases[] = {
        {"/dev/null", 0, ""},
        {"/dev/full", 1, "No space left on device"},
    };
    for (const TCase &c : cases) {
        if (!IsWritableCharDevice(c.Device))
            GTEST_SKIP() << c.Device << " is not a writable device here";
        const QString device = QString::fromUtf8(c.Device);
        const QStringList commands[] = {
            {QStringLiteral("convert"), Source, device},
            {QStringLiteral("summary"), QStringLiteral("--quiet"), QStringLiteral("--output"), device, Source},
        };
        for (const QStringList &args : commands) {
            SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
            struct stat before
            {
            };
            ASSERT_EQ(::stat(c.Device, &before), 0);
            const TRun run = RunProgram(args);
            EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err.toStdString();
            EXPECT_TRUE(run.Err.contains(QString::fromUtf8(c.Err))) << run.Err.toStdString();
            if (c.ExitCode != 0) {
                EXPECT_TRUE(run.Err.contains(device)) << run.Err.toStdString();
            }
            struct stat after
            {
            };
            ASSERT_EQ(::stat(c.Device, &after), 0);
            EXPECT_TRUE(S_ISCHR(after.st_mode));
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_rdev, before.st_rdev);
        }
    }
}

} // namespace
