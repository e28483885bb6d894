#pragma once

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

// Order of two probed files: by start time, then by sample count. Raises
// "File <A> is a different target than <B>" when their target addresses
// differ (whatever the order).
int CompareSaveFiles(const TSaveFile &A, const TSaveFile &B);

// Sorts in place with a quicksort over the middle element (not stable: files
// equal in both keys keep no defined order). The first comparison that meets
// two targets ends the sort with CompareSaveFiles' error.
void SortSaveFiles(TSaveFileList &Files);

// Called before each file is probed: Index counts from 1.
using TFileProgressEvent = std::function<void(int Index, int Count, const QString &FileName)>;

// The probe phase of an open action: empties Files and the log, probes every
// name in order into Files, logging "Loading i of n" in place of the last
// line, then logs "Sorting..." and sorts. On an error the files probed so far
// stay in Files, unsorted. Log and Progress may be null.
void ProbeSaveFiles(const QStringList &FileNames, TSaveFileList &Files, TStatusLog *Log,
                    const TFileProgressEvent &Progress = nullptr);
