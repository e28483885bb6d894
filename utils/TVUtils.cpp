#include "TVUtils.h"

#include <QLocale>
#include <QStringView>
#include <QUrl>

#include <arpa/inet.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

namespace {

constexpr std::int64_t MsPerSecond = 1000;
constexpr std::int64_t MsPerMinute = 60 * MsPerSecond;
constexpr std::int64_t MsPerHour = 60 * MsPerMinute;
constexpr std::int64_t MsPerDay = 24 * MsPerHour;

// 2^63: the first value that no longer fits in a signed 64-bit integer.
constexpr double Int64Limit = 9223372036854775808.0;

__extension__ typedef unsigned __int128 TUInt128;

// Number texts are plain: ASCII digits, "-" and "e", no group separators.
// Only the decimal separator is the default locale's (QLocale()), in both
// directions ("1,5 seconds" under a German locale).
QString DecimalSeparator()
{
    return QLocale().decimalPoint();
}

// Reads a plain number whose decimal separator is the locale's; the other
// separator ("." where the locale has ",") makes it no number. Blanks
// around the number are allowed.
bool ParseLocaleNumber(QStringView text, double &value)
{
    QString plain = text.toString();
    const QString separator = DecimalSeparator();
    if (separator != QLatin1String(".")) {
        if (plain.contains(u'.'))
            return false;
        plain.replace(separator, QStringLiteral("."));
    }
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    value = c.toDouble(plain, &ok);
    return ok;
}

// A plain decimal integer ("+5", "-12"; no separators).
bool ParseInteger(QStringView text, std::int32_t &value)
{
    QLocale c = QLocale::c();
    c.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    value = c.toInt(text, &ok);
    return ok;
}

// trunc(amount * factor) for a positive finite amount, taken as the decimal
// number it was read from rather than its binary approximation: "2.3 s" is
// 2300 ms, not 2299.999... truncated to 2299. The shortest decimal that
// reads back as the same double is the text the user typed whenever that
// had up to 15 significant digits. Returns -1 when the product does not fit
// in a signed 64-bit count.
std::int64_t TruncatedDecimalProduct(double amount, std::int64_t factor)
{
    char digits[40];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, amount, std::chars_format::scientific);
    if (error != std::errc())
        return -1;
    // "d[.ddd]e[+-]xx": mantissa digits M and exponent give M * 10^scale.
    TUInt128 mantissa = 0;
    int mantissaDigits = 0;
    const char *p = digits;
    for (; p != end && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9') {
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
            ++mantissaDigits;
        }
    }
    int exponent = 0;
    if (p != end)
        std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
    int scale = exponent - (mantissaDigits - 1);

    // At most 17 digits times at most 86400000: far inside 128 bits.
    TUInt128 product = mantissa * static_cast<TUInt128>(factor);
    constexpr TUInt128 Int64Max = static_cast<TUInt128>(std::numeric_limits<std::int64_t>::max());
    for (; scale > 0; --scale) {
        product *= 10;
        if (product > Int64Max)
            return -1;
    }
    for (; scale < 0 && product != 0; ++scale)
        product /= 10;
    if (product > Int64Max)
        return -1;
    return static_cast<std::int64_t>(product);
}

// Removes leading and trailing blanks and control characters (code <= 32).
QStringView TrimControls(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= u' ')
        ++begin;
    while (end > begin && text[end - 1].unicode() <= u' ')
        --end;
    return text.sliced(begin, end - begin);
}

// Fixed-point text rounded to at most `digits` significant digits, trailing
// zeros dropped; amounts beyond `digits` integer digits go scientific.
QString FormatGeneral(double value, int digits)
{
    QString text = QString::number(value, 'g', digits);
    const QString separator = DecimalSeparator();
    if (separator != QLatin1String("."))
        text.replace(u'.', separator);
    return text;
}

// A classic IPv4 text: one to four dot-separated parts, each decimal, octal
// (leading 0) or hexadecimal (0x), the last part filling the rest.
bool IsClassicIPv4(QStringView text)
{
    if (text.isEmpty() || text.size() > 64)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')
                             || u == u'x' || u == u'X' || u == u'.';
        if (!allowed)
            return false;
    }
    in_addr address{};
    return inet_aton(text.toLatin1().constData(), &address) != 0;
}

std::atomic<TSystemColorResolver> SystemColorResolver{nullptr};

// The classic desktop colours, used until a GUI layer installs a resolver.
TColor ClassicSystemColor(TSystemColor which)
{
    switch (which) {
    case TSystemColor::Window:
        return TColor::FromRGB(255, 255, 255);
    case TSystemColor::WindowText:
        return TColor::FromRGB(0, 0, 0);
    case TSystemColor::ButtonFace:
        return TColor::FromRGB(192, 192, 192);
    case TSystemColor::ButtonText:
        return TColor::FromRGB(0, 0, 0);
    case TSystemColor::ButtonShadow:
        return TColor::FromRGB(128, 128, 128);
    case TSystemColor::Highlight:
        return TColor::FromRGB(0, 0, 128);
    case TSystemColor::HighlightText:
        return TColor::FromRGB(255, 255, 255);
    case TSystemColor::InfoBackground:
        return TColor::FromRGB(255, 255, 225);
    case TSystemColor::InfoText:
        return TColor::FromRGB(0, 0, 0);
    }
    return TColor();
}

} // namespace

QString DurationToText(std::int64_t milliseconds)
{
    const auto amount = [milliseconds](std::int64_t unit) {
        return static_cast<double>(milliseconds) / static_cast<double>(unit);
    };
    if (milliseconds > 2 * MsPerDay)
        return FormatGeneral(amount(MsPerDay), 6) + QStringLiteral(" days");
    if (milliseconds >= 2 * MsPerHour)
        return FormatGeneral(amount(MsPerHour), 6) + QStringLiteral(" hours");
    if (milliseconds >= 2 * MsPerMinute)
        return FormatGeneral(amount(MsPerMinute), 6) + QStringLiteral(" minutes");
    if (milliseconds == MsPerSecond)
        return QStringLiteral("1 second");
    return FormatGeneral(amount(MsPerSecond), 15) + QStringLiteral(" seconds");
}

std::int64_t TextToDuration(const QString &text, std::int32_t defaultValue)
{
    const QStringView trimmed = TrimControls(text);

    // "<number> <unit...>": only the first letter after the first blank
    // counts; without a blank the whole text is a number of seconds.
    QStringView number = trimmed;
    char16_t unit = u'S';
    const qsizetype blank = trimmed.indexOf(u' ');
    if (blank >= 0 && blank + 1 < trimmed.size()) {
        unit = trimmed[blank + 1].toUpper().unicode();
        number = trimmed.first(blank + 1);
    }

    double amount = 0;
    if (!ParseLocaleNumber(number, amount))
        amount = 0;

    std::int64_t factor = MsPerSecond;
    switch (unit) {
    case u'M':
        factor = MsPerMinute;
        break;
    case u'H':
        factor = MsPerHour;
        break;
    case u'D':
        factor = MsPerDay;
        break;
    default:
        break;
    }

    // The parser accepts "inf", "nan" and exponents ("1e20 d"): only a
    // positive product inside the 64-bit range counts.
    if (!std::isfinite(amount) || amount <= 0)
        return defaultValue;
    const std::int64_t product = TruncatedDecimalProduct(amount, factor);
    return product > 0 ? product : defaultValue;
}

std::int32_t TextToSampleCount(const QString &text, std::int32_t defaultValue)
{
    const QStringView trimmed = TrimControls(text);
    const qsizetype blank = trimmed.indexOf(u' ');
    if (blank < 0)
        return defaultValue;
    // The second blank-separated part must start with "samp"; "5  samples"
    // (two blanks) has an empty second part.
    if (!trimmed.sliced(blank + 1).startsWith(u"samp", Qt::CaseInsensitive))
        return defaultValue;
    std::int32_t count = 0;
    return ParseInteger(trimmed.first(blank), count) ? count : -1;
}

TPeriodSetting TextToPeriod(const QString &text)
{
    const QStringView trimmed = TrimControls(text);
    if (trimmed.startsWith(u"all", Qt::CaseInsensitive))
        return {TPeriodMode::pmSampleNumber, 0};

    const QString trimmedText = trimmed.toString();
    const std::int32_t count = TextToSampleCount(trimmedText, -1);
    if (count >= 0)
        return {TPeriodMode::pmSampleNumber, count};

    const std::int64_t milliseconds = TextToDuration(trimmedText, -1);
    if (milliseconds >= 0)
        return {TPeriodMode::pmTimeBased, milliseconds};
    return {TPeriodMode::pmSampleNumber, 25};
}

QString PeriodToText(TPeriodMode mode, double days, std::int64_t samples)
{
    switch (mode) {
    case TPeriodMode::pmSampleNumber:
        if (samples > 0)
            return QString::number(samples) + QStringLiteral(" samples");
        break;
    case TPeriodMode::pmTimeBased:
        if (days > 0) {
            // Infinite days, or days whose milliseconds overflow 64 bits,
            // cannot be converted and read as "All" like a zero period.
            const double milliseconds = days * static_cast<double>(MsPerDay);
            if (std::isfinite(milliseconds) && milliseconds < Int64Limit)
                return DurationToText(std::llround(milliseconds));
        }
        break;
    }
    return QStringLiteral("All");
}

QString ExtractTargetHost(const QString &text)
{
    const QStringView trimmed = TrimControls(text);
    if (IsClassicIPv4(trimmed))
        return trimmed.toString();
    const QUrl url(trimmed.toString());
    if (url.isValid()) {
        QString host = url.host();
        if (!host.isEmpty())
            return host;
    }
    return trimmed.toString();
}

void SetSystemColorResolver(TSystemColorResolver resolver)
{
    SystemColorResolver.store(resolver);
}

TColor ColorToRGB(TColor color)
{
    if (color.IsSystemColor()) {
        const std::uint32_t index = color.Value & 0xFFFFFF;
        if (index > static_cast<std::uint32_t>(TSystemColor::InfoText))
            return TColor();
        const auto which = static_cast<TSystemColor>(index);
        const TSystemColorResolver resolver = SystemColorResolver.load();
        color = resolver ? resolver(which) : ClassicSystemColor(which);
    }
    return TColor(color.Value & 0xFFFFFF);
}

TColor BlendColors(TColor color1, TColor color2, std::uint8_t percent)
{
    const TColor c1 = ColorToRGB(color1);
    const TColor c2 = ColorToRGB(color2);
    const int weight = static_cast<int>(std::lround(percent * 2.55)) % 256;
    // c2 + floor((c1 - c2) * weight / 256); >> on a negative int is floor
    // division by a power of two.
    const auto channel = [weight](int a, int b) { return static_cast<std::uint8_t>(b + (((a - b) * weight) >> 8)); };
    return TColor::FromRGB(channel(c1.Red(), c2.Red()), channel(c1.Green(), c2.Green()), channel(c1.Blue(), c2.Blue()));
}

void ParseWhoIsServers(const QString &text, TWhoIsServers &servers)
{
    const QStringView rest(text);
    qsizetype pos = 0;
    // Each item runs to the next comma (consumed with it) or to the end.
    const auto nextItem = [&]() {
        if (pos >= rest.size())
            return QString();
        qsizetype comma = rest.indexOf(u',', pos);
        if (comma < 0)
            comma = rest.size();
        const QString item = TrimControls(rest.sliced(pos, comma - pos)).toString();
        pos = comma + 1;
        return item;
    };
    while (pos < rest.size()) {
        TWhoIsServer server;
        server.Description = nextItem();
        server.Server = nextItem();
        server.IPLookup = nextItem().toUpper() == QStringLiteral("IP");
        if (!server.Description.isEmpty() && !server.Server.isEmpty())
            servers.append(server);
    }
}
