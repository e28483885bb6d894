#pragma once

#include "StatusLog.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class TStream;

// What the probe learns about one save file from its first fields, without
// loading it.
class TSaveFile
{
public:
    QString FileName;
    // Time of sample 0 (day count); 0 when the file has no samples or the
    // probe does not reach it (old versions).
    double StartTime = 0;
    // Not filled by the probe; 0.
    double EndTime = 0;
    // Samples stored in the file; 0 when the probe does not reach it.
    qint32 SampleCount = 0;
    QString TargetIPAddress;
    QString TargetDNSName;
    // The file's version scaled by 10000 (4.1 is 41000).
    qint64 Version = 0;
};

using TSaveFileList = std::vector<std::unique_ptr<TSaveFile>>;

// Newest scaled save-file version the probe reads.
inline constexpr qint64 ProbeMaxVersion = 41000; // SaveFileVersion::Current

// Probes one file. Raises the open error of the file stream, Exception
// "That is not a valid Trevalon file" or the newer-version message, and
// ECorruptSaveFileError for damaged fields (a short exact read, a header
// that is not a JSON object, a negative count, a sample time that is not a
// finite number).
std::unique_ptr<TSaveFile> ReadSaveFileInfo(const QString &FileName);
// The same over a stream positioned at the first byte of a save file.
std::unique_ptr<TSaveFile> ReadSaveFileInfo(TStream &Stream, const QString &FileName);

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
