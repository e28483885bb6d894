/*
 * Decides how much memory one load of a save file may take and counts the load's use against that
 * limit. The limit comes from SetLoadMemoryLimit, else from the TV_MEMORY_LIMIT size text read by
 * ParseMemorySize, else from a quarter of physical memory capped at 2 GiB. Each TLoadMemory makes
 * itself the current load of its thread, linked to the one it replaced. The static Charge adds
 * bytes to whichever load is current and throws ELoadMemoryLimitError before the count would pass
 * the limit. MemorySizeText formats the limit for that error.
 */
#include "LoadMemory.h"

#include <QRegularExpression>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr qint64 GiB = qint64(1) << 30;

// 0 means no limit was set; relaxed order is enough, as the value stands alone.
std::atomic<qint64> SetLimit{0};

// The innermost live load of this thread; each load's FOuter links to the load it hid.
thread_local TLoadMemory *CurrentLoad = nullptr;

qint64 PhysicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // -1 when the system cannot tell, and the default then falls back to 2 GiB.
    if (pages <= 0 || pageSize <= 0)
        return -1;
    return qint64(pages) * pageSize;
}

} // namespace

qint64 DefaultLoadMemoryLimit()
{
    static const qint64 physical = PhysicalMemory(); // sysinfo(2) once, not per load
    // Example: 16 GiB of memory gives min(2 GiB, 4 GiB) = 2 GiB; 4 GiB gives 1 GiB.
    return physical > 0 ? std::min(2 * GiB, physical / 4) : 2 * GiB;
}

qint64 LoadMemoryLimit()
{
    const qint64 set = SetLimit.load(std::memory_order_relaxed);
    if (set > 0)
        return set;
    // Every load asks: the variable's text is parsed again only when it
    // changed (a per-thread cache, as getenv itself is unsynchronised).
    struct TParsed
    {
        bool Valid = false;
        std::string Text;
        std::optional<qint64> Size;
    };
    thread_local TParsed parsed;
    const char *text = std::getenv(LoadMemoryLimitVariable);
    const std::string_view now = text ? std::string_view(text) : std::string_view();
    // Text that does not parse is cached too, as no size, so it falls to the default each time
    // without being parsed again.
    if (!parsed.Valid || parsed.Text != now) {
        parsed.Size = text ? ParseMemorySize(QString::fromLocal8Bit(text)) : std::nullopt;
        parsed.Text.assign(now);
        parsed.Valid = true;
    }
    if (parsed.Size)
        return *parsed.Size;
    return DefaultLoadMemoryLimit();
}

void SetLoadMemoryLimit(qint64 bytes) noexcept
{
    SetLimit.store(bytes > 0 ? bytes : 0, std::memory_order_relaxed);
}

std::optional<qint64> ParseMemorySize(const QString &text)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^\s*(\d+(?:\.\d+)?)\s*(?:([kmgt])(?:i?b)?|b|bytes?)?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double number = match.captured(1).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    int shift = 0;
    const QString unit = match.captured(2).toLower();
    if (unit == QLatin1String("k"))
        shift = 10;
    else if (unit == QLatin1String("m"))
        shift = 20;
    else if (unit == QLatin1String("g"))
        shift = 30;
    else if (unit == QLatin1String("t"))
        shift = 40;
    // Example: "1.5G" gives 1.5 × 2^30 = 1610612736 bytes. "0.5" floors to 0 and is refused by the
    // next check. The 2^62 cap keeps the cast within qint64.
    const double bytes = std::floor(std::ldexp(number, shift));
    if (!(bytes >= 1.0) || bytes > std::ldexp(1.0, 62))
        return std::nullopt;
    return static_cast<qint64>(bytes);
}

QString MemorySizeText(qint64 bytes)
{
    static const char *const units[] = {"KiB", "MiB", "GiB", "TiB"};
    int unit = -1;
    // Each step moves up one unit while the size is at least 1 of the next unit: 1000 stays at -1
    // (bytes), while 1610612736 reaches 2 (GiB).
    while (unit < 3 && std::ldexp(static_cast<double>(bytes), -10 * (unit + 2)) >= 1.0)
        ++unit;
    if (unit < 0)
        return QStringLiteral("%1 bytes").arg(bytes);
    const double tenths = std::round(std::ldexp(static_cast<double>(bytes), -10 * (unit + 1)) * 10.0);
    // 15 tenths keep one decimal, giving "1.5 GiB"; 640 tenths drop it, giving "64 MiB".
    const int decimals = std::fmod(tenths, 10.0) == 0.0 ? 0 : 1;
    return QStringLiteral("%1 %2").arg(tenths / 10.0, 0, 'f', decimals).arg(QLatin1String(units[unit]));
}

TLoadMemory::TLoadMemory(qint64 limit) : FLimit(limit), FOuter(CurrentLoad)
{
    CurrentLoad = this;
}

TLoadMemory::~TLoadMemory()
{
    // Loads must end in the reverse order they began, on the same thread, or a wrong load would
    // become current again.
    CurrentLoad = FOuter;
}

void TLoadMemory::Charge(qint64 bytes)
{
    TLoadMemory *load = CurrentLoad;
    if (!load || bytes <= 0)
        return;
    // Comparing bytes with the room left, instead of adding first, cannot overflow. With limit 100
    // and 90 used, a charge of 20 throws and Used stays 90.
    if (bytes > load->FLimit - load->FUsed)
        load->RaiseLimit();
    load->FUsed += bytes;
}

void TLoadMemory::RaiseLimit() const
{
    throw ELoadMemoryLimitError(
        QStringLiteral("The data would need more than %1 of memory, the limit of a load (see --memory-limit or %2).")
            .arg(MemorySizeText(FLimit), QLatin1String(LoadMemoryLimitVariable)));
}
