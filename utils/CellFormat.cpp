#include "CellFormat.h"

#include "DayCount.h"

#include <QDateTime>

#include <utility>

QString WithoutTimeZone(const QString &Format)
{
    // Drop every unquoted run of 't' together with the blanks before it.
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < Format.size(); ++i) {
        const QChar c = Format[i];
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            result += c;
        } else if (!quoted && c == QLatin1Char('t')) {
            while (i + 1 < Format.size() && Format[i + 1] == QLatin1Char('t'))
                ++i;
            while (!result.isEmpty() && result.back().isSpace())
                result.chop(1);
        } else {
            result += c;
        }
    }
    return result.trimmed();
}

TCellFormat::TCellFormat(const QLocale &Locale, bool Iso) : FLocale(Locale), FIso(Iso)
{
    if (Iso) {
        FDateFormat = QStringLiteral("yyyy-MM-dd");
        FTimeFormat = QStringLiteral("HH:mm:ss");
        FDecimalPoint = QStringLiteral(".");
    } else {
        FDateFormat = Locale.dateFormat(QLocale::ShortFormat);
        FTimeFormat = WithoutTimeZone(Locale.timeFormat(QLocale::LongFormat));
        FDecimalPoint = Locale.decimalPoint();
    }
}

namespace {

// The date and the time of a day count, rounded to the whole millisecond.
//
// A wall-clock time inside a daylight-saving gap of the local zone makes the
// QDateTime invalid, but its date and time parts still hold the stored
// values: judge and show those. Invalid parts when the value is no date.
std::pair<QDate, QTime> DateAndTime(double Days)
{
    const QDateTime exact = DayCount::ToDateTime(Days);
    return {exact.date(), exact.time()};
}

QTime WithoutMilliseconds(const QTime &Time)
{
    return QTime(Time.hour(), Time.minute(), Time.second());
}

} // namespace

QString TCellFormat::DateTimeText(double Days) const
{
    const auto [date, time] = DateAndTime(Days);
    if (!date.isValid() || !time.isValid())
        return QString();
    const QString dateText = FLocale.toString(date, FDateFormat);
    if (time == QTime(0, 0))
        return dateText;
    return dateText + QLatin1Char(' ') + FLocale.toString(WithoutMilliseconds(time), FTimeFormat);
}

QString IsoLocalTimeText(double Days)
{
    const auto [date, time] = DateAndTime(Days);
    if (!date.isValid() || !time.isValid())
        return QString();
    return date.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('T')
           + WithoutMilliseconds(time).toString(QStringLiteral("HH:mm:ss"));
}

QString TCellFormat::DecimalText(double Value, int Decimals) const
{
    // QString::number rounds from the exact binary value, halves away from
    // zero; the locale only supplies the separator.
    QString text = QString::number(Value, 'f', Decimals);
    if (FDecimalPoint != QLatin1String("."))
        text.replace(QLatin1Char('.'), FDecimalPoint);
    return text;
}
