/*
 * Tests TCellFormat's date-time and decimal text in the C, German, US English and ISO formats,
 * plus WithoutTimeZone; TTimeZoneScope sets TZ for a single block and restores it afterwards.
 */
#include "CellFormat.h"

#include "DayCount.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QString>

#include <cmath>
#include <ctime>
#include <string>

namespace {

std::string Str(const QString &s)
{
    return s.toStdString();
}

// Sets TZ for one test and restores the previous value.
class TTimeZoneScope
{
public:
    // Records whether TZ was set at all, so the destructor can unset it rather than leave it
    // empty; tzset makes the C time functions read the new value.
    explicit TTimeZoneScope(const char *zone) : FHad(qEnvironmentVariableIsSet("TZ")), FPrevious(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~TTimeZoneScope()
    {
        if (FHad)
            qputenv("TZ", FPrevious);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool FHad;
    QByteArray FPrevious;
};

} // namespace

TEST(CellFormatTest, PeriodStartsRoundToTheMillisecondAndLeaveTheTimeOutAtMidnight)
{
    const TCellFormat c(QLocale::c());
    const double day = DayCount::Encode(2024, 5, 6);
    // ms is one millisecond as a fraction of a day. A time that rounds to exactly midnight prints
    // the date alone, so day + 1 - 0.3 ms shows "7 May 2024", while 400 ms past midnight keeps its
    // time.
    const double ms = 1 / DayCount::MsPerDay;
    struct Case
    {
        double days;
        const char *text;
    };
    // 0.0000001 days is 8.64 ms, so the first case stays at 10:19:59.991 and shows 10:19:59; 1e-10
    // days is 8.64 µs and rounds up to 11:00:00; 999 ms past the hour is dropped, not rounded up.
    const Case cases[] = {
        {day + (10 * 3600 + 20 * 60) * 1000 * ms - 0.0000001, "6 May 2024 10:19:59"},
        {day + 11.0 / 24 - 1e-10, "6 May 2024 11:00:00"}, // a hair below the hour
        {day + 11.0 / 24 + 999 * ms, "6 May 2024 11:00:00"},
        {day, "6 May 2024"},
        {day + 1 - 0.3 * ms, "7 May 2024"}, // rounds to midnight
        {day + 400 * ms, "6 May 2024 00:00:00"},
        {-1.25, "29 Dec 1899 06:00:00"},
        {std::nan(""), ""},
    };
    for (const Case &k : cases)
        EXPECT_EQ(Str(c.DateTimeText(k.days)), k.text) << k.days;

    EXPECT_EQ(Str(TCellFormat(QLocale(QLocale::German, QLocale::Germany)).DateTimeText(day + 0.5)),
              "06.05.24 12:00:00");
    EXPECT_EQ(Str(TCellFormat(QLocale(QLocale::English, QLocale::UnitedStates)).DateTimeText(day + 0.75)),
              "5/6/24 6:00:00 PM");
    EXPECT_EQ(Str(TCellFormat::IsoFormat().DateTimeText(day + 0.75)), "2024-05-06 18:00:00");
    EXPECT_EQ(Str(TCellFormat::IsoFormat().DateTimeText(day)), "2024-05-06");
    {
        // Stored wall-clock times are shown as they are, also inside a
        // daylight-saving gap of this machine's zone.
        TTimeZoneScope berlin("Europe/Berlin");
        // On this day Berlin moves its clocks from 02:00 to 03:00, so 02:00 and 02:30 do not exist
        // in local time there, yet they print as stored.
        const double gapDay = DayCount::Encode(2024, 3, 31);
        EXPECT_EQ(Str(c.DateTimeText(gapDay + 2.0 / 24)), "31 Mar 2024 02:00:00");
        EXPECT_EQ(Str(c.DateTimeText(gapDay + 2.5 / 24 + 400 * ms)), "31 Mar 2024 02:30:00");
        EXPECT_EQ(Str(c.DateTimeText(gapDay + 0.25)), "31 Mar 2024 06:00:00");
    }
    EXPECT_EQ(Str(WithoutTimeZone(QStringLiteral("h:mm:ss AP t"))), "h:mm:ss AP");
    EXPECT_EQ(Str(WithoutTimeZone(QStringLiteral("t HH:mm 'at' ss"))), "HH:mm 'at' ss");
}

TEST(CellFormatTest, DecimalsRoundExactHalvesAwayFromZeroWithTheLocaleSeparatorAndNoGrouping)
{
    const TCellFormat c(QLocale::c());
    const TCellFormat de(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(Str(c.DecimalText(0.125, 2)), "0.13");
    EXPECT_EQ(Str(c.DecimalText(1.25, 1)), "1.3");
    // 0.125 and 1.25 are exact halves in binary and round up.
    EXPECT_EQ(Str(c.DecimalText(2.675, 2)), "2.67"); // the double is below the half
    EXPECT_EQ(Str(c.DecimalText(100, 2)), "100.00");
    EXPECT_EQ(Str(de.DecimalText(12345.125, 2)), "12345,13");
    EXPECT_EQ(Str(TCellFormat::IsoFormat().DecimalText(0.5, 1)), "0.5");
}
