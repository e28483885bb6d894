#include "SaveFileReadAhead.h"

#include "SaveFilePrefetch.h"

TSaveFileReadAhead::TSaveFileReadAhead(const QStringList &FileNames, bool WithWorker)
    : FNames(FileNames), FPool(std::make_shared<TBodyChunkPool>())
{
    if (!WithWorker || FNames.size() < 2)
        return;
    try {
        FThread = std::thread([this] { Work(); });
    } catch (const std::exception &) {
        // No worker: every file is read when it is taken.
    }
}

TSaveFileReadAhead::~TSaveFileReadAhead()
{
    Stop();
}

void TSaveFileReadAhead::Stop() noexcept
{
    {
        const std::lock_guard lock(FMutex);
        FStopping = true;
    }
    FWake.notify_all();
    if (FThread.joinable())
        FThread.join();
    // Nothing steps a read any more.
    for (TSlot &slot : FSlots)
        slot = TSlot();
}

TSaveFileReadAhead::TSlot *TSaveFileReadAhead::SlotOf(qint64 Index)
{
    TSlot &slot = FSlots[Index % 2];
    return slot.Index == Index ? &slot : nullptr;
}

void TSaveFileReadAhead::Place(qint64 Index, std::unique_lock<std::mutex> &Lock)
{
    if (Index >= FNames.size() || SlotOf(Index))
        return;
    TSlot &slot = FSlots[Index % 2];
    // A read of another file lets go of its slot within one step once it
    // is outside the files that may be read.
    FWake.wait(Lock, [&slot] { return !slot.Busy; });
    slot = TSlot();
    slot.Index = Index;
    slot.File = TPrefetchedSaveFile::Begin(FNames[static_cast<qsizetype>(Index)], FPool);
    slot.Done = !slot.File;
}

TSaveFileReadAhead::TSlot *TSaveFileReadAhead::Idle()
{
    TSlot *found = nullptr;
    for (TSlot &slot : FSlots) {
        if (slot.File && !slot.Busy && !slot.Done && slot.Index >= FCurrent && slot.Index <= FCurrent + 1
            && (!found || slot.Index < found->Index))
            found = &slot;
    }
    return found;
}

void TSaveFileReadAhead::Drive(TSlot &Slot, std::unique_lock<std::mutex> &Lock, const TSlot *Awaited)
{
    Slot.Busy = true;
    Slot.Started = true;
    TPrefetchedSaveFile &file = *Slot.File;
    bool done = false;
    for (;;) {
        Lock.unlock();
        done = file.Step();
        Lock.lock();
        if (done || FStopping || Slot.Index < FCurrent || Slot.Index > FCurrent + 1 || (Awaited && Awaited->Done))
            break;
    }
    Slot.Busy = false;
    Slot.Done = done;
    FWake.notify_all();
}

void TSaveFileReadAhead::Work()
{
    std::unique_lock lock(FMutex);
    for (;;) {
        TSlot *slot = nullptr;
        FWake.wait(lock, [&] { return FStopping || (slot = Idle()) != nullptr; });
        if (FStopping)
            return;
        Drive(*slot, lock);
    }
}

std::unique_ptr<TPrefetchedSaveFile> TSaveFileReadAhead::Take(qint64 Index)
{
    std::unique_lock lock(FMutex);
    if (FStopping || Index < 0 || Index >= FNames.size())
        return nullptr;
    FCurrent = Index;
    Place(Index, lock);
    Place(Index + 1, lock);
    FWake.notify_all();
    TSlot &wanted = *SlotOf(Index);
    for (;;) {
        if (FStopping)
            return nullptr;
        if (wanted.Done) {
            std::unique_ptr<TPrefetchedSaveFile> file = std::move(wanted.File);
            wanted = TSlot();
            return file;
        }
        if (!wanted.Busy) {
            if (!wanted.Started) {
                // Nobody has begun it: a load straight from the file is
                // cheaper than reading it whole first.
                wanted = TSlot();
                return nullptr;
            }
            Drive(wanted, lock);
            continue;
        }
        // The worker reads the file wanted: read the next one meanwhile.
        if (TSlot *next = Idle()) {
            Drive(*next, lock, &wanted);
            continue;
        }
        FWake.wait(lock);
    }
}
