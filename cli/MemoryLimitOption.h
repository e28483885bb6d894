#pragma once

// The --memory-limit SIZE option of the commands that load save files.

#include "CommandLine.h"

#include <optional>

// The option as the command tables list it.
TCommandOption MemoryLimitOption();

// Sets the load limit of the process from --memory-limit, else from
// TV_MEMORY_LIMIT when that is set. Returns the exit code of a usage error
// for a value that is not a size, else empty.
std::optional<int> ApplyMemoryLimitOption(const TCommandLine &Line);
