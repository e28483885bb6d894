#pragma once

// The --version V option of the commands that save files (convert, merge).

#include "CommandLine.h"

#include <QString>

#include <optional>

// The version texts accepted, "2.0|...|4.1".
QString SaveFileVersionList();

// Reads --version into Version (left as it is when the option is absent).
// Returns the exit code of a usage error for an unknown version, else empty.
std::optional<int> ReadSaveFileVersionOption(const TCommandLine &Line, qint64 &Version);
