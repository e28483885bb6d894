/*
 * Tests for writing a summary table out as text. They cover how single cells are quoted, how the
 * separator follows the kind of file, how the default locale decides the decimal comma, and how a
 * save that fails part way keeps the file that was there before.
 */
#include "SummaryTestSupport.h"

#include "CellFormat.h"
#include "Stream.h"
#include "SummaryExport.h"

#include <QFile>

#include <csignal>
#include <sys/resource.h>

using namespace SummaryTests;

namespace {

// Gives "<missing>" when the file cannot be opened, so a missing file never equals an expected
// content, even an empty one.
QByteArray ReadAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Sets the default locale for one test and restores the previous one.
class TLocaleScope
{
public:
    // The previous default is captured before the new one is set. The destructor puts it back even
    // when an assertion fails, so the locale cannot leak into later tests.
    explicit TLocaleScope(const QLocale &locale) : FPrevious(QLocale()) { QLocale::setDefault(locale); }
    ~TLocaleScope() { QLocale::setDefault(FPrevious); }

private:
    QLocale FPrevious;
};

} // namespace

TEST(SummaryExportTest, CellsAreQuotedWhenTheyHoldBlanksControlsQuotesOrCommas)
{
    struct Case
    {
        QString cell;
        const char *written;
    };
    // A cell is quoted when it holds a blank, comma, quote, tab or control character, and inner
    // quotes are doubled. Plain text such as "12" or "PL%" stays bare, and an empty cell stays
    // empty.
    const Case cases[] = {
        {QString(), ""},
        {QStringLiteral("12"), "12"},
        {QStringLiteral(" "), "\" \""},
        {QStringLiteral("6 May 2024"), "\"6 May 2024\""},
        {QStringLiteral("0,00"), "\"0,00\""},
        {QStringLiteral("say \"hi\""), "\"say \"\"hi\"\"\""},
        {QStringLiteral("a\tb"), "\"a\tb\""},
        {QStringLiteral("x\x01y"), "\"x\x01y\""},
        {QStringLiteral("PL%"), "PL%"},
    };
    for (const Case &k : cases)
        EXPECT_EQ(Str(QuoteSummaryCell(k.cell)), k.written);
}

TEST(SummaryExportTest, TheInitialTableExportsItsFiveRowsOfSevenEmptyCellsWhateverTheKind)
{
    QTemporaryDir dir;
    const TSummaryTable initial;
    // Only "csv", in any case, gives commas; "txt" and any other kind give tabs.
    for (const char *kind : {"csv", "CSV", "txt", "other"}) {
        const QString path = dir.filePath(QStringLiteral("t.%1").arg(QString::fromLatin1(kind)));
        SaveSummaryToFile(initial, path, QString::fromLatin1(kind));
        const QByteArray line =
            QString::fromLatin1(kind).toLower() == QLatin1String("csv") ? ",,,,,,\r\n" : "\t\t\t\t\t\t\r\n";
        EXPECT_EQ(ReadAll(path), line.repeated(5)) << kind;
    }
}

TEST_F(TSummaryFixture, ADecimalCommaSummaryExportsAsCommaAndTabText)
{
    TLocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    TPeriodSummary summary; // takes the default locale when it runs
    const double t = DayCount::Encode(2024, 5, 6, 10, 11);
    const QString file = Write(QStringLiteral("a.tv2"), {Every(t, 60, 5), {10, L, 30, 20, L}});
    TSaveFileList files;
    ProbeSaveFiles({file}, files, nullptr);
    summary.Period = 10;
    summary.GenerateSummary(files, QString(), Collector, Table);

    const QString csv = Dir.filePath(QStringLiteral("out.csv"));
    const QString tab = Dir.filePath(QStringLiteral("out.csv.txt"));
    SaveSummaryToFile(Table, csv, QStringLiteral("csv"));
    SaveSummaryToFile(Table, tab, QStringLiteral("txt"));
    // The numbers come from 5 samples with 2 lost, so 2/5 gives 40,00 percent. The average of 10,
    // 30 and 20 is 20,0. Each cell holding a comma is quoted.
    EXPECT_EQ(ReadAll(csv), QByteArray("Time,PL%,Avg,Min,Max,Count,Lost,Jitter\r\n"
                                       "\"06.05.24 10:10:59\",\"40,00\",\"20,0\",10,30,5,2,\"15,00\"\r\n"));
    // The cells keep their decimal commas; only the separators are tabs.
    EXPECT_EQ(ReadAll(tab), QByteArray("Time\tPL%\tAvg\tMin\tMax\tCount\tLost\tJitter\r\n"
                                       "\"06.05.24 10:10:59\"\t\"40,00\"\t\"20,0\"\t10\t30\t5\t2\t\"15,00\"\r\n"));

    // A lost-only period: empty cells are written as a quoted blank.
    TSummaryTable lost;
    lost.SetColumnCount(8);
    lost.SetRowCount(2);
    lost.SetRow(0, SummaryHeader());
    lost.SetRow(1, {QStringLiteral("x"), QStringLiteral("100,00"), QStringLiteral(" "), QStringLiteral(" "),
                    QStringLiteral(" "), QStringLiteral("3"), QStringLiteral("3"), QStringLiteral("0,00")});
    SaveSummaryToFile(lost, csv, QStringLiteral("csv"));
    // Only the end of the file is checked, since the header row comes first.
    EXPECT_TRUE(ReadAll(csv).endsWith("x,\"100,00\",\" \",\" \",\" \",3,3,\"0,00\"\r\n")) << ReadAll(csv).toStdString();
}

TEST(SummaryExportTest, AFailedSaveLeavesThePreviousFileAndNamesTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("keep.csv"));
    TSummaryTable small;
    SaveSummaryToFile(small, path, QStringLiteral("csv"));
    const QByteArray before = ReadAll(path);

    // A table far larger than the file size limit set for the process: the
    // write fails part way.
    TSummaryTable big(8, 20000);
    // 20000 rows of eight "some text" cells make well over a megabyte, far past the 64 KiB limit
    // set below.
    for (int r = 0; r < big.RowCount(); ++r)
        big.SetRow(r, QStringList(8, QStringLiteral("some text")));
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the size limit fails with an error instead of killing the
    // test process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    bool failed = false;
    try {
        SaveSummaryToFile(big, path, QStringLiteral("csv"));
    } catch (const EFCreateError &e) {
        failed = e.Message().contains(path);
    }
    // The limit and the handler are restored before the expectations, so later tests run without
    // them.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_TRUE(failed);
    EXPECT_EQ(ReadAll(path), before);
    // The failed save must leave only the original file in the folder, with no temporary file
    // beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.csv")})
        << "no temporary file left";

    // A destination folder that does not exist must also raise EFCreateError.
    EXPECT_THROW(SaveSummaryToFile(small, dir.filePath(QStringLiteral("no/such/dir/x.csv")), QStringLiteral("csv")),
                 EFCreateError);
}
