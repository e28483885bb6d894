/*
 * Builds the message of a batch error about one file from the stage and the inner error's message,
 * and keeps the stage, file name and that message for callers.
 */
#include "BatchFileError.h"

#include <utility>

namespace {

bool NamesFile(const QString &Message, const QString &FileName)
{
    // An empty name never counts as named, since every text contains the empty string.
    return !FileName.isEmpty() && Message.contains(FileName);
}

QString BatchFileMessage(TBatchStage Stage, const QString &FileName, const QString &Detail)
{
    if (Stage == TBatchStage::Probing)
        return QStringLiteral("Error probing file: \"%1\".").arg(FileName);
    if (NamesFile(Detail, FileName))
        return Detail;
    return QStringLiteral("Error summarising file: \"%1\".").arg(FileName);
}

} // namespace

// Reads the inner error's message once, so the message and Detail() rest on the same text.
EBatchFileError::EBatchFileError(TBatchStage Stage, const QString &FileName, std::exception_ptr Inner)
    : EBatchFileError(Stage, FileName, Inner, ExceptionMessage(Inner))
{
}

EBatchFileError::EBatchFileError(TBatchStage Stage, const QString &FileName, std::exception_ptr Inner,
                                 const QString &Detail)
    : EFileError(BatchFileMessage(Stage, FileName, Detail), std::move(Inner)), FStage(Stage), FFileName(FileName),
      FDetail(Detail)
{
}

bool EBatchFileError::DetailNamesFile() const
{
    return NamesFile(FDetail, FFileName);
}
