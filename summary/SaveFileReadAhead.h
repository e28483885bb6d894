#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class TBodyChunkPool;
class TPrefetchedSaveFile;

// Reads the files of a batch ahead of their loads, on two cores: one worker
// thread, and the caller's thread whenever it would otherwise wait for the
// worker.
//
// The caller takes the files in order (Take). Only the file taken next and
// the one after it are ever read: when the file asked for is still being
// read by the worker, the caller reads the one after it meanwhile, and hands
// that read over to the worker half-way as soon as the file asked for is
// complete. Reads go in steps (TPrefetchedSaveFile::Step), so a stop or a
// hand-over waits one step at most. The memory of bodies is reused from
// file to file.
class TSaveFileReadAhead
{
public:
    // WithWorker false reads nothing ahead: every file is loaded by the
    // caller (as when no thread can be started).
    explicit TSaveFileReadAhead(const QStringList &FileNames, bool WithWorker = true);
    ~TSaveFileReadAhead();
    TSaveFileReadAhead(const TSaveFileReadAhead &) = delete;
    TSaveFileReadAhead &operator=(const TSaveFileReadAhead &) = delete;

    // File Index, read whole (TPrefetchedSaveFile::LoadInto then loads it);
    // null when nobody has begun to read it (the caller then loads it from
    // the file itself, which is cheaper), and after Stop. From then on the
    // file after it may be read. Files are normally taken in order; taking
    // another one drops what was read for the others.
    std::unique_ptr<TPrefetchedSaveFile> Take(qint64 Index);

    // Ends the worker (within one step of a read) and drops what was read.
    // Take then gives null.
    void Stop() noexcept;

private:
    struct TSlot
    {
        qint64 Index = -1;
        std::unique_ptr<TPrefetchedSaveFile> File;
        bool Busy = false;    // a thread is stepping it
        bool Started = false; // a thread has taken a step of it
        bool Done = false;    // the read is complete (or File is null)
    };

    // The slot that holds file Index (none when it is not placed).
    TSlot *SlotOf(qint64 Index);
    // Puts file Index in its slot, after waiting for the read it replaces
    // to let go of that slot.
    void Place(qint64 Index, std::unique_lock<std::mutex> &Lock);
    // A placed read that no thread is stepping, the lowest first.
    TSlot *Idle();
    // Steps Slot on this thread until its read is complete, a stop, Slot
    // leaving the files that may be read, or (when given) Awaited's read
    // being complete; then lets go of it.
    void Drive(TSlot &Slot, std::unique_lock<std::mutex> &Lock, const TSlot *Awaited = nullptr);
    void Work();

    const QStringList FNames;
    const std::shared_ptr<TBodyChunkPool> FPool;
    std::mutex FMutex;
    std::condition_variable FWake;
    TSlot FSlots[2]; // file i in FSlots[i % 2]
    qint64 FCurrent = -1;
    bool FStopping = false;
    std::thread FThread;
};
