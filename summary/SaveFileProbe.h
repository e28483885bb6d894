#pragma once

#include "BatchFileError.h"
#include "Exceptions.h"
#include "SaveFileInfo.h"
#include "StatusLog.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

// The single-file probe (TSaveFile, ReadSaveFileInfo) lives beside the
// save-file reader; this is the batch part: ordering and the probe phase.

// Order of two probed files: by start time, then by sample count. Never
// raises: the targets are CheckSaveFileTargets' business.
int CompareSaveFiles(const TSaveFile &A, const TSaveFile &B);

// Refusal of a batch that mixes targets: "File <A> is a different target
// than <B>", A and B the first two files of different targets that the
// ordering (SortSaveFiles) compares.
class ETargetMismatchError : public Exception
{
public:
    ETargetMismatchError(const TSaveFile &A, const TSaveFile &B);

    const QString &FileName() const noexcept { return FFileName; }
    const QString &Target() const noexcept { return FTarget; }
    const QString &OtherFileName() const noexcept { return FOtherFileName; }
    const QString &OtherTarget() const noexcept { return FOtherTarget; }

private:
    QString FFileName;
    QString FTarget;
    QString FOtherFileName;
    QString FOtherTarget;
};

// Raises ETargetMismatchError, before anything is sorted, when the files do
// not all have one target address; it names the first two files of
// different targets that SortSaveFiles would compare.
void CheckSaveFileTargets(const TSaveFileList &Files);

// Sorts in place with a quicksort over the middle element (not stable: files
// equal in both keys keep no defined order).
void SortSaveFiles(TSaveFileList &Files);

// Called before each file is probed: Index counts from 1.
using TFileProgressEvent = std::function<void(int Index, int Count, const QString &FileName)>;

// The probe phase of an open action: empties Files and the log, probes every
// name in order into Files, logging "Loading i of n" in place of the last
// line, then logs "Sorting...", checks the targets (CheckSaveFileTargets) and
// sorts. An error of the probe of a file comes as EBatchFileError naming that
// file (TBatchStage::Probing), after the files probed before it, which stay
// in Files; a batch of several targets is refused with ETargetMismatchError
// after all files are probed, and they stay in Files, in the order given.
// Log and Progress may be null.
void ProbeSaveFiles(const QStringList &FileNames, TSaveFileList &Files, TStatusLog *Log,
                    const TFileProgressEvent &Progress = nullptr);
