#pragma once

#include "Exceptions.h"

#include <QString>

#include <exception>

// What the batch was doing with a file when it failed.
enum class TBatchStage {
    Probing,     // ProbeSaveFiles reading its first fields
    Summarising, // TPeriodSummary loading or walking it
};

// The one error of a batch about one of its files, raised by ProbeSaveFiles
// and TPeriodSummary::GenerateSummary: names the file and holds what went
// wrong with it as the inner error. The message is
//   Error probing file: "<name>".       (any error of the probe)
//   Error summarising file: "<name>".   (an error of the load or the walk)
// except that an error of the load or the walk whose message names the file
// already (a load error: "Error Loading file: "<name>". ...") is not wrapped
// again: its message is then this error's message too.
class EBatchFileError : public EFileError
{
public:
    EBatchFileError(TBatchStage Stage, const QString &FileName, std::exception_ptr Inner);

    TBatchStage Stage() const noexcept { return FStage; }
    // The file's name as the batch was given it.
    const QString &FileName() const noexcept { return FFileName; }
    // The message of the inner error: what went wrong with the file.
    const QString &Detail() const noexcept { return FDetail; }
    // True when Detail() names the file itself.
    bool DetailNamesFile() const;

private:
    EBatchFileError(TBatchStage Stage, const QString &FileName, std::exception_ptr Inner, const QString &Detail);

    TBatchStage FStage;
    QString FFileName;
    QString FDetail;
};
