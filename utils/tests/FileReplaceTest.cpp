/*
 * Tests TFileReplacer and ReplaceFileContent. For regular files and links, the new data goes to a
 * temporary file in the destination's folder and appears only on Commit; devices and FIFOs are
 * written in place. The fixture gives each test a fresh temporary directory and sets the umask to
 * 022 so expected modes are predictable. Helpers read and write files, lstat without following
 * links, list leftover "DCTMP*" temporaries, and turn a raised EFileReplaceError into its message.
 * The tests cover links, refusals, a file size limit, create-only saves, devices, FIFOs, cleanup
 * of stale temporaries, and a forked writer killed at each step that the step hook reports.
 */
#include "FileReplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

QByteArray Name(const QString &path)
{
    // Converts to the local 8-bit file name encoding that the raw POSIX calls below expect.
    return QFile::encodeName(path);
}

QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    // A failed open yields a marker rather than an empty array, so a missing file never equals
    // expected data, even empty data.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void WriteAll(const QString &path, const QByteArray &data, mode_t mode)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
    file.close();
    // Setting the mode after writing gives exact bits, whatever mode the umask gave QFile at
    // creation.
    ASSERT_EQ(::chmod(Name(path).constData(), mode), 0);
}

struct stat LStat(const QString &path)
{
    struct stat info
    {
    };
    // Does not follow links, so a link reports itself. On failure the mode is zeroed so every
    // S_IS* test is false and the file kind reads 0. Callers also treat st_ino 0 from the
    // value-initialized struct as "did not exist".
    if (::lstat(Name(path).constData(), &info) != 0)
        info.st_mode = 0;
    return info;
}

// Every temporary file left in the folder.
QStringList Leftovers(const QString &folder)
{
    // Includes hidden and system entries so that no temporary file escapes the count; only the
    // name prefix selects.
    return QDir(folder).entryList({QStringLiteral("DCTMP*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// Whether `folder` can hold O_TMPFILE files.
bool MakesUnnamedFiles(const QString &folder)
{
    // Opening a directory with O_TMPFILE creates an unnamed file there. Failure means this file
    // system cannot do so, and the replacer must then use a named temporary while writing.
    const int handle = ::open(Name(folder).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (handle < 0)
        return false;
    ::close(handle);
    return true;
}

// The message of the EFileReplaceError `f` raises ("" when none).
QString RaisedMessage(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EFileReplaceError &e) {
        // An empty message is replaced with a marker so that a raised error is always
        // distinguishable from the empty string returned when nothing was raised. Other exception
        // types propagate.
        return e.Message().isEmpty() ? QStringLiteral("<empty message>") : e.Message();
    }
    return QString();
}

class FileReplace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        // With mask 022 a requested 0666 becomes 0644, as the first link case expects. The old
        // mask is kept for TearDown.
        FOldMask = ::umask(022);
    }
    void TearDown() override { ::umask(FOldMask); }

    QString Path(const QString &name) const { return Dir.filePath(name); }

    QTemporaryDir Dir;

private:
    // Holds 022 only until SetUp stores the process's real mask.
    mode_t FOldMask = 022;
};

// Regular files and symbolic links: what is at the destination, and which
// file must hold the new data with which mode afterwards.
TEST_F(FileReplace, RegularFilesAndLinksAreReplacedKeepingModesAndLinks)
{
    // The chain case places its final target here to cross a folder boundary.
    ASSERT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("other")));
    struct TCase
    {
        const char *Name;
        std::function<void()> Setup;
        const char *Destination; // what is passed in
        const char *Written;     // the file that must hold the new data
        mode_t NewFileMode;
        mode_t ExpectedMode;
        const char *LinkKept; // a link that must still be a link ("" none)
    };
    // All cases share one directory, so their names must not collide. Each Setup runs just before
    // its own replace. For example, the private-mode case asks for 0600, and 0600 & ~022 stays
    // 0600.
    const TCase cases[] = {
        {"new file, default mode", [] {}, "new.txt", "new.txt", 0666, 0644, ""},
        {"new file, private mode", [] {}, "secret.txt", "secret.txt", 0600, 0600, ""},
        {"replaced file keeps its mode", [&] { WriteAll(Path("old.txt"), "old", 0640); }, "old.txt", "old.txt", 0600,
         0640, ""},
        {"relative link to a file",
         [&] {
             WriteAll(Path("real.txt"), "old", 0604);
             ASSERT_EQ(::symlink("real.txt", Name(Path("link.txt")).constData()), 0);
         },
         "link.txt", "real.txt", 0666, 0604, "link.txt"},
        {"chain of links into another folder",
         [&] {
             WriteAll(Path("other/far.txt"), "old", 0600);
             ASSERT_EQ(::symlink(Name(Path("other/far.txt")).constData(), Name(Path("other/near.txt")).constData()), 0);
             ASSERT_EQ(::symlink("other/near.txt", Name(Path("chain.txt")).constData()), 0);
         },
         "chain.txt", "other/far.txt", 0666, 0600, "chain.txt"},
        {"dangling link gets its file",
         [&] { ASSERT_EQ(::symlink("missing.txt", Name(Path("dangling.txt")).constData()), 0); }, "dangling.txt",
         "missing.txt", 0640, 0640, "dangling.txt"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        c.Setup();
        // 0 when the written file does not exist yet: the new-file cases and the dangling link's
        // missing target.
        const ino_t before = LStat(Path(c.Written)).st_ino;
        TFileReplaceOptions options;
        options.NewFileMode = c.NewFileMode;
        const QByteArray data = QByteArray("new data of ") + c.Name;
        TFileReplacer file(Path(c.Destination), options);
        EXPECT_FALSE(file.WritesInPlace());
        // The target is the fully resolved file. For example, chain.txt resolves through
        // other/near.txt to other/far.txt.
        EXPECT_EQ(QFileInfo(file.TargetName()).canonicalFilePath(), QFileInfo(Path(c.Written)).canonicalFilePath());
        file.Write(data);
        // Before the commit the written path is either absent or still holds "old", so it cannot
        // hold the new data yet.
        EXPECT_NE(ReadAll(Path(c.Written)), data) << "nothing visible before the commit";
        EXPECT_TRUE(file.Commit());

        EXPECT_EQ(ReadAll(Path(c.Written)), data);
        const struct stat after = LStat(Path(c.Written));
        EXPECT_TRUE(S_ISREG(after.st_mode));
        // An existing file keeps its own mode (0640 although 0600 was asked), while a new file
        // gets NewFileMode under the umask.
        EXPECT_EQ(after.st_mode & 07777, c.ExpectedMode);
        if (before != 0) {
            EXPECT_NE(after.st_ino, before) << "replaced by a new file, not rewritten";
        }
        if (*c.LinkKept) {
            EXPECT_TRUE(S_ISLNK(LStat(Path(c.LinkKept)).st_mode));
        }
        // Both folders are checked because the written file may lie beside the link or in the
        // other folder.
        EXPECT_TRUE(Leftovers(Dir.path()).isEmpty());
        EXPECT_TRUE(Leftovers(Path("other")).isEmpty());
    }
}

// What cannot be replaced or written: an error naming the destination, the
// destination as it was, no temporary file.
TEST_F(FileReplace, RefusalsLeaveEverythingAsItWas)
{
    struct TCase
    {
        const char *Name;
        std::function<QString()> Setup; // returns the destination
        const char *Message;            // the start of the error
        const char *Reason;             // the system's text in it
    };
    // Each error must start with the action and the quoted destination, then contain the system's
    // strerror text.
    const TCase cases[] = {
        {"directory",
         [&] {
             EXPECT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("folder.txt/inside")));
             return Path("folder.txt");
         },
         "Cannot overwrite file \"%1\". ", "Is a directory"},
        {"link to a directory",
         [&] {
             EXPECT_TRUE(QDir(Dir.path()).mkpath(QStringLiteral("target-folder")));
             EXPECT_EQ(::symlink("target-folder", Name(Path("folder-link")).constData()), 0);
             return Path("folder-link");
         },
         "Cannot overwrite file \"%1\". ", "Is a directory"},
        {"link loop",
         [&] {
             // Two links pointing at each other make resolution fail with ELOOP.
             EXPECT_EQ(::symlink("loop-b", Name(Path("loop-a")).constData()), 0);
             EXPECT_EQ(::symlink("loop-a", Name(Path("loop-b")).constData()), 0);
             return Path("loop-a");
         },
         "Cannot create file \"%1\". ", "Too many levels of symbolic links"},
        {"missing folder", [&] { return Path("missing/file.txt"); }, "Cannot create file \"%1\". ",
         "No such file or directory"},
        {"socket",
         [&] {
             const QString path = Path("socket");
             const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // Binding a Unix socket creates a socket file at the path, which stays after close.
             // Opening such a file fails with ENXIO.
             std::strncpy(address.sun_path, Name(path).constData(), sizeof(address.sun_path) - 1);
             EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
             ::close(s);
             return path;
         },
         "Cannot create file \"%1\". ", "No such device or address"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString destination = c.Setup();
        // The directory listing must be identical afterwards: nothing created, renamed or removed.
        const QStringList before = QDir(Dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        const mode_t kind = LStat(destination).st_mode & S_IFMT;
        const QString message = RaisedMessage([&] { ReplaceFileContent(destination, "data"); });
        const QString expected = QString::fromUtf8(c.Message).arg(destination);
        EXPECT_TRUE(message.startsWith(expected)) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.Reason))) << message.toStdString();
        EXPECT_EQ(LStat(destination).st_mode & S_IFMT, kind);
        EXPECT_EQ(QDir(Dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), before);
    }
}

TEST_F(FileReplace, AFailureWhileWritingKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    const QString path = Path("keep.txt");
    WriteAll(path, "old", 0640);

    // Abandoned before the commit. Where the file system makes unnamed
    // files, the data being written has no name at all.
    {
        TFileReplacer file(path);
        file.Write("half of it");
        // Without O_TMPFILE support exactly one named temporary exists while the data is being
        // written.
        EXPECT_EQ(Leftovers(Dir.path()).size(), MakesUnnamedFiles(Dir.path()) ? 0 : 1);
    }
    // Destroying the replacer without Commit discards the data and the temporary.
    EXPECT_EQ(ReadAll(path), QByteArray("old"));
    EXPECT_TRUE(Leftovers(Dir.path()).isEmpty());

    // The file size limit stops the write part way.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, exceeding the limit makes write fail with EFBIG instead of killing the
    // test process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // A 64 KiB limit against a 256 KiB write makes the write stop part way.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    int systemError = 0;
    QString message;
    try {
        ReplaceFileContent(path, QByteArray(256 * 1024, 'x'));
    } catch (const EFileReplaceError &e) {
        message = e.Message();
        systemError = e.SystemError();
        EXPECT_EQ(e.Reason(), QStringLiteral("File too large"));
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(message, QStringLiteral("Error writing file \"%1\". File too large").arg(path));
    EXPECT_EQ(systemError, EFBIG);
    EXPECT_EQ(ReadAll(path), QByteArray("old"));
    EXPECT_EQ(LStat(path).st_mode & 07777, 0640u);
    EXPECT_TRUE(Leftovers(Dir.path()).isEmpty());

    // A failed replacer refuses further use.
    TFileReplacer file(path);
    // Once committed, the replacer raises on any later Write or Commit.
    file.Write("x");
    EXPECT_TRUE(file.Commit());
    EXPECT_FALSE(RaisedMessage([&] { file.Write("y"); }).isEmpty());
    EXPECT_FALSE(RaisedMessage([&] { file.Commit(); }).isEmpty());
}

TEST_F(FileReplace, CreateOnlyNeverTouchesWhatIsThere)
{
    TFileReplaceOptions options;
    options.CreateOnly = true;
    options.NewFileMode = 0600;

    const QString fresh = Path("key");
    // In create-only mode a fresh name is created with NewFileMode and the call returns true.
    EXPECT_TRUE(ReplaceFileContent(fresh, "first", options));
    EXPECT_EQ(ReadAll(fresh), QByteArray("first"));
    EXPECT_EQ(LStat(fresh).st_mode & 07777, 0600u);

    // Taken meanwhile: the new data is dropped.
    TFileReplacer late(fresh, options);
    late.Write("second");
    EXPECT_FALSE(late.Commit());
    EXPECT_EQ(ReadAll(fresh), QByteArray("first"));

    // A link is not followed, even a dangling one.
    ASSERT_EQ(::symlink("nowhere", Name(Path("link")).constData()), 0);
    // Returns false for the link itself; the link's target is not created.
    EXPECT_FALSE(ReplaceFileContent(Path("link"), "data", options));
    EXPECT_FALSE(QFileInfo::exists(Path("nowhere")));
    EXPECT_TRUE(Leftovers(Dir.path()).isEmpty());
}

// Devices are written into, never replaced; a write error of the device is an
// error.
TEST_F(FileReplace, DevicesAreWrittenIntoNotReplaced)
{
    struct TCase
    {
        const char *Device;
        const char *Error; // "" for none
    };
    const TCase cases[] = {
        {"/dev/null", ""},
        {"/dev/full", "Error writing file \"/dev/full\". No space left on device"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Device);
        // Kept so the device number and inode can be compared after the write.
        const struct stat before = LStat(QString::fromUtf8(c.Device));
        // Skips when the device is missing or not writable in this environment.
        if (!S_ISCHR(before.st_mode) || ::access(c.Device, W_OK) != 0)
            GTEST_SKIP() << c.Device << " is not a writable device here";
        const QString message = RaisedMessage([&] {
            TFileReplacer file(QString::fromUtf8(c.Device));
            EXPECT_TRUE(file.WritesInPlace());
            // On /dev/full the write fails with ENOSPC. Write and Commit share the lambda, so the
            // error message is checked whichever call raises it.
            file.Write(QByteArray(100 * 1024, 'x'));
            EXPECT_TRUE(file.Commit());
        });
        EXPECT_EQ(message, QString::fromUtf8(c.Error));
        const struct stat after = LStat(QString::fromUtf8(c.Device));
        EXPECT_TRUE(S_ISCHR(after.st_mode));
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        EXPECT_EQ(after.st_ino, before.st_ino);
        // Writing in place must create no temporary file even in /dev.
        EXPECT_TRUE(Leftovers(QStringLiteral("/dev")).isEmpty());
    }
}

TEST_F(FileReplace, AFifoIsWrittenIntoForItsReader)
{
    const QString fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(Name(fifo).constData(), 0600), 0);
    // The reader must drain the pipe while the writer is still writing, or the write would block
    // forever.
    const QByteArray data(300 * 1024, 'f'); // more than the pipe holds
    QByteArray received;
    std::thread reader([&] {
        // This open blocks until the replacer opens the FIFO for writing. The read loop ends at
        // EOF, when the replacer closes it.
        const int handle = ::open(Name(fifo).constData(), O_RDONLY);
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(handle, buffer, sizeof(buffer))) > 0)
            received.append(buffer, got);
        ::close(handle);
    });
    bool committed = false;
    const QString message = RaisedMessage([&] {
        TFileReplacer file(fifo);
        EXPECT_TRUE(file.WritesInPlace());
        file.Write(data);
        committed = file.Commit();
    });
    // Joined before `received` is read, so the reader thread has finished appending.
    reader.join();
    EXPECT_EQ(message, QString());
    EXPECT_TRUE(committed);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_EQ(received, data);
    EXPECT_TRUE(S_ISFIFO(LStat(fifo).st_mode));
    EXPECT_TRUE(Leftovers(Dir.path()).isEmpty());
}

// A save removes the temporary files of saves that died (nobody holds their
// lock) and those older than a day; live saves' files and other names stay.
TEST_F(FileReplace, TheNextSaveRemovesTheTemporaryFilesOfDeadSaves)
{
    // Sets both access and modification times ageSeconds into the past. An age of 0 leaves them at
    // now.
    const auto make = [&](const char *name, qint64 ageSeconds) {
        WriteAll(Path(QString::fromLatin1(name)), "left", 0600);
        if (ageSeconds > 0) {
            const timespec times[2] = {{time(nullptr) - ageSeconds, 0}, {time(nullptr) - ageSeconds, 0}};
            EXPECT_EQ(::utimensat(AT_FDCWD, Name(Path(QString::fromLatin1(name))).constData(), times, 0), 0);
        }
    };
    make("DCTMPdead01", 0);             // its save was killed a moment ago
    make("DCTMPlive01", 0);             // a save in progress holds it
    make("DCTMPlive02", 3 * 24 * 3600); // held, but three days old
    make("DCTMPshort", 0);              // not our pattern
    make("DCTMPlonger01", 0);           // not our pattern
    make("other.txt", 3 * 24 * 3600);
    // Holding an exclusive flock mimics a save in progress that owns its temporary.
    const int live = ::open(Name(Path("DCTMPlive01")).constData(), O_RDONLY | O_CLOEXEC);
    const int old = ::open(Name(Path("DCTMPlive02")).constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_GE(old, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);
    ASSERT_EQ(::flock(old, LOCK_EX), 0);

    EXPECT_TRUE(ReplaceFileContent(Path("saved.txt"), "new"));
    ::close(live);
    ::close(old);
    // dead01 is unlocked and goes. live02 is locked but three days old, so it also goes. live01 is
    // held and fresh, so it stays. The two other names do not match the pattern. The list is in
    // name order.
    EXPECT_EQ(Leftovers(Dir.path()), (QStringList{QStringLiteral("DCTMPlive01"), QStringLiteral("DCTMPlonger01"),
                                                  QStringLiteral("DCTMPshort")}));
    EXPECT_TRUE(QFileInfo::exists(Path("other.txt")));
    EXPECT_EQ(ReadAll(Path("saved.txt")), QByteArray("new"));
}

// A writer killed at every step it takes leaves the old or the new file,
// and the next save leaves no temporary file.
TEST_F(FileReplace, AWriterKilledAtAnyStepLeavesTheOldOrTheNewFile)
{
    const QString path = Path("killed.txt");
    const QByteArray before(100 * 1024, 'o');
    const QByteArray after(300 * 1024, 'n');
    // Runs the same kill sequence for replacing an existing file and for create-only saves.
    for (const bool createOnly : {false, true}) {
        TFileReplaceOptions options;
        options.CreateOnly = createOnly;
        bool completed = false;
        // Each hook call is one step, and the child kills itself at step killAt. killAt grows
        // until a child finishes without reaching it, meaning every step was survived; 100 caps
        // the loop.
        for (int killAt = 1; !completed && killAt < 100; ++killAt) {
            SCOPED_TRACE(testing::Message() << "create only " << createOnly << ", killed at step " << killAt);
            QFile::remove(path);
            if (!createOnly)
                WriteAll(path, before, 0644);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // Static, so the lambda can use them without captures. Each child starts from its
                // own fork-time copy.
                static int steps = 0;
                static int at = 0;
                at = killAt;
                // Runs in the child only; the hook is never installed in the parent process.
                SetFileReplaceStepHook([](const char *) {
                    if (++steps == at)
                        ::kill(::getpid(), SIGKILL);
                });
                try {
                    ReplaceFileContent(path, after, options);
                } catch (...) {
                    ::_exit(3);
                }
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // A normal exit means the kill step was never reached, so the whole save ran.
            completed = WIFEXITED(status);
            if (completed) {
                EXPECT_EQ(WEXITSTATUS(status), 0);
            } else {
                EXPECT_EQ(WTERMSIG(status), SIGKILL);
            }
            const QByteArray now = QFileInfo::exists(path) ? ReadAll(path) : QByteArray();
            // After a kill the file holds either all the old content (or nothing in create-only
            // mode) or all the new content, never a mix.
            EXPECT_TRUE(now == (createOnly ? QByteArray() : before) || now == after) << now.size() << " bytes";
            if (completed) {
                EXPECT_EQ(now, after);
            }
            QFile::remove(path);
            // The next save must clean up whatever the killed writer left behind.
            EXPECT_TRUE(ReplaceFileContent(path, "next", options));
            EXPECT_TRUE(Leftovers(Dir.path()).isEmpty()) << Leftovers(Dir.path()).join(' ').toStdString();
        }
        // Fails if the loop stopped at the cap rather than on a completed run.
        EXPECT_TRUE(completed);
    }
}

} // namespace
