#include "DataCollector.h"
#include "HostInfo.h"
#include "HostList.h"
#include "Routes.h"
#include "SampleDataSets.h"
#include "SaveFilePrefetch.h"
#include "SaveFileReadAhead.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a load left: the data set's times and samples, or the error's text.
std::string Outcome(const std::function<void(TCustomDataCollector &)> &load)
{
    TDataCollector collector;
    try {
        load(collector);
    } catch (const Exception &e) {
        return "error " + e.ClassName().toStdString() + ": " + e.Message().toStdString();
    }
    QByteArray state = collector.TargetIPAddress().toUtf8();
    const std::span<const double> times = collector.SampleTimes();
    state.append(reinterpret_cast<const char *>(times.data()), static_cast<qsizetype>(times.size_bytes()));
    const THostList *hosts = collector.Routes()->AllHosts();
    for (qint32 i = 0; i < hosts->Count(); ++i) {
        const std::span<const TSample> samples = hosts->Entry(i)->StoredSamples();
        state.append(reinterpret_cast<const char *>(samples.data()), static_cast<qsizetype>(samples.size_bytes()));
    }
    return state.toHex().toStdString();
}

class SaveFileReadAheadTest : public ::testing::Test
{
protected:
    QString WriteFile(const QString &name, quint32 seed, qint32 samples, qint32 hops = 5)
    {
        SampleDataSets::TOptions options;
        options.Seed = seed;
        options.Samples = samples;
        options.Hops = hops;
        TDataCollector collector;
        SampleDataSets::Build(collector, options);
        const QString path = QDir(Dir.path()).filePath(name);
        collector.SaveToFile(path, 0, -1, -1, true);
        return path;
    }

    QTemporaryDir Dir;
};

// Taken in order, with or without the worker, each file loads as a direct
// load of it does (a file nobody began to read is loaded by the caller): bodies larger than one block of memory (which
// then serve the next bodies), cut and damaged bodies, a missing file and a file that is not a save file. Each batch is
// read twice, once taking every file at once and once pausing between files so that the worker runs ahead.
TEST_F(SaveFileReadAheadTest, EachFileTakenLoadsAsADirectLoad)
{
    ASSERT_TRUE(Dir.isValid());
    const QString bigA = WriteFile(QStringLiteral("big-a.tv2"), 1, 110000, 19);
    const QString small = WriteFile(QStringLiteral("small.tv2"), 2, 300);
    const QString bigB = WriteFile(QStringLiteral("big-b.tv2"), 3, 105000, 19);
    const QString cut = WriteFile(QStringLiteral("cut.tv2"), 4, 20000);
    const QString damaged = WriteFile(QStringLiteral("damaged.tv2"), 5, 20000);
    const QString text = QDir(Dir.path()).filePath(QStringLiteral("text.tv2"));
    const QString missing = QDir(Dir.path()).filePath(QStringLiteral("missing.tv2"));
    {
        QFile file(cut);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.resize(file.size() / 2));
    }
    {
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        bytes[bytes.size() - 100] = static_cast<char>(bytes[bytes.size() - 100] ^ 0x20);
        ASSERT_TRUE(file.seek(0) && file.write(bytes) == bytes.size());
    }
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("no save file here\n") > 0);
    }
    const QStringList names{bigA, small, cut, bigB, missing, damaged, text, small};
    std::vector<std::string> direct;
    for (const QString &name : names)
        direct.push_back(Outcome([&](TCustomDataCollector &c) { c.LoadFromFile(name); }));
    ASSERT_NE(direct[0], direct[3]);

    for (const bool worker : {true, false}) {
        for (const bool pause : {false, true}) {
            SCOPED_TRACE(testing::Message() << "worker " << worker << ", pause " << pause);
            TSaveFileReadAhead readAhead(names, worker);
            qsizetype loadedByCaller = 0;
            for (qsizetype i = 0; i < names.size(); ++i) {
                SCOPED_TRACE(names[i].toStdString());
                std::unique_ptr<TPrefetchedSaveFile> file = readAhead.Take(i);
                if (file) {
                    EXPECT_EQ(file->FileName(), names[i]);
                } else {
                    ++loadedByCaller;
                }
                EXPECT_EQ(
                    Outcome([&](TCustomDataCollector &c) { file ? file->LoadInto(c) : c.LoadFromFile(names[i]); }),
                    direct[static_cast<size_t>(i)]);
                if (pause)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // Without a worker nothing is read ahead; with one and pauses
            // that let it run ahead, files are.
            if (!worker) {
                EXPECT_EQ(loadedByCaller, names.size());
            } else if (pause) {
                EXPECT_LT(loadedByCaller, names.size());
            }
        }
    }
}

// Only the file taken and the one after it are read: a file changed on
// disk before the file two places ahead of it is taken is read as changed.
// Taking out of order, and taking after a stop, are also handled.
TEST_F(SaveFileReadAheadTest, ReadsNothingBeyondTheFileAfterTheOneTaken)
{
    ASSERT_TRUE(Dir.isValid());
    const QStringList names{WriteFile(QStringLiteral("0.tv2"), 10, 3000), WriteFile(QStringLiteral("1.tv2"), 11, 3000),
                            WriteFile(QStringLiteral("2.tv2"), 12, 3000), WriteFile(QStringLiteral("3.tv2"), 13, 3000),
                            WriteFile(QStringLiteral("4.tv2"), 14, 3000)};
    const QString replacement = WriteFile(QStringLiteral("other.tv2"), 99, 500);
    const std::string replaced = Outcome([&](TCustomDataCollector &c) { c.LoadFromFile(replacement); });
    const auto load = [](TPrefetchedSaveFile &file) {
        return Outcome([&](TCustomDataCollector &c) { file.LoadInto(c); });
    };

    TSaveFileReadAhead readAhead(names);
    EXPECT_FALSE(readAhead.Take(0)) << "the first file is loaded by the caller";
    // Let the worker run ahead as far as it may.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(QFile::remove(names[2]) && QFile::copy(replacement, names[2]));
    ASSERT_TRUE(readAhead.Take(1)) << "read ahead while the first was in use";
    // Give the worker the time to read the third file now.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::unique_ptr<TPrefetchedSaveFile> third = readAhead.Take(2);
    ASSERT_TRUE(third);
    EXPECT_EQ(load(*third), replaced);

    // Skipping a file drops what was read of it.
    const std::unique_ptr<TPrefetchedSaveFile> last = readAhead.Take(4);
    EXPECT_EQ(Outcome([&](TCustomDataCollector &c) { last ? last->LoadInto(c) : c.LoadFromFile(names[4]); }),
              Outcome([&](TCustomDataCollector &c) { c.LoadFromFile(names[4]); }));

    // After a stop nothing is read ahead.
    readAhead.Stop();
    EXPECT_FALSE(readAhead.Take(3));
}

} // namespace
