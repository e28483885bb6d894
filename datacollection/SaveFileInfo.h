#pragma once

// The probe of a save file's first fields: what a batch needs to order its
// files and check their target, without loading any file whole.

#include <QString>
#include <QtGlobal>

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

// Probes one file. It reads exactly the fields it needs, the header steps
// with exact reads and the rest with plain reads, which raise nothing past
// the end of the data: a file (also a compressed one) whose first fields
// are intact probes like the whole file. Raises the open error of the file
// stream, ENotASaveFileError "That is not a valid Trevalon file",
// ENewerSaveFileError for a newer version, ETruncatedSaveFileError for a
// header field that ends early, and ECorruptSaveFileError for damaged fields
// (a header that is not a JSON object, a negative count, a sample time that
// is not a finite number, damaged compressed data).
std::unique_ptr<TSaveFile> ReadSaveFileInfo(const QString &FileName);
// The same over a stream positioned at the first byte of a save file.
std::unique_ptr<TSaveFile> ReadSaveFileInfo(TStream &Stream, const QString &FileName);
