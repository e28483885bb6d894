/*
 * Declares the --memory-limit option and checks the limit before a command loads files. An
 * explicit value is parsed and set as the process load limit. Without the option, the environment
 * variable is only checked to be a size, and nothing is set here. A value that fails either check
 * ends the command with a usage exit code.
 */
#include "MemoryLimitOption.h"

#include "LoadMemory.h"

namespace {

const QString OptionName = QStringLiteral("memory-limit");

// What a size must look like, as the messages say it.
const QString SizeNeeded = QStringLiteral("a size in bytes or with a unit K, M, G (e.g. 512M, 4G)");

} // namespace

// The default quoted in the help is computed when the table is built, from DefaultLoadMemoryLimit
// on this machine.
TCommandOption MemoryLimitOption()
{
    // A size with units and an environment variable behind it: checked by
    // ApplyMemoryLimitOption, not by a kind.
    return {OptionName, QStringLiteral("SIZE"),
            QStringLiteral("most memory the data of one loaded file may take, in bytes or with a unit K, M, G "
                           "(512M, 4G); a file that needs more is refused. Default: the environment variable %1, "
                           "else 2 GiB or a quarter of the memory, whichever is less (here %2)")
                .arg(QLatin1String(LoadMemoryLimitVariable), MemorySizeText(DefaultLoadMemoryLimit()))};
}

std::optional<int> ApplyMemoryLimitOption(const TCommandLine &Line)
{
    if (Line.IsSet(OptionName)) {
        const QString value = Line.Value(OptionName);
        const std::optional<qint64> limit = ParseMemorySize(value);
        // A value that is not a size returns BadValue's code and leaves the limit unchanged.
        if (!limit)
            return Line.BadValue(OptionName, SizeNeeded);
        SetLoadMemoryLimit(*limit);
        return std::nullopt;
    }
    // This only validates the variable; a bad value is reported as a usage error that names the
    // variable.
    if (qEnvironmentVariableIsSet(LoadMemoryLimitVariable)) {
        const QString value = qEnvironmentVariable(LoadMemoryLimitVariable);
        if (!ParseMemorySize(value))
            return Line.UsageError(BadValueMessage(
                QStringLiteral("the environment variable %1").arg(QLatin1String(LoadMemoryLimitVariable)), SizeNeeded,
                value));
    }
    return std::nullopt;
}
