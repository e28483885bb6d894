#pragma once

#include "Exceptions.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <sys/types.h>

#include <memory>

// Raised when a file cannot be written or replaced. The message names the
// file and gives the system's reason; writers that word their own messages
// take the reason alone.
class EFileReplaceError : public Exception
{
public:
    explicit EFileReplaceError(const QString &message, int systemError = 0)
        : Exception(message), FSystemError(systemError)
    {
    }

    // The errno of the failure (0 when the system reported none).
    int SystemError() const noexcept { return FSystemError; }
    // The system's text for it; the message when there is none.
    QString Reason() const;

private:
    int FSystemError = 0;
};

struct TFileReplaceOptions
{
    // Permission bits of a file that does not exist yet, before the umask.
    // A file that is replaced keeps its own permissions (and, where the
    // process may set them, its owner and group).
    mode_t NewFileMode = 0666;
    // Only create the file: when the name exists by the time the new file is
    // complete, the new file is dropped and Commit() returns false. Symbolic
    // links are not followed.
    bool CreateOnly = false;
};

// Writes a file so that it is replaced only by a complete new one.
//
// - A regular file, or a name that does not exist yet: the data goes to an
//   unnamed file (O_TMPFILE) in the destination's folder, which Commit()
//   syncs, links as "DCTMPxxxxxx" and renames over the destination; the
//   folder is then synced. Where the file system cannot make unnamed files,
//   a temporary file "DCTMPxxxxxx" is made at once instead. Without Commit(),
//   or when anything fails, the temporary file is removed and the
//   destination is as it was. Temporary files of that pattern older than a
//   day (left by a killed save) are removed from the folder.
// - A symbolic link is kept: the file at the end of the chain of links is
//   the destination (a dangling link gets its file created).
// - A destination that exists and is not a regular file (a character or
//   block device, a FIFO, a socket) is opened and written straight into; it
//   is never replaced by a regular file. A directory is an error.
//
// Errors raise EFileReplaceError naming the destination as given;
// interrupted system calls are retried.
class TFileReplacer
{
public:
    explicit TFileReplacer(const QString &FileName, const TFileReplaceOptions &Options = TFileReplaceOptions());
    // Without Commit(): closes and removes the temporary file.
    ~TFileReplacer();
    TFileReplacer(const TFileReplacer &) = delete;
    TFileReplacer &operator=(const TFileReplacer &) = delete;

    // The destination as given, made absolute.
    const QString &FileName() const noexcept { return FFileName; }
    // The file written in the end: the destination after its symbolic links.
    QString TargetName() const;
    // Whether the destination is written straight into (not a regular file).
    bool WritesInPlace() const noexcept { return FInPlace; }

    // Appends bytes (buffered).
    void Write(const void *Data, qint64 Count);
    void Write(const QByteArray &Data) { Write(Data.constData(), Data.size()); }
    // Puts the written data in place (see above). Returns false only when
    // CreateOnly is set and the name was taken; the file there is untouched.
    // Any later Write or Commit raises.
    bool Commit();

private:
    static constexpr qint64 BufferSize = 64 * 1024;

    void Flush();
    // Gives the unnamed file its name: the destination (CreateOnly; false
    // when taken) or a temporary name to rename from.
    bool LinkUnnamedFile();
    void RawWrite(const char *Data, qint64 Count);
    void Discard() noexcept;
    [[noreturn]] void Raise(const QString &What, const QString &Name, int Error) const;
    void CheckOpen() const;

    QString FFileName;
    TFileReplaceOptions FOptions;
    QByteArray FTarget;    // the file finally written (encoded name)
    QByteArray FFolder;    // its folder
    QByteArray FTemporary; // the temporary file, empty when writing in place
    int FHandle = -1;
    bool FInPlace = false;
    bool FUnnamed = false; // an O_TMPFILE file, named only in Commit
    std::unique_ptr<char[]> FBuffer;
    qint64 FBufferLen = 0;
};

// Writes Data as the whole new content of FileName through a TFileReplacer.
// Returns what Commit() returns.
bool ReplaceFileContent(const QString &FileName, const QByteArray &Data,
                        const TFileReplaceOptions &Options = TFileReplaceOptions());

// Called before every step of a TFileReplacer that changes the file system
// ("create", "write", "sync", "link", "rename"), with the step's name. For
// tests that kill a writer at each step; null (the default) calls nothing.
using TFileReplaceStepHook = void (*)(const char *Step);
void SetFileReplaceStepHook(TFileReplaceStepHook Hook) noexcept;

// The umask of the process, read without changing it.
mode_t CurrentUmask();
