/*
 * Checks that TPrefetchedSaveFile, which reads a save file before it is loaded, gives exactly the
 * result of a direct LoadFromFile. SavedSample generates a data set and returns its saved bytes;
 * Outcome runs one load into a fresh collector and reduces it to a comparable string, either the
 * error's class and message or a hash of the loaded data. The main test writes whole, cut, damaged
 * and foreign files to a temporary folder and compares the prefetched load, read at once or
 * stepped across two threads, with the direct one. A second test checks that a stop flag ends the
 * read.
 */
#include "DataCollector.h"
#include "HostInfo.h"
#include "HostList.h"
#include "InlineComments.h"
#include "Routes.h"
#include "SampleDataSets.h"
#include "SaveFile.h"
#include "SaveFilePrefetch.h"
#include "Stream.h"
#include "StreamUtils.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

// Saves a generated data set of `samples` samples at `version`, stored or compressed; non-ASCII
// names are turned on only from SaveFileVersion::UniqueID onward.
QByteArray SavedSample(quint32 seed, qint64 version, bool compress, qint32 samples = 300)
{
    SampleDataSets::TOptions options;
    options.Seed = seed;
    options.Samples = samples;
    options.NonAscii = version >= SaveFileVersion::UniqueID;
    TDataCollector collector;
    SampleDataSets::Build(collector, options);
    TMemoryStream stream;
    collector.SaveToStream(stream, 0, -1, version, compress);
    return stream.Data();
}

// What a load left: the data set saved again, or the error's class and text.
std::string Outcome(const std::function<void(TCustomDataCollector &)> &load)
{
    // On error the string also notes whether the collector was left empty, so two loads failing
    // with the same message but leaving different states still differ.
    TDataCollector collector;
    try {
        load(collector);
    } catch (const Exception &e) {
        return "error " + e.ClassName().toStdString() + ": " + e.Message().toStdString()
               + (collector.SampleCount() == 0 ? " (emptied)" : " (not emptied)");
    }
    // The data set (a save would differ in its time of saving).
    QByteArray state = collector.TargetIPAddress().toUtf8() + ' ' + collector.TargetDNSName().toUtf8();
    // Target strings, sample times, each host's address, start offset and stored samples as raw
    // bytes, then the route and comment counts, go into one SHA-1 hash; two loads compare equal
    // only if all of these match.
    const std::span<const double> times = collector.SampleTimes();
    state.append(reinterpret_cast<const char *>(times.data()), static_cast<qsizetype>(times.size_bytes()));
    const THostList *hosts = collector.Routes()->AllHosts();
    for (qint32 i = 0; i < hosts->Count(); ++i) {
        const TCustomHostInfo *host = hosts->Entry(i);
        const std::span<const TSample> samples = host->StoredSamples();
        state += host->IPAddress().toUtf8() + ' ' + QByteArray::number(host->StartSampleOffset());
        state.append(reinterpret_cast<const char *>(samples.data()), static_cast<qsizetype>(samples.size_bytes()));
    }
    state +=
        QByteArray::number(collector.Routes()->Count()) + ' ' + QByteArray::number(collector.InlineComments()->Count());
    // Loaded version and sample count stay readable in the string so a mismatch shows them
    // directly.
    return "loaded " + std::to_string(collector.LoadedVersion()) + ", " + std::to_string(collector.SampleCount())
           + " samples, sha1 " + QCryptographicHash::hash(state, QCryptographicHash::Sha1).toHex().toStdString();
}

} // namespace

// A file read ahead loads exactly as LoadFromFile loads it: the same data
// set, or the same error at the same point, for whole, cut and damaged
// bodies, old versions, stored bodies and files that are no save files;
// also when its read is passed between threads from step to step.
TEST(SaveFilePrefetch, LoadsExactlyAsLoadFromFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A 60000-sample compressed save gives a body long enough for cuts and damage at different
    // depths.
    const QByteArray big = SavedSample(3, -1, true, 60000);
    QByteArray flippedEarly = big;
    // One bit pattern is flipped near the start, one near the end and one in the last byte, the
    // case named bad checksum.
    flippedEarly[200] = static_cast<char>(flippedEarly[200] ^ 0x21);
    QByteArray flippedLate = big;
    flippedLate[big.size() - 30] = static_cast<char>(flippedLate[big.size() - 30] ^ 0x04);
    QByteArray badChecksum = big;
    badChecksum[big.size() - 1] = static_cast<char>(badChecksum[big.size() - 1] ^ 0x01);
    struct TCase
    {
        const char *Name;
        QByteArray Bytes;
    };
    // A save's header runs through byte 34, the compression flag, so a 20-byte cut stops inside
    // the header and a 35-byte cut keeps the flag and nothing after it.
    const std::vector<TCase> cases = {
        {"whole 4.1", big},
        {"whole 2.3", SavedSample(4, SaveFileVersion::Compression, true)},
        {"whole 4.0", SavedSample(5, SaveFileVersion::UniqueID, true)},
        {"stored body", SavedSample(6, -1, false)},
        {"old uncompressed version", SavedSample(7, SaveFileVersion::V2_0, false)},
        {"trailing bytes", big + "garbage"},
        {"cut in the header", big.left(20)},
        {"cut after the flag", big.left(35)},
        {"cut early in the body", big.left(300)},
        {"cut in the middle", big.left(big.size() / 2)},
        {"cut in the checksum", big.left(big.size() - 2)},
        {"damaged early", flippedEarly},
        {"damaged late", flippedLate},
        {"bad checksum", badChecksum},
        {"not a save file", QByteArray("hello, this is text")},
        {"empty", QByteArray()},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = QDir(dir.path()).filePath(QString::fromLatin1(c.Name) + QStringLiteral(".tv2"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.Bytes);
        file.close();
        const std::string direct = Outcome([&](TCustomDataCollector &collector) { collector.LoadFromFile(path); });
        // Read at once, and in steps taken by two threads in turn.
        for (const bool handedOver : {false, true}) {
            SCOPED_TRACE(handedOver ? "handed over" : "read at once");
            const std::string ahead = Outcome([&](TCustomDataCollector &collector) {
                std::unique_ptr<TPrefetchedSaveFile> prefetched;
                if (handedOver) {
                    prefetched = TPrefetchedSaveFile::Begin(path);
                    ASSERT_TRUE(prefetched);
                    bool done = false;
                    for (int step = 0; !done; ++step) {
                        if (step % 2 == 0)
                            std::thread([&] { done = prefetched->Step(); }).join();
                        else
                            done = prefetched->Step();
                    }
                } else {
                    prefetched = TPrefetchedSaveFile::Read(path);
                }
                ASSERT_TRUE(prefetched);
                // Read ahead: every file whose header reads up to a set compression flag.
                const std::string name = c.Name;
                // Stored and old uncompressed files have a clear flag, and the empty file, the
                // text file and the header cut never reach one, so only the other cases hold a
                // body.
                EXPECT_EQ(prefetched->HasBody(), name.starts_with("whole") || name.starts_with("damaged")
                                                     || name == "bad checksum" || name == "trailing bytes"
                                                     || (name.starts_with("cut") && name != "cut in the header"));
                prefetched->LoadInto(collector);
                EXPECT_EQ(prefetched->HeldBytes(), 0) << "the bytes go once loaded";
            });
            // The prefetched outcome must equal the direct one, errors included.
            EXPECT_EQ(ahead, direct);
        }
    }

    // A missing file is not read ahead; its load fails as LoadFromFile does.
    const QString missing = QDir(dir.path()).filePath(QStringLiteral("missing.tv2"));
    // Read still returns an object for a missing file, only without a body; LoadInto then fails as
    // LoadFromFile does.
    const auto prefetched = TPrefetchedSaveFile::Read(missing);
    ASSERT_TRUE(prefetched);
    EXPECT_FALSE(prefetched->HasBody());
    EXPECT_EQ(Outcome([&](TCustomDataCollector &collector) { prefetched->LoadInto(collector); }),
              Outcome([&](TCustomDataCollector &collector) { collector.LoadFromFile(missing); }));
}

// A stop request ends the read at once and keeps nothing.
TEST(SaveFilePrefetch, StopEndsTheRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = QDir(dir.path()).filePath(QStringLiteral("a.tv2"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(SavedSample(8, -1, true, 1000));
    file.close();
    // With stop already set Read returns null; with it clear, the read finishes and holds the
    // body, more than 2000 bytes for 1000 samples.
    const std::atomic<bool> stop = true;
    EXPECT_EQ(TPrefetchedSaveFile::Read(path, &stop), nullptr);
    const std::atomic<bool> go = false;
    const auto read = TPrefetchedSaveFile::Read(path, &go);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->HasBody());
    EXPECT_GT(read->HeldBytes(), 1000 * 2);
}
