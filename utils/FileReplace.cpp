#include "FileReplace.h"

#include "BufferedWrite.h"
#include "FileNames.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Largest amount handed to one write(2) call.
constexpr qint64 MaxSystemChunk = 1 << 30;
// Links followed before the chain counts as a loop (the kernel's limit).
constexpr int MaxLinkDepth = 40;

// Runs a system call again while it is interrupted by a signal.
template <class F>
auto RetryInterrupted(F call)
{
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

QByteArray FolderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

QByteArray AbsolutePath(const QString &fileName)
{
    QByteArray path = EncodeFileName(fileName);
    if (!path.startsWith('/')) {
        char folder[PATH_MAX];
        if (::getcwd(folder, sizeof(folder)))
            path = QByteArray(folder) + '/' + path;
        else
            path = EncodeFileName(QDir::currentPath()) + '/' + path;
    }
    return path;
}

// Temporary files of ours: "DCTMP" and six letters or digits (the mkstemp
// pattern).
constexpr char TemporaryPrefix[] = "DCTMP";
constexpr int TemporarySuffixLength = 6;
// A temporary file this old is stale even if something holds its lock.
constexpr time_t StaleAge = 24 * 60 * 60;

TFileReplaceStepHook GStepHook = nullptr;

// Before each step that changes the file system (tests kill the process
// there).
void Step(const char *what)
{
    if (GStepHook)
        GStepHook(what);
}

bool IsTemporaryName(const char *name) noexcept
{
    if (std::strncmp(name, TemporaryPrefix, sizeof(TemporaryPrefix) - 1) != 0)
        return false;
    const char *suffix = name + sizeof(TemporaryPrefix) - 1;
    int length = 0;
    for (; suffix[length] != '\0'; ++length) {
        const char c = suffix[length];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return length == TemporarySuffixLength;
}

// Removes the temporary files of saves that were killed before their
// rename from `folder`. A save holds an exclusive lock on its temporary file
// until it is done, and the lock dies with its process: a file of our
// pattern that nobody holds (or one older than a day) is left over. Only
// regular files of this user go; every failure is ignored (the save does
// not depend on it).
void RemoveStaleTemporaryFiles(const QByteArray &folder) noexcept
{
    const int folderHandle =
        RetryInterrupted([&] { return ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (folderHandle < 0)
        return;
    DIR *entries = ::fdopendir(folderHandle);
    if (!entries) {
        ::close(folderHandle);
        return;
    }
    const time_t now = ::time(nullptr);
    while (const dirent *entry = ::readdir(entries)) {
        if (!IsTemporaryName(entry->d_name))
            continue;
        struct stat info;
        if (::fstatat(folderHandle, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        bool stale = now - info.st_mtime > StaleAge;
        const int handle = ::openat(folderHandle, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (handle >= 0) {
            if (::flock(handle, LOCK_EX | LOCK_NB) == 0)
                stale = true; // its save is gone; the lock holds off a new one until it is removed
            if (stale)
                ::unlinkat(folderHandle, entry->d_name, 0);
            ::close(handle);
        } else if (stale) {
            ::unlinkat(folderHandle, entry->d_name, 0);
        }
    }
    ::closedir(entries);
}

// An unnamed file in `folder` (O_TMPFILE), or -1 where the file system or
// the kernel cannot make one, or where /proc, through which it gets its
// name, is missing. A kill before Commit leaves nothing behind.
int OpenUnnamedFile(const QByteArray &folder) noexcept
{
#ifdef O_TMPFILE
    if (::access("/proc/self/fd", X_OK) != 0)
        return -1;
    return RetryInterrupted(
        [&] { return ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(0600)); });
#else
    Q_UNUSED(folder);
    return -1;
#endif
}

// Six letters or digits for a temporary name.
QByteArray RandomSuffix()
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray suffix(TemporarySuffixLength, 'X');
    for (char &c : suffix)
        c = letters[QRandomGenerator::system()->bounded(static_cast<int>(sizeof(letters) - 1))];
    return suffix;
}

void SyncFolder(const QByteArray &folder) noexcept
{
    const int handle = RetryInterrupted([&] { return ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (handle < 0)
        return;
    RetryInterrupted([&] { return ::fsync(handle); });
    ::close(handle);
}

} // namespace

QString EFileReplaceError::Reason() const
{
    return FSystemError != 0 ? qt_error_string(FSystemError) : Message();
}

mode_t CurrentUmask()
{
    if (FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (std::fgets(line, sizeof(line), status)) {
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = true;
                break;
            }
        }
        std::fclose(status);
        if (found)
            return static_cast<mode_t>(mask);
    }
    return 022;
}

TFileReplacer::TFileReplacer(const QString &FileName, const TFileReplaceOptions &Options)
    : FOptions(Options), FBuffer(std::make_unique<char[]>(BufferSize))
{
    FTarget = AbsolutePath(FileName);
    FFileName = DecodeFileName(FTarget);

    // Follow the chain of symbolic links to the file it ends in.
    struct stat info;
    bool exists = false;
    for (int depth = 0;; ++depth) {
        if (::lstat(FTarget.constData(), &info) != 0) {
            if (errno != ENOENT)
                Raise(QStringLiteral("Cannot create file"), FFileName, errno);
            break;
        }
        exists = true;
        if (!S_ISLNK(info.st_mode) || FOptions.CreateOnly)
            break;
        if (depth >= MaxLinkDepth)
            Raise(QStringLiteral("Cannot create file"), FFileName, ELOOP);
        char link[PATH_MAX];
        const ssize_t length = ::readlink(FTarget.constData(), link, sizeof(link));
        if (length < 0)
            Raise(QStringLiteral("Cannot create file"), FFileName, errno);
        if (length >= static_cast<ssize_t>(sizeof(link)))
            Raise(QStringLiteral("Cannot create file"), FFileName, ENAMETOOLONG);
        const QByteArray next(link, length);
        FTarget = next.startsWith('/') ? next : FolderOf(FTarget) + '/' + next;
        exists = false;
    }
    FFolder = FolderOf(FTarget);

    if (exists && !FOptions.CreateOnly) {
        if (S_ISDIR(info.st_mode))
            Raise(QStringLiteral("Cannot overwrite file"), FFileName, EISDIR);
        if (!S_ISREG(info.st_mode)) {
            // A device, FIFO or socket: written into, never replaced. Opening
            // a FIFO waits for its reader.
            FHandle = RetryInterrupted(
                [&] { return ::open(FTarget.constData(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC); });
            if (FHandle < 0)
                Raise(QStringLiteral("Cannot create file"), FFileName, errno);
            FInPlace = true;
        }
    }

    if (!FInPlace) {
        RemoveStaleTemporaryFiles(FFolder);
        Step("create");
        FHandle = OpenUnnamedFile(FFolder);
        FUnnamed = FHandle >= 0;
        if (FUnnamed) {
            RetryInterrupted([&] { return ::flock(FHandle, LOCK_EX); });
        } else {
            // A named file: locked as soon as made. Another save's clean-up
            // may remove it just before; then it is made again.
            for (int attempt = 0; attempt < 100; ++attempt) {
                FTemporary = FFolder + '/' + TemporaryPrefix + "XXXXXX";
                FHandle = RetryInterrupted([&] { return ::mkostemp(FTemporary.data(), O_CLOEXEC); });
                if (FHandle < 0)
                    break;
                struct stat made;
                if (RetryInterrupted([&] { return ::flock(FHandle, LOCK_EX); }) == 0 && ::fstat(FHandle, &made) == 0
                    && made.st_nlink > 0)
                    break;
                ::close(FHandle);
                FHandle = -1;
                errno = EEXIST;
            }
        }
        if (FHandle < 0) {
            const int error = errno;
            FTemporary.clear();
            Raise(QStringLiteral("Cannot create file"), FFileName, error);
        }
        // mkstemp makes the file private to its owner: give it the mode (and
        // owner) of the file it replaces, or the one asked for a new file.
        mode_t mode = FOptions.NewFileMode & ~CurrentUmask();
        if (exists && !FOptions.CreateOnly) {
            mode = info.st_mode & 07777;
            if (info.st_uid != ::geteuid() || info.st_gid != ::getegid())
                (void)::fchown(FHandle, info.st_uid, info.st_gid); // only where permitted
        }
        if (::fchmod(FHandle, mode & 07777) != 0) {
            const int error = errno;
            Discard();
            Raise(QStringLiteral("Cannot create file"), FFileName, error);
        }
    }
}

TFileReplacer::~TFileReplacer()
{
    Discard();
    if (FBuffer) // the data may be secret
        ::explicit_bzero(FBuffer.get(), BufferSize);
}

QString TFileReplacer::TargetName() const
{
    return DecodeFileName(FTarget);
}

void TFileReplacer::Raise(const QString &What, const QString &Name, int Error) const
{
    throw EFileReplaceError(QStringLiteral("%1 \"%2\". %3").arg(What, Name, qt_error_string(Error)), Error);
}

void TFileReplacer::CheckOpen() const
{
    if (FHandle < 0)
        throw EFileReplaceError(QStringLiteral("File \"%1\" is closed").arg(FFileName));
}

void TFileReplacer::Discard() noexcept
{
    if (FHandle >= 0) {
        ::close(FHandle);
        FHandle = -1;
    }
    if (!FTemporary.isEmpty()) {
        ::unlink(FTemporary.constData());
        FTemporary.clear();
    }
}

void TFileReplacer::RawWrite(const char *Data, qint64 Count)
{
    qint64 total = 0;
    while (total < Count) {
        Step("write");
        const ssize_t put = RetryInterrupted([&] {
            return ::write(FHandle, Data + total, static_cast<size_t>(std::min(Count - total, MaxSystemChunk)));
        });
        if (put <= 0) {
            const int error = put < 0 ? errno : EIO;
            Discard();
            Raise(QStringLiteral("Error writing file"), FFileName, error);
        }
        total += put;
    }
}

void TFileReplacer::Flush()
{
    const qint64 pending = FBufferLen;
    FBufferLen = 0;
    if (pending > 0)
        RawWrite(FBuffer.get(), pending);
}

void TFileReplacer::Write(const void *Data, qint64 Count)
{
    CheckOpen();
    BufferedWrite(
        FBuffer.get(), BufferSize, FBufferLen, static_cast<const char *>(Data), Count, [this] { Flush(); },
        [this](const char *data, qint64 count) { RawWrite(data, count); });
}

bool TFileReplacer::Commit()
{
    CheckOpen();
    Flush();
    // Devices and FIFOs mostly cannot be synced; a regular file must be.
    Step("sync");
    if (RetryInterrupted([&] { return ::fsync(FHandle); }) != 0 && !(FInPlace && (errno == EINVAL || errno == EROFS))) {
        const int error = errno;
        Discard();
        Raise(QStringLiteral("Error writing file"), FFileName, error);
    }
    if (FInPlace) {
        const int handle = FHandle;
        FHandle = -1;
        if (::close(handle) != 0 && errno != EINTR) {
            const int error = errno;
            Raise(QStringLiteral("Error writing file"), FFileName, error);
        }
        return true;
    }

    // The temporary file stays open, and so locked against other saves'
    // clean-up, until it has its final name.
    if (FUnnamed) {
        Step("link");
        if (!LinkUnnamedFile())
            return false;
    }
    if (FOptions.CreateOnly && FUnnamed) {
        // Linked to its name already.
    } else if (FOptions.CreateOnly) {
        Step("link");
        if (::link(FTemporary.constData(), FTarget.constData()) != 0) {
            const int error = errno;
            Discard();
            if (error == EEXIST)
                return false;
            Raise(QStringLiteral("Cannot create file"), FFileName, error);
        }
    } else {
        Step("rename");
        if (::rename(FTemporary.constData(), FTarget.constData()) != 0) {
            const int error = errno;
            Discard();
            Raise(QStringLiteral("Cannot overwrite file"), FFileName, error);
        }
        FTemporary.clear();
    }
    // The data is synced: closing cannot lose it any more. A temporary name
    // left (create-only) goes with Discard.
    Discard();
    // Make the new name itself durable.
    SyncFolder(FFolder);
    return true;
}

bool TFileReplacer::LinkUnnamedFile()
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(FHandle);
    const auto linkTo = [&](const QByteArray &name) {
        return ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW);
    };
    if (FOptions.CreateOnly) {
        if (linkTo(FTarget) != 0) {
            const int error = errno;
            Discard();
            if (error == EEXIST)
                return false;
            Raise(QStringLiteral("Cannot create file"), FFileName, error);
        }
        return true;
    }
    // A name of our pattern beside the destination, then the rename over it:
    // a kill between the two leaves a file that a later save removes.
    for (int attempt = 0;; ++attempt) {
        const QByteArray name = FFolder + '/' + TemporaryPrefix + RandomSuffix();
        if (linkTo(name) == 0) {
            FTemporary = name;
            return true;
        }
        const int error = errno;
        if (error != EEXIST || attempt >= 100) {
            Discard();
            Raise(QStringLiteral("Cannot create file"), FFileName, error);
        }
    }
}

void SetFileReplaceStepHook(TFileReplaceStepHook Hook) noexcept
{
    GStepHook = Hook;
}

bool ReplaceFileContent(const QString &FileName, const QByteArray &Data, const TFileReplaceOptions &Options)
{
    TFileReplacer file(FileName, Options);
    file.Write(Data);
    return file.Commit();
}
