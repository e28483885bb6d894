#pragma once

// The memory a load of a save file may take, and the count of what it takes.
//
// A save file says how many records and samples it holds, and a compressed
// body of a few kilobytes can inflate to millions of records: a load that
// went on as long as the data lasted could take all the memory of the
// machine. Every load counts the memory its data set takes as the arrays
// grow and the records are made, and is refused (ELoadMemoryLimitError)
// before it takes more than the load limit.

#include "Exceptions.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// A load whose data set would pass the load limit. Not a damaged file: the
// same file loads under a higher limit.
TV_DECLARE_EXCEPTION(ELoadMemoryLimitError, Exception);

// The environment variable that sets the load limit (a size, see
// ParseMemorySize).
inline constexpr char LoadMemoryLimitVariable[] = "TV_MEMORY_LIMIT";

// 2 GiB, or a quarter of the machine's memory when that is less.
qint64 DefaultLoadMemoryLimit();

// The limit of every load that does not name its own: the one set by
// SetLoadMemoryLimit, else the one TV_MEMORY_LIMIT gives (when it holds a
// size), else DefaultLoadMemoryLimit().
qint64 LoadMemoryLimit();
// Sets the limit of the process's loads; 0 or less returns to the
// environment or the default.
void SetLoadMemoryLimit(qint64 bytes) noexcept;

// A size in bytes: a whole or decimal number with an optional unit K, M, G
// or T (powers of 1024; "KiB", "MB" and lower case alike), e.g. "64M",
// "1.5G", "2GiB", "1048576". Nothing for anything else and for sizes of
// less than one byte or beyond 2^62.
std::optional<qint64> ParseMemorySize(const QString &text);
// The size in the largest unit that gives a whole number or one decimal
// ("64 MiB", "1.5 GiB", "2 GiB", "1000 bytes").
QString MemorySizeText(qint64 bytes);

// The count of one load, current on the thread that makes it while it
// exists (loads on one thread nest: the inner one counts alone).
class TLoadMemory
{
public:
    explicit TLoadMemory(qint64 limit);
    ~TLoadMemory();
    TLoadMemory(const TLoadMemory &) = delete;
    TLoadMemory &operator=(const TLoadMemory &) = delete;

    // Counts `bytes` more for the load current on this thread (none: does
    // nothing). Raises ELoadMemoryLimitError, counting nothing, when the
    // load would then hold more than its limit.
    static void Charge(qint64 bytes);

    qint64 Limit() const noexcept { return FLimit; }
    qint64 Used() const noexcept { return FUsed; }

private:
    [[noreturn]] void RaiseLimit() const;

    qint64 FLimit;
    qint64 FUsed = 0;
    TLoadMemory *FOuter;
};
