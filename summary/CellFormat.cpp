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

QString TCellFormat::RatioText(qint64 Numerator, qint64 Denominator, int Decimals) const
{
    const bool negative = (Numerator < 0) != (Denominator < 0) && Numerator != 0;
    const quint64 n = Numerator < 0 ? 0 - static_cast<quint64>(Numerator) : static_cast<quint64>(Numerator);
    const quint64 d = Denominator < 0 ? 0 - static_cast<quint64>(Denominator) : static_cast<quint64>(Denominator);
    quint64 scale = 1;
    for (int i = 0; i < Decimals; ++i)
        scale *= 10;
    // Long division stays exact while the remainder times 10 fits; counts
    // and sums of 16-bit samples are far below that.
    if (d == 0 || Decimals < 0 || Decimals > 18 || d > (quint64(1) << 59) || n / d > (quint64(1) << 59) / scale)
        return DecimalText(static_cast<double>(Numerator) / static_cast<double>(Denominator), Decimals);
    quint64 scaled = n / d;
    quint64 rest = n % d;
    for (int i = 0; i < Decimals; ++i) {
        rest *= 10;
        scaled = scaled * 10 + rest / d;
        rest %= d;
    }
    if (rest >= d - rest) // at or above the half
        ++scaled;
    QString text = QString::number(scaled / scale);
    if (Decimals > 0)
        text += FDecimalPoint + QString::number(scaled % scale).rightJustified(Decimals, QLatin1Char('0'));
    if (negative && scaled != 0)
        text.prepend(QLatin1Char('-'));
    return text;
}
