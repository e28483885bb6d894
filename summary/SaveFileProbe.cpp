#include "SaveFileProbe.h"

#include "Exceptions.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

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
    return result;
}

namespace {

// The quicksort over the middle element. `compare` gives the order of two
// elements, or nothing to stop the sort where it stands; returns false when
// it was stopped.
template <class T, class TCompare>
bool QuickSort(std::vector<T> &list, qint64 l, qint64 r, TCompare &compare)
{
    // The scans stop at the ends of the range: only an inconsistent order
    // (which the probe's finite keys never give) could run past them.
    qint64 i;
    do {
        i = l;
        qint64 j = r;
        const T pivot = list[static_cast<size_t>((l + r) / 2)];
        std::optional<int> order;
        do {
            while (i <= r && (order = compare(list[static_cast<size_t>(i)], pivot)) && *order < 0)
                ++i;
            if (!order)
                return false;
            while (j >= l && (order = compare(list[static_cast<size_t>(j)], pivot)) && *order > 0)
                --j;
            if (!order)
                return false;
            if (i <= j) {
                if (i != j)
                    std::swap(list[static_cast<size_t>(i)], list[static_cast<size_t>(j)]);
                ++i;
                --j;
            }
        } while (i <= j);
        if (l < j && !QuickSort(list, l, j, compare))
            return false;
        l = i;
    } while (i < r);
    return true;
}

// Probes the files at odd positions of a batch on a thread of its own,
// while the caller probes the others; the caller takes each result (or
// its error) in order. Stops with the destructor, within one file.
class TOddFilesProbe
{
public:
    explicit TOddFilesProbe(const QStringList &FileNames)
        : FNames(FileNames), FResults(static_cast<size_t>(FileNames.size())),
          FErrors(static_cast<size_t>(FileNames.size())), FDone(static_cast<size_t>(FileNames.size()), false)
    {
        FThread = std::thread([this] { Work(); });
    }
    ~TOddFilesProbe()
    {
        {
            const std::lock_guard lock(FMutex);
            FStop = true;
        }
        FThread.join();
    }
    TOddFilesProbe(const TOddFilesProbe &) = delete;
    TOddFilesProbe &operator=(const TOddFilesProbe &) = delete;

    std::unique_ptr<TSaveFile> Take(qsizetype Index)
    {
        const size_t i = static_cast<size_t>(Index);
        std::unique_lock lock(FMutex);
        FWake.wait(lock, [&] { return bool(FDone[i]); });
        if (FErrors[i])
            std::rethrow_exception(FErrors[i]);
        return std::move(FResults[i]);
    }

private:
    void Work()
    {
        for (qsizetype i = 1; i < FNames.size(); i += 2) {
            std::unique_ptr<TSaveFile> result;
            std::exception_ptr error;
            try {
                result = ReadSaveFileInfo(FNames[i]);
            } catch (...) {
                error = std::current_exception();
            }
            {
                const std::lock_guard lock(FMutex);
                FResults[static_cast<size_t>(i)] = std::move(result);
                FErrors[static_cast<size_t>(i)] = error;
                FDone[static_cast<size_t>(i)] = true;
                if (FStop)
                    break;
            }
            FWake.notify_all();
        }
    }

    const QStringList &FNames;
    std::mutex FMutex;
    std::condition_variable FWake;
    std::vector<std::unique_ptr<TSaveFile>> FResults;
    std::vector<std::exception_ptr> FErrors;
    std::vector<char> FDone;
    bool FStop = false;
    std::thread FThread;
};

} // namespace

ETargetMismatchError::ETargetMismatchError(const TSaveFile &A, const TSaveFile &B)
    : Exception(QStringLiteral("File %1 is a different target than %2").arg(A.FileName, B.FileName)),
      FFileName(A.FileName), FTarget(A.TargetIPAddress), FOtherFileName(B.FileName), FOtherTarget(B.TargetIPAddress)
{
}

void CheckSaveFileTargets(const TSaveFileList &Files)
{
    if (Files.size() < 2)
        return;
    // The sort below on a copy, stopped at its first comparison of two
    // targets: the refusal names the files the ordering meets first.
    std::vector<const TSaveFile *> order;
    order.reserve(Files.size());
    for (const std::unique_ptr<TSaveFile> &file : Files)
        order.push_back(file.get());
    const TSaveFile *first = nullptr;
    const TSaveFile *second = nullptr;
    auto compare = [&](const TSaveFile *a, const TSaveFile *b) -> std::optional<int> {
        if (a->TargetIPAddress != b->TargetIPAddress) {
            first = a;
            second = b;
            return std::nullopt;
        }
        return CompareSaveFiles(*a, *b);
    };
    if (!QuickSort(order, 0, static_cast<qint64>(order.size()) - 1, compare))
        throw ETargetMismatchError(*first, *second);
}

void SortSaveFiles(TSaveFileList &Files)
{
    if (Files.size() < 2)
        return;
    std::vector<TSaveFile *> order;
    order.reserve(Files.size());
    for (const std::unique_ptr<TSaveFile> &file : Files)
        order.push_back(file.get());
    auto compare = [](const TSaveFile *a, const TSaveFile *b) -> std::optional<int> {
        return CompareSaveFiles(*a, *b);
    };
    QuickSort(order, 0, static_cast<qint64>(order.size()) - 1, compare);
    // The same files, owned in the new order.
    for (std::unique_ptr<TSaveFile> &file : Files)
        static_cast<void>(file.release());
    for (size_t i = 0; i < order.size(); ++i)
        Files[i].reset(order[i]);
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
    // Two cores probe a batch: the files at odd positions are probed on a
    // helper thread. Status lines, progress and errors still come in order.
    std::unique_ptr<TOddFilesProbe> helper;
    if (count >= 4) {
        try {
            helper = std::make_unique<TOddFilesProbe>(FileNames);
        } catch (const std::exception &) {
            // No thread: every file is probed here.
        }
    }
    for (int i = 0; i < count; ++i) {
        if (Log)
            Log->ReplaceLast(QStringLiteral("Loading %1 of %2").arg(i + 1).arg(count));
        if (Progress)
            Progress(i + 1, count, FileNames[i]);
        try {
            Files.push_back(helper && i % 2 == 1 ? helper->Take(i) : ReadSaveFileInfo(FileNames[i]));
        } catch (const std::exception &) {
            throw EBatchFileError(TBatchStage::Probing, FileNames[i], std::current_exception());
        }
    }
    if (Log)
        Log->Append(QStringLiteral("Sorting..."));
    CheckSaveFileTargets(Files);
    SortSaveFiles(Files);
}
