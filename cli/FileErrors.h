#pragma once

// Per-file errors of the batch commands: each names the file it concerns.

#include "Exceptions.h"
#include "SaveFileProbe.h"

#include <QString>
#include <QStringList>

#include <exception>

// ProbeSaveFiles, with an error in probing one of the files raised again as
// EFileError "Error probing file: "<name>"." that holds it as its inner
// error. The ordering's own error (two targets) names its files already and
// passes unchanged.
inline void ProbeNamingFiles(const QStringList &names, TSaveFileList &files, TStatusLog *log,
                             const TFileProgressEvent &progress = nullptr)
{
    try {
        ProbeSaveFiles(names, files, log, progress);
    } catch (const std::exception &) {
        // The files probed before the failing one stay in the list.
        const qsizetype failed = static_cast<qsizetype>(files.size());
        if (failed < names.size())
            throw EFileError(QStringLiteral("Error probing file: \"%1\".").arg(names[failed]),
                             std::current_exception());
        throw;
    }
}
