// tvexport render: the trace grid of a save file as a PNG image.

#include "CliTestSupport.h"
#include "DataCollector.h"
#include "SampleDataSets.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace CliTests;

namespace {

// Width and height from a PNG's header; (0, 0) when it is no PNG.
std::pair<quint32, quint32> PngSize(const QString &fileName)
{
    // Reading the first 24 bytes is enough: the 8-byte PNG signature, the first chunk's 4-byte
    // length, its 4-byte type (which must be "IHDR") at offset 12, and the width and height. A
    // file that is missing, short or not a PNG gives (0, 0), so the size checks below fail rather
    // than read past the data.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {0, 0};
    const QByteArray head = file.read(24);
    if (head.size() < 24 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR")
        return {0, 0};
    // Both fields are 32-bit big-endian integers, at offsets 16 and 20.
    return {qFromBigEndian<quint32>(head.constData() + 16), qFromBigEndian<quint32>(head.constData() + 20)};
}

class RenderCli : public ::testing::Test
{
protected:
    // Every test starts from the same file: seed 7 makes the data repeatable, and six hops give
    // the last route the rows counted in the height check.
    void SetUp() override
    {
        SampleDataSets::TOptions options;
        options.Seed = 7;
        options.Hops = 6;
        TDataCollector collector;
        SampleDataSets::Build(collector, options);
        collector.SaveToFile(Path(QStringLiteral("trace.tv2")), -1);
    }

    // All files, inputs and PNGs alike, stay inside the temporary folder, which QTemporaryDir
    // removes with the fixture.
    QString Path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

TEST_F(RenderCli, DrawsTheGridAtTheWidthAsked)
{
    const QString file = Path(QStringLiteral("trace.tv2"));
    // No --width is given here, so the expected 1000 pixels is the program's default width.
    const TRun standard = RunProgram({QStringLiteral("render"), file, QStringLiteral("-o"), Path("a.png")});
    ASSERT_EQ(standard.ExitCode, 0) << standard.Err.toStdString();
    EXPECT_TRUE(standard.Out.isEmpty());
    const auto [width, height] = PngSize(Path("a.png"));
    EXPECT_EQ(width, 1000u);
    // Header, the last route's six hops and its target, the round-trip row.
    EXPECT_GT(height, 9u * 12u);

    // This run uses the "--output=" form of the option and a different width and sample count. The
    // height must match the first image, so only the width follows --width.
    const TRun narrow = RunProgram({QStringLiteral("render"), file, QStringLiteral("--output=") + Path("b.png"),
                                    QStringLiteral("--width"), QStringLiteral("640"), QStringLiteral("--samples"),
                                    QStringLiteral("20")});
    ASSERT_EQ(narrow.ExitCode, 0) << narrow.Err.toStdString();
    EXPECT_EQ(PngSize(Path("b.png")), std::make_pair(640u, height));
}

TEST_F(RenderCli, RefusesBadArgumentsAndReportsFileErrors)
{
    const QString file = Path(QStringLiteral("trace.tv2"));
    // Usage errors exit with 2 and a missing input file exits with 1; each message must contain
    // the text given.
    ExpectRefusals({
        {{QStringLiteral("render"), file}, 2, "--output is required"},
        {{QStringLiteral("render"), QStringLiteral("-o"), Path("x.png")}, 2, "expected one FILE"},
        {{QStringLiteral("render"), file, QStringLiteral("-o"), Path("x.png"), QStringLiteral("--width"),
          QStringLiteral("50")},
         2,
         "'--width' needs a whole number from 100 to 20000, not '50'"},
        {{QStringLiteral("render"), file, QStringLiteral("-o"), Path("x.png"), QStringLiteral("--samples"),
          QStringLiteral("-3")},
         2,
         "'--samples' needs a whole number of 0 or more, not '-3'"},
        {{QStringLiteral("render"), Path("missing.tv2"), QStringLiteral("-o"), Path("x.png")}, 1, "missing.tv2"},
    });
    // None of the refused runs may leave an image behind.
    EXPECT_FALSE(QFile::exists(Path("x.png")));

    const TRun help = RunProgram({QStringLiteral("render"), QStringLiteral("--help")});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_TRUE(help.Out.contains("--width PIXELS"));
}

} // namespace
