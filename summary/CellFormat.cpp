#include "CellFormat.h"

#include "DayCount.h"

#include <QDateTime>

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

QString TCellFormat::DateTimeText(double Days) const
{
    // A wall-clock time inside a daylight-saving gap of the local zone makes
    // the QDateTime invalid, but its date and time parts still hold the
    // stored values: judge and show those.
    const QDateTime exact = DayCount::ToDateTime(Days);
    const QDate date = exact.date();
    const QTime time = exact.time();
    if (!date.isValid() || !time.isValid())
        return QString();
    const QString dateText = FLocale.toString(date, FDateFormat);
    if (time == QTime(0, 0))
        return dateText;
    return dateText + QLatin1Char(' ') + FLocale.toString(QTime(time.hour(), time.minute(), time.second()), FTimeFormat);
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
