#include "FileReplace.h"

#include "BufferedWrite.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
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
    QByteArray path = QFile::encodeName(fileName);
    if (!path.startsWith('/'))
        path = QFile::encodeName(QDir::currentPath()) + '/' + path;
    return path;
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
    FFileName = QFile::decodeName(FTarget);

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
        FTemporary = FFolder + "/DCTMPXXXXXX";
        FHandle = RetryInterrupted([&] { return ::mkostemp(FTemporary.data(), O_CLOEXEC); });
        if (FHandle < 0) {
            const int error = errno;
            FTemporary.clear();
            Raise(QStringLiteral("Cannot create file"), QFile::decodeName(FFolder + "/DCTMPXXXXXX"), error);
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
    return QFile::decodeName(FTarget);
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
    if (RetryInterrupted([&] { return ::fsync(FHandle); }) != 0 && !(FInPlace && (errno == EINVAL || errno == EROFS))) {
        const int error = errno;
        Discard();
        Raise(QStringLiteral("Error writing file"), FFileName, error);
    }
    const int handle = FHandle;
    FHandle = -1;
    if (::close(handle) != 0 && errno != EINTR) {
        const int error = errno;
        Discard();
        Raise(QStringLiteral("Error writing file"), FFileName, error);
    }
    if (FInPlace)
        return true;

    if (FOptions.CreateOnly) {
        if (::link(FTemporary.constData(), FTarget.constData()) != 0) {
            const int error = errno;
            Discard();
            if (error == EEXIST)
                return false;
            Raise(QStringLiteral("Cannot create file"), FFileName, error);
        }
        Discard(); // the temporary name only
    } else {
        if (::rename(FTemporary.constData(), FTarget.constData()) != 0) {
            const int error = errno;
            Discard();
            Raise(QStringLiteral("Cannot overwrite file"), FFileName, error);
        }
        FTemporary.clear();
    }
    // Make the new name itself durable.
    SyncFolder(FFolder);
    return true;
}

bool ReplaceFileContent(const QString &FileName, const QByteArray &Data, const TFileReplaceOptions &Options)
{
    TFileReplacer file(FileName, Options);
    file.Write(Data);
    return file.Commit();
}
