/*
 * Runs the period summary over save files written by the fixture and checks the rows it produces,
 * read back as cell texts. The cases cover where the first period starts, how normalising aligns
 * the rest, the counting of lost and received samples, and the rounding of halves. They also cover
 * the sample on a boundary, empty periods, overlapping and repeated files, and files lacking the
 * hop or the target. Empty batches, the row limit, bad sample times, a year-long gap, a stop
 * between files and a damaged next file come last. Times are day counts on 6 May 2024; Write, Run,
 * Rows, Str and the sample markers come from the shared fixture support.
 */
#include "SummaryTestSupport.h"

#include "PeriodBoundary.h"
#include "StreamUtils.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

using namespace SummaryTests;

namespace {

const double Day = DayCount::Encode(2024, 5, 6);

// A time of the test day; seconds and milliseconds default to 0.
double At(int hour, int minute, int second = 0, int msec = 0)
{
    return DayCount::Encode(2024, 5, 6, hour, minute, second, msec);
}

class PeriodSummaryTest : public TSummaryFixture
{
};

// The eight expected cell texts of one row, in column order: time, PL%, Avg, Min, Max, Count,
// Lost, Jitter.
std::vector<std::string> Row(const std::string &time, const std::string &pl, const std::string &avg,
                             const std::string &min, const std::string &max, const std::string &count,
                             const std::string &lost, const std::string &jitter)
{
    return {time, pl, avg, min, max, count, lost, jitter};
}

// Rows converted through Str, so whole tables compare as nested standard strings.
std::vector<std::vector<std::string>> StrRows(const std::vector<QStringList> &rows)
{
    std::vector<std::vector<std::string>> out;
    for (const QStringList &r : rows)
        out.push_back(Str(r));
    return out;
}

// The texts of one column across all rows. Every row must have that column.
std::vector<std::string> Column(const std::vector<QStringList> &rows, int column)
{
    std::vector<std::string> out;
    for (const QStringList &r : rows)
        out.push_back(Str(r[column]));
    return out;
}

} // namespace

TEST_F(PeriodSummaryTest, FirstPeriodStartsJustBeforeTheFirstSampleAndNormalisingAlignsTheRest)
{
    const QString file =
        Write(QStringLiteral("a.tv2"), {{At(10, 20), At(10, 40), At(11, 20), At(12, 5)}, {10, 20, 30, 40}});

    // With the default hour period the first period starts just before 10:20 (shown 10:19:59) and
    // holds 10 and 20, giving Avg 15 and Jitter |20 - 10| = 10. Normalising then puts the
    // boundaries on 11:00 and 12:00, so 11:20 and 12:05 each get a row.
    Run({file});
    EXPECT_EQ(Str(Table.Row(0)), Str(SummaryHeader()));
    EXPECT_EQ(Table.ColumnCount(), 8);
    EXPECT_EQ(StrRows(Rows()), (std::vector<std::vector<std::string>>{
                                   Row("6 May 2024 10:19:59", "0.00", "15.0", "10", "20", "2", "0", "10.00"),
                                   Row("6 May 2024 11:00:00", "0.00", "30.0", "30", "30", "1", "0", "0.00"),
                                   Row("6 May 2024 12:00:00", "0.00", "40.0", "40", "40", "1", "0", "0.00"),
                               }));

    // Without normalising the periods run a whole hour from the first start, 10:19:59 to 11:19:59
    // and on. So 11:20 and 12:05 share the second row: Avg (30 + 40) / 2 = 35 and Jitter 10.
    Summary.NormalizeToHour = false;
    Run({file});
    EXPECT_EQ(StrRows(Rows()), (std::vector<std::vector<std::string>>{
                                   Row("6 May 2024 10:19:59", "0.00", "15.0", "10", "20", "2", "0", "10.00"),
                                   Row("6 May 2024 11:19:59", "0.00", "35.0", "30", "40", "2", "0", "10.00"),
                               }));
    EXPECT_EQ(Collector.SampleCount(), 0) << "the collector is emptied at the end";
}

TEST_F(PeriodSummaryTest, PeriodStatisticsCountLostAndReceivedAndSkipOtherMarkers)
{
    // Period is in minutes: ten-minute periods.
    Summary.Period = 10;
    const QString file =
        Write(QStringLiteral("a.tv2"), {{At(10, 1), At(10, 2), At(10, 3),                // all lost
                                         At(10, 11), At(10, 12), At(10, 13), At(10, 14), // 10, lost, 30, 20
                                         At(10, 21), At(10, 22), At(10, 23), At(10, 24), At(10, 25)},
                                        {L, L, L, 10, L, 30, 20, 10, N, A, SAMPLE_PENDING, 30}});
    Run({file});
    // The first period holds three lost of three, giving 100.00 and blank Avg/Min/Max. The second
    // holds 10, lost, 30, 20: count 4, lost 1 (25.00), Avg 20, and Jitter (|30 - 10| + |20 - 30|)
    // / 2 = 15. In the third, N, A and pending are skipped, leaving 10 and 30: count 2 and Jitter
    // 20.
    EXPECT_EQ(StrRows(Rows()), (std::vector<std::vector<std::string>>{
                                   Row("6 May 2024 10:00:59", "100.00", " ", " ", " ", "3", "3", "0.00"),
                                   Row("6 May 2024 10:10:00", "25.00", "20.0", "10", "30", "4", "1", "15.00"),
                                   Row("6 May 2024 10:20:00", "0.00", "20.0", "10", "30", "2", "0", "20.00"),
                               }));
}

TEST_F(PeriodSummaryTest, ExactHalvesOfTheComputedValueRoundAwayFromZero)
{
    // One hour per case, one sample a second. The cell rounds the double
    // as computed (lost / count x 100, sum / received, jitter sum /
    // (received - 1)): an exact half of it goes away from zero (printf
    // would give 0.12, 1.2 and 0.12), while a quotient whose double lies a
    // hair below the half (14.374999..., 0.149999..., 0.074999...) rounds
    // down.
    struct Case
    {
        std::vector<TSample> values;
        int column;
        const char *text;
    };
    std::vector<TSample> oneLostOf800(800, 10);
    oneLostOf800[5] = L;
    // 23 / 160 × 100 is 14.375 in exact arithmetic, but the double comes out just below it.
    std::vector<TSample> lost23Of160(160, 10);
    std::fill_n(lost23Of160.begin(), 23, L);
    // Twenty received samples with three of them 1: the sum 3 / 20 = 0.15 as a double lies a hair
    // below.
    std::vector<TSample> sum3Over20(20, 0);
    std::fill_n(sum3Over20.begin(), 3, 1);
    // The 41 values start 0, 1, 0, 1, then stay at 1. That gives three differences of 1 among 40,
    // or 3 / 40 = 0.075 as a double a hair below.
    std::vector<TSample> jitter3Over40(41, 1);
    jitter3Over40[0] = jitter3Over40[2] = 0;
    const Case cases[] = {
        {oneLostOf800, 1, "0.13"},                // 0.125 %
        {{1, 1, 1, 2}, 2, "1.3"},                 // 5 / 4
        {{1, 1, 1, 1, 1, 1, 1, 1, 2}, 7, "0.13"}, // 1 / 8
        {lost23Of160, 1, "14.37"},                // 14.374999999999998 %
        {sum3Over20, 2, "0.1"},                   // 0.1499999...
        {jitter3Over40, 7, "0.07"},               // 0.0749999...
    };
    // Hour periods, with each case given its own hour starting one second past it, so rows line up
    // one-to-one with cases.
    Summary.Period = 60;
    std::vector<double> times;
    std::vector<TSample> values;
    int hour = 1;
    for (const Case &k : cases) {
        // One sample a second. Even the 800-sample case ends after about 13 minutes, inside its
        // hour.
        const std::vector<double> at = Every(At(hour++, 0, 1), 1, static_cast<int>(k.values.size()));
        times.insert(times.end(), at.begin(), at.end());
        values.insert(values.end(), k.values.begin(), k.values.end());
    }
    Run({Write(QStringLiteral("a.tv2"), {times, values})});
    const std::vector<QStringList> rows = Rows();
    ASSERT_EQ(rows.size(), std::size(cases));
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(Str(rows[i][cases[i].column]), cases[i].text) << "case " << i;
}

TEST_F(PeriodSummaryTest, ASampleOnTheBoundaryBelongsToThePeriodThatEndsThere)
{
    for (const bool normalize : {true, false}) {
        Summary.Period = 10;
        Summary.NormalizeToHour = normalize;
        const double first = At(10, 1);
        // The boundary after a period that starts just before the first sample. The second sample
        // sits exactly on it; the third sits 1e-6 day (86.4 ms) later and falls into the next
        // period.
        const double boundary = NextBoundary(first - 0.0000001, 10.0 / 1440, normalize);
        const QString file = Write(QStringLiteral("b.tv2"), {{first, boundary, boundary + 1e-6}, {10, 20, 40}});
        Run({file});
        // Counts 2 then 1: the boundary sample joins the first period in both modes.
        EXPECT_EQ(Column(Rows(), 5), (std::vector<std::string>{"2", "1"})) << "normalize " << normalize;
    }
}

TEST_F(PeriodSummaryTest, EmptyPeriodsInsideAFileGetRowsButAGapBetweenFilesDoesNot)
{
    const QString first =
        Write(QStringLiteral("1.tv2"), {{At(10, 20), At(10, 50), At(13, 10), At(13, 30)}, {10, 20, 30, 40}});
    const QString second = Write(QStringLiteral("2.tv2"), {{At(16, 30), At(17, 45)}, {50, 60}});
    // The files are given in reverse order, yet the rows come out in time order. The empty hours
    // 11:00 and 12:00 inside the first file get rows, but 14:00 and 15:00, between the files, do
    // not.
    Run({second, first});
    const std::vector<QStringList> rows = Rows();
    EXPECT_EQ(Column(rows, 0),
              (std::vector<std::string>{"6 May 2024 10:19:59", "6 May 2024 11:00:00", "6 May 2024 12:00:00",
                                        "6 May 2024 13:00:00", "6 May 2024 16:00:00", "6 May 2024 17:00:00"}));
    // Column 5 is Count; the two empty periods show 0.
    EXPECT_EQ(Column(rows, 5), (std::vector<std::string>{"2", "0", "0", "2", "1", "1"}));
    // An empty period shows blanks for PL%, Avg, Min and Max, but 0 for Count, Lost and Jitter.
    EXPECT_EQ(Str(rows[1]), Row("6 May 2024 11:00:00", " ", " ", " ", " ", "0", "0", "0.00"));
    // The loading line ends at "Loading 2 of 2", then come the sort and one line per file in walk
    // order. The first file walked is the earlier one.
    EXPECT_EQ(Str(Log.Lines()),
              (std::vector<std::string>{"Loading collected data times / count.", "Loading 2 of 2", "Sorting...",
                                        "1 of 2: " + Str(first), "2 of 2: " + Str(second)}));
}

TEST_F(PeriodSummaryTest, OverlappingFilesAndTheSameFileTwiceCountEverySampleOnce)
{
    // The second file repeats the last sample of the first (same time) and
    // the third overlaps both; each time is counted once, at sample 0 too.
    const QString a = Write(QStringLiteral("a.tv2"), {Every(At(10, 0), 60, 6), {1, 1, 1, 1, 1, 1}});
    const QString b = Write(QStringLiteral("b.tv2"), {Every(At(10, 5), 60, 4), {2, 2, 2, 2}});
    const QString c = Write(QStringLiteral("c.tv2"), {Every(At(10, 7), 60, 5), {4, 4, 4, 4, 4}});
    Run({a});
    const std::vector<QStringList> once = Rows();
    Run({a, a});
    EXPECT_EQ(StrRows(Rows()), StrRows(once));

    Run({a, b, c});
    // All twelve distinct times fall in one hour period.
    ASSERT_EQ(Rows().size(), 1u);
    // 10:00..10:05 from a, 10:06..10:08 from b, 10:09..10:11 from c.
    EXPECT_EQ(Str(Rows()[0][5]), "12");
    // (6 × 1 + 3 × 2 + 3 × 4) / 12 = 2.0, so each distinct time is counted exactly once.
    EXPECT_EQ(Str(Rows()[0][2]), QString::number((6 * 1 + 3 * 2 + 3 * 4) / 12.0, 'f', 1).toStdString());
}

TEST_F(PeriodSummaryTest, FilesWithoutTheHopOrWithoutAFinalDestinationContributeNothing)
{
    const std::vector<TSample> ten(6, 10);
    // In these contents, the second value list belongs to the target and the third to the hop. b
    // has target values but no hop values.
    const QString a = Write(QStringLiteral("a.tv2"), {Every(At(10, 5), 600, 6), ten, {5, 5, 5, 5, 5, 5}});
    const QString b = Write(QStringLiteral("b.tv2"), {Every(At(11, 5), 600, 6), ten});
    const QString c = Write(QStringLiteral("c.tv2"), {Every(At(12, 5), 600, 6), ten, {7, 7, 7, 7, 7, 7}});
    QString caption;
    Summary.OnCaption = [&caption](const QString &text) { caption = text; };

    // Summarising the hop: only a's and c's periods appear, with Min 5 and 7. b adds no row at
    // all.
    Run({a, b, c}, HopAddress);
    EXPECT_EQ(Column(Rows(), 0), (std::vector<std::string>{"6 May 2024 10:04:59", "6 May 2024 12:00:00"}));
    EXPECT_EQ(Column(Rows(), 3), (std::vector<std::string>{"5", "7"}));
    EXPECT_NE(caption.indexOf(HopAddress), -1) << Str(caption);

    // d has hop values but no final destination. Summarising the target skips it, leaving six
    // samples each from a and c.
    TFileContent noTarget{Every(At(11, 5), 600, 6), {}, ten};
    noTarget.WithTarget = false;
    const QString d = Write(QStringLiteral("d.tv2"), noTarget);
    Run({a, d, c});
    EXPECT_EQ(Column(Rows(), 0), (std::vector<std::string>{"6 May 2024 10:04:59", "6 May 2024 12:00:00"}));
    EXPECT_EQ(Column(Rows(), 5), (std::vector<std::string>{"6", "6"}));
}

TEST_F(PeriodSummaryTest, FilesWithoutSamplesContributeNothingAndAnEmptyBatchGivesTheHeaderOnly)
{
    // A save file with no samples.
    const QString empty = Write(QStringLiteral("empty.tv2"), {});
    const QString data = Write(QStringLiteral("data.tv2"), {{At(10, 20), At(10, 40)}, {10, 20}});
    Run({data});
    const std::vector<QStringList> alone = Rows();
    ASSERT_EQ(alone.size(), 1u);

    // Empty files before and after a data file change nothing.
    Run({empty, data, empty});
    EXPECT_EQ(StrRows(Rows()), StrRows(alone));

    // A leftover row count of 40 must shrink to the header row alone when no file has samples.
    Table.SetRowCount(40);
    Run({empty, empty});
    EXPECT_EQ(Table.RowCount(), 1);
    EXPECT_EQ(Str(Table.Row(0)), Str(SummaryHeader()));

    // An empty file list also leaves only the header row.
    TSaveFileList none;
    Summary.GenerateSummary(none, QString(), Collector, Table);
    EXPECT_EQ(Table.RowCount(), 1);
}

TEST_F(PeriodSummaryTest, TheRowLimitStopsAfterTheLastAllowedRowAndShowsIt)
{
    // Five rows allowed, while hourly samples from 01:30 over twelve hours would need twelve.
    Summary.RowLimit = 5;
    const QString file = Write(QStringLiteral("a.tv2"), {Every(At(1, 30), 3600, 12), std::vector<TSample>(12, 9)});
    // A smaller row count set beforehand must not hide the rows written before the stop.
    Table.SetRowCount(3);
    // An error of the walk: it names the file the walk was in.
    const std::optional<EBatchFileError> error = BatchFileErrorOf([&] { Run({file}); });
    ASSERT_TRUE(error) << "no row limit error";
    EXPECT_EQ(Str(error->Detail()), "Hitting the 1/2 million row mark.  Try a larger period so you get fewer rows.");
    EXPECT_EQ(Str(error->Message()), "Error summarising file: \"" + Str(file) + "\".");
    EXPECT_EQ(Str(error->FileName()), Str(file));
    // The header plus the five allowed rows. Row 5 is the 05:00 period, the last one written
    // before the error.
    EXPECT_EQ(Table.RowCount(), 6);
    EXPECT_EQ(Str(Table.Cell(0, 5)), "6 May 2024 05:00:00");
    // Twelve samples remain, where a finished run empties the collector.
    EXPECT_EQ(Collector.SampleCount(), 12) << "an error leaves the last file loaded";
}

// Also where the bad time sits: early, inside, last of a count that is not
// a multiple of four, and a finite time that is no date.
TEST_F(PeriodSummaryTest, AnErrorKeepsTheEarlierRowCount)
{
    // good writes rows before bad is reached. Its first period holds 08:05 and 08:35, since
    // normalising ends it at 09:00.
    const QString good = Write(QStringLiteral("good.tv2"), {Every(At(8, 5), 1800, 3), {1, 2, 3}});
    struct TCase
    {
        int Count;
        int Position;
        double Time;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each case gives a sample count, the position of the bad time, and the bad time itself: NaN,
    // infinity, or 1e300, which is finite but no date.
    for (const TCase &c : {TCase{6, 3, nan}, TCase{6, 1, nan}, TCase{7, 6, nan},
                           TCase{7, 6, std::numeric_limits<double>::infinity()}, TCase{5, 4, 1e300}}) {
        SCOPED_TRACE(testing::Message() << c.Count << " times, " << c.Time << " at " << c.Position);
        std::vector<double> times = Every(At(10, 0), 600, c.Count);
        times[static_cast<size_t>(c.Position)] = c.Time;
        const QString bad = Write(QStringLiteral("bad.tv2"), {times, std::vector<TSample>(times.size(), 9)});
        // The row count of 4 set before the run must survive the error.
        Table.SetRowCount(4);
        // The check's error names the file itself: it is not wrapped again.
        const std::optional<EBatchFileError> e = BatchFileErrorOf([&] { Run({good, bad}); });
        ASSERT_TRUE(e) << "a sample time that is not a date was accepted";
        EXPECT_TRUE(InnerIs<ECorruptSaveFileError>(*e));
        EXPECT_EQ(Str(e->FileName()), Str(bad));
        // Message equals Detail because the check's own error already names the file.
        EXPECT_EQ(Str(e->Message()), Str(e->Detail()));
        EXPECT_NE(
            e->Message().indexOf(QStringLiteral("the time of sample %1 is not a valid date and time").arg(c.Position)),
            -1)
            << Str(e->Message());
        EXPECT_NE(e->Message().indexOf(bad), -1);
        EXPECT_EQ(Table.RowCount(), 4);
        // Column 5 is Count: good's first period still reads 2.
        EXPECT_EQ(Str(Table.Cell(5, 1)), "2") << "the rows written stay";
    }
}

TEST_F(PeriodSummaryTest, AYearLongGapWithAOneSecondPeriodIsCrossedAtOnce)
{
    // Period is in minutes, so 1.0 / 60 is a one-second period.
    Summary.Period = 1.0 / 60;
    // a holds two samples one second apart, each half a second into its own one-second period.
    const QString a = Write(QStringLiteral("a.tv2"), {{At(10, 0, 0, 500), At(10, 0, 1, 500)}, {1, 2}});
    // b comes a year later, at 10:20:00.5 and 10:20:03.5, leaving the seconds 10:20:01 and
    // 10:20:02 empty inside b.
    const QString b =
        Write(QStringLiteral("b.tv2"),
              {{DayCount::Encode(2025, 5, 6, 10, 20, 0, 500), DayCount::Encode(2025, 5, 6, 10, 20, 3, 500)}, {3, 4}});
    for (const bool normalize : {true, false}) {
        Summary.NormalizeToHour = normalize;
        Run({a, b});
        // The two empty seconds inside the second file get rows.
        EXPECT_EQ(Column(Rows(), 3), (std::vector<std::string>{"1", "2", "3", " ", " ", "4"}));
        // Column 3 is Min. The year between a and b adds no rows, only b's two empty seconds do.
        const std::vector<std::string> starts = Column(Rows(), 0);
        ASSERT_EQ(starts.size(), 6u);
        // Without normalising a year of additions drifts from the whole
        // seconds (the boundary arithmetic test checks it against the loop).
        if (normalize) {
            // Normalised, b's first period starts on the whole second 10:20:00.
            EXPECT_EQ(starts[2], "6 May 2025 10:20:00");
        }
    }
}

TEST_F(PeriodSummaryTest, ForceDoneSetBetweenFilesStopsAndStillFinishes)
{
    const QString a = Write(QStringLiteral("a.tv2"), {Every(At(10, 0), 600, 3), {1, 2, 3}});
    const QString b = Write(QStringLiteral("b.tv2"), {Every(At(11, 0), 600, 3), {4, 5, 6}});
    const QString c = Write(QStringLiteral("c.tv2"), {Every(At(12, 0), 600, 3), {7, 8, 9}});
    std::vector<std::pair<int, int>> progress;
    int pumped = 0;
    // Progress reports are recorded as (file number, file count).
    Summary.OnProgress = [&progress](int i, int n, const QString &) { progress.emplace_back(i, n); };
    // The second event pump requests the stop, so progress for the third file never comes.
    Summary.ProcessPendingEvents = [&] {
        if (++pumped == 2)
            Summary.ForceDone = true;
    };
    Summary.ForceDone = true; // a stale request is cleared when a run starts
    Run({a, b, c});
    // Only the first two files are reported, so the stop takes effect before the third.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}}));
    EXPECT_EQ(Column(Rows(), 5), (std::vector<std::string>{"3", "3"})) << "the open period is written";
    EXPECT_EQ(Collector.SampleCount(), 0);
}

// The next file is read ahead while one is walked, but a file whose body is
// cut or damaged fails when its turn comes, with the error of its load, after
// the rows of the files before it; status lines stop at it.
TEST_F(PeriodSummaryTest, ABrokenNextFileFailsInItsTurnWithTheErrorOfItsLoad)
{
    const QString a = Write(QStringLiteral("a.tv2"), {Every(At(9, 0), 1800, 4), {1, 2, 3, 4}});
    const QString c = Write(QStringLiteral("c.tv2"), {Every(At(12, 0), 600, 3), {7, 8, 9}});
    // Twenty thousand one-second samples give b a body large enough to cut a third off.
    std::vector<double> times = Every(At(11, 0), 1, 20000);
    const QString b = Write(QStringLiteral("b.tv2"), {times, std::vector<TSample>(times.size(), 20)});
    QFile file(b);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray whole = file.readAll();
    for (const bool cut : {true, false}) {
        SCOPED_TRACE(cut);
        QByteArray broken = whole;
        // The file is either cut short by a third or has one byte near its end flipped.
        if (cut)
            broken.chop(whole.size() / 3);
        else
            broken[whole.size() - 2] = static_cast<char>(broken[whole.size() - 2] ^ 0x10); // the checksum
        // b is rewritten in place through the same open handle, so each round starts from the
        // unbroken bytes in whole.
        ASSERT_TRUE(file.resize(0) && file.seek(0) && file.write(broken) == broken.size() && file.flush());
        QString expected;
        // The message a direct load gives for the broken file; the batch must report it unchanged.
        try {
            TDataCollector direct;
            direct.LoadFromFile(b);
        } catch (const Exception &e) {
            expected = e.Message();
        }
        // The broken file must fail a direct load too, or the comparison would mean nothing.
        ASSERT_FALSE(expected.isEmpty());

        Log.Clear();
        // The load's error names the file: it comes as it is.
        const std::optional<EBatchFileError> e = BatchFileErrorOf([&] { Run({a, b, c}); });
        ASSERT_TRUE(e) << "the broken file was accepted";
        EXPECT_TRUE(InnerIs<ECorruptSaveFileError>(*e));
        EXPECT_EQ(Str(e->FileName()), Str(b));
        EXPECT_EQ(Str(e->Message()), Str(expected));
        // Status lines reach b but not c.
        EXPECT_EQ(Str(Log.Lines().filter(QStringLiteral(" of 3: "))),
                  Str(QStringList{QStringLiteral("1 of 3: ") + a, QStringLiteral("2 of 3: ") + b}));
        // Column 3 is Min: a's first row keeps its value 1.
        EXPECT_EQ(Str(Table.Cell(3, 1)), "1") << "the rows of the first file stay";
    }
}
