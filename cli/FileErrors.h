#pragma once

// Per-file errors of the batch commands: each names the file it concerns.

#include "Exceptions.h"
#include "PeriodSummary.h"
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

// TPeriodSummary::GenerateSummary, with an error raised while a file is
// loaded or walked raised again as EFileError "Error summarising file:
// "<name>"." holding it, unless its message names that file already (a load
// error does). `Summary.OnProgress` is kept and still called.
inline void SummariseNamingFiles(TPeriodSummary &Summary, const TSaveFileList &Files, const QString &HostFilter,
                                 TCustomDataCollector &Collector, TSummaryTable &Table)
{
    QString current;
    const TFileProgressEvent progress = Summary.OnProgress;
    Summary.OnProgress = [&current, &progress](int index, int count, const QString &name) {
        current = name;
        if (progress)
            progress(index, count, name);
    };
    try {
        Summary.GenerateSummary(Files, HostFilter, Collector, Table);
        Summary.OnProgress = progress;
    } catch (const std::exception &error) {
        Summary.OnProgress = progress;
        if (current.isEmpty() || ExceptionMessage(error).contains(current))
            throw;
        throw EFileError(QStringLiteral("Error summarising file: \"%1\".").arg(current), std::current_exception());
    }
}
