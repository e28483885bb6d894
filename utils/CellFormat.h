#pragma once

#include <QLocale>
#include <QString>

// How times and numbers become cell texts, in the summary table and its
// exports and in the trace grid's text report.
//
// Locale form (the default, QLocale() when the run starts): the locale's
// short date, a blank and its long time without the time-zone token; the
// time is left out at exactly midnight. Decimals use the locale's decimal
// separator and no grouping.
// ISO form: "yyyy-MM-dd HH:mm:ss" ("yyyy-MM-dd" at midnight) and a decimal
// point, whatever the locale.
//
// Decimals round a value exactly halfway between two results away from zero
// (0.125 gives "0.13").
class TCellFormat
{
public:
    TCellFormat() : TCellFormat(QLocale()) {}
    explicit TCellFormat(const QLocale &Locale, bool Iso = false);
    static TCellFormat IsoFormat() { return TCellFormat(QLocale::c(), true); }

    // A period start (day count): rounded to the whole millisecond, judged
    // for midnight, then shown without the milliseconds. A value that is no
    // valid date gives "". The wall-clock time is shown as stored, also
    // when it does not exist in this machine's time zone (a daylight-saving
    // gap).
    QString DateTimeText(double Days) const;
    QString DecimalText(double Value, int Decimals) const;

    bool Iso() const noexcept { return FIso; }
    const QString &DateFormat() const noexcept { return FDateFormat; }
    const QString &TimeFormat() const noexcept { return FTimeFormat; }

private:
    QLocale FLocale;
    bool FIso;
    QString FDateFormat;
    QString FTimeFormat;
    QString FDecimalPoint;
};

// A time format without its time-zone token ("HH:mm:ss t" gives "HH:mm:ss").
QString WithoutTimeZone(const QString &Format);

// A period start (day count) as ISO 8601 local time without zone,
// "yyyy-MM-ddTHH:mm:ss", judged like TCellFormat::DateTimeText (the whole
// millisecond, then without it; a wall-clock time in a daylight-saving gap
// as stored) but with the time also at midnight. "" for no valid date.
QString IsoLocalTimeText(double Days);
