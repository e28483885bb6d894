#include "SaveFileProbe.h"

#include "Exceptions.h"

#include <utility>

int CompareSaveFiles(const TSaveFile &A, const TSaveFile &B)
{
    int result = 0;
    if (A.StartTime < B.StartTime)
        result = -1;
    else if (A.StartTime > B.StartTime)
        result = 1;
    else if (A.SampleCount < B.SampleCount)
        result = -1;
    else if (A.SampleCount > B.SampleCount)
        result = 1;
    if (A.TargetIPAddress != B.TargetIPAddress)
        throw Exception(QStringLiteral("File %1 is a different target than %2").arg(A.FileName, B.FileName));
    return result;
}

namespace {

void QuickSort(TSaveFileList &list, qint64 l, qint64 r)
{
    // The scans stop at the ends of the range: only an inconsistent order
    // (which the probe's finite keys never give) could run past them.
    qint64 i;
    do {
        i = l;
        qint64 j = r;
        const TSaveFile *pivot = list[static_cast<size_t>((l + r) / 2)].get();
        do {
            while (i <= r && CompareSaveFiles(*list[static_cast<size_t>(i)], *pivot) < 0)
                ++i;
            while (j >= l && CompareSaveFiles(*list[static_cast<size_t>(j)], *pivot) > 0)
                --j;
            if (i <= j) {
                if (i != j)
                    std::swap(list[static_cast<size_t>(i)], list[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (l < j)
            QuickSort(list, l, j);
        l = i;
    } while (i < r);
}

} // namespace

void SortSaveFiles(TSaveFileList &Files)
{
    if (Files.size() > 1)
        QuickSort(Files, 0, static_cast<qint64>(Files.size()) - 1);
}

void ProbeSaveFiles(const QStringList &FileNames, TSaveFileList &Files, TStatusLog *Log,
                    const TFileProgressEvent &Progress)
{
    Files.clear();
    if (Log) {
        Log->Clear();
        Log->Append(QStringLiteral("Loading collected data times / count."));
        Log->Append(QString());
    }
    const int count = static_cast<int>(FileNames.size());
    for (int i = 0; i < count; ++i) {
        if (Log)
            Log->ReplaceLast(QStringLiteral("Loading %1 of %2").arg(i + 1).arg(count));
        if (Progress)
            Progress(i + 1, count, FileNames[i]);
        Files.push_back(ReadSaveFileInfo(FileNames[i]));
    }
    if (Log)
        Log->Append(QStringLiteral("Sorting..."));
    SortSaveFiles(Files);
}
