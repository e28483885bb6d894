/*
 * Tests the TVUtils text conversions. These cover millisecond durations to and from text, sample
 * counts, period settings, host extraction from addresses or URLs, channel-wise color blending
 * with system-color resolution, and WhoIs server lists. Most tests are tables of inputs and
 * expected outputs looped under SCOPED_TRACE. LocaleScope sets Qt's default locale per case to
 * exercise locale decimal separators, and restores the previous default on destruction. A final
 * test feeds hostile text to every parser and expects defaults, the trimmed text, or no servers.
 */
#include "TVUtils.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Sets the default locale for one test and restores the previous one.
class LocaleScope
{
public:
    // QLocale() built here is the current default, saved before it is replaced.
    explicit LocaleScope(const char *name) : FSaved(QLocale())
    {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
    }
    ~LocaleScope() { QLocale::setDefault(FSaved); }
    // Not copyable, so each saved locale is restored exactly once.
    LocaleScope(const LocaleScope &) = delete;
    LocaleScope &operator=(const LocaleScope &) = delete;

private:
    QLocale FSaved;
};

// One day in milliseconds: 24 * 3600 * 1000.
constexpr std::int64_t Day = 86400000;
constexpr std::int64_t Int64Max = std::numeric_limits<std::int64_t>::max();

TEST(DurationToTextTest, ChoosesUnitAndRoundsInLocale)
{
    struct Case
    {
        const char *locale;
        std::int64_t ms;
        const char *text;
    };
    // Days are chosen only above two days: 2 * Day exactly gives "48 hours" and one more
    // millisecond gives "2 days". Likewise 7199999 ms is under two hours and prints as 120
    // minutes. Below two minutes the value stays in seconds with up to three decimals. Negative
    // values stay in seconds: -2 * Day is -172800. 123456.7 days rounds to 123457.
    const Case cases[] = {
        {"C", 2 * Day, "48 hours"},
        {"C", 2 * Day + 1, "2 days"},
        {"C", 7200000, "2 hours"},
        {"C", 7199999, "120 minutes"},
        {"C", 5400000, "90 minutes"},
        {"C", 120000, "2 minutes"},
        {"C", 119999, "119.999 seconds"},
        {"C", 1000, "1 second"},
        {"C", 2000, "2 seconds"},
        {"C", 1500, "1.5 seconds"},
        {"C", 0, "0 seconds"},
        {"C", -1, "-0.001 seconds"},
        {"C", -2 * Day, "-172800 seconds"},
        {"C", 1234567 * Day / 10, "123457 days"},
        // No group separators, even where the locale has them.
        {"en_US", 12345 * Day / 10, "1234.5 days"},
        {"de_DE", 1500, "1,5 seconds"},
        {"de_DE", -1, "-0,001 seconds"},
        {"de_DE", 12345 * Day / 10, "1234,5 days"},
        {"de_DE", 5400000, "90 minutes"},
        // Only the decimal separator is the locale's: plain digits and "-".
        {"sv_SE", -1, "-0,001 seconds"},
        {"ar_EG", 1500, "1\u066b5 seconds"},
        {"ar_EG", 5400000, "90 minutes"},
        {"bn_BD", 1500, "1.5 seconds"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.locale << " " << c.ms);
        LocaleScope locale(c.locale);
        EXPECT_EQ(DurationToText(c.ms), QString::fromUtf8(c.text));
    }
}

TEST(DurationToTextTest, ExtremesStayReadableAndRoundTrip)
{
    for (const char *name : {"de_DE", "sv_SE", "ar_EG", "bn_BD"}) {
        SCOPED_TRACE(name);
        LocaleScope locale(name);
        // Beyond six integer digits the amount goes scientific; it must still
        // read back as a number of days.
        const QString huge = DurationToText(Int64Max);
        EXPECT_TRUE(huge.endsWith(QStringLiteral(" days"))) << huge.toStdString();
        // The most negative value still prints in seconds, like every negative input above.
        EXPECT_TRUE(DurationToText(std::numeric_limits<std::int64_t>::min()).endsWith(QStringLiteral(" seconds")));

        for (std::int64_t ms : {std::int64_t(1500), std::int64_t(2300), std::int64_t(5400000), std::int64_t(129600000),
                                25 * Day / 10, 1000 * Day, 2000000 * Day}) {
            SCOPED_TRACE(ms);
            // The text printed for each value reads back as exactly that value. For example, 2300
            // gives "2.3 seconds" and then 2300 again, never 2299.
            EXPECT_EQ(TextToDuration(DurationToText(ms), -1), ms);
        }
    }
}

TEST(TextToDurationTest, ReadsNumberAndFirstUnitLetter)
{
    struct Case
    {
        const char *locale;
        const char *text;
        std::int64_t ms;
    };
    constexpr std::int64_t D = -7; // the default passed in
    // Only the first letter after the number picks the unit, so "10 ms" means minutes. No unit, or
    // an unknown letter such as "x", means seconds. Fractions truncate: 0.0015 s is 1.5 ms, giving
    // 1, and 0.0000001 d is 8.64 ms, giving 8. A result of zero or less gives the default. For
    // 106751991167 d, times 86400000 is 9223372036828800000, below 2^63-1 = 9223372036854775807,
    // while one more day exceeds it.
    const Case cases[] = {
        {"C", "10 minutes", 600000},
        {"C", "10 m", 600000},
        {"C", "10 Mins", 600000},
        {"C", "10 ms", 600000},
        {"C", "1.5 days", 129600000},
        {"C", "45", 45000},
        {"C", "2 x", 2000},
        {"C", " \t2 H \r\n", 7200000},
        {"C", "0.0015", 1},
        {"C", "0.9 seconds", 900},
        // The decimal the text reads, not its binary approximation, is
        // multiplied: 2.3 is stored as 2.29999..., yet gives 2300.
        {"C", "2.3 seconds", 2300},
        {"C", "0.7", 700},
        {"C", "1.005 s", 1005},
        {"C", "0.001", 1},
        {"C", "1e-3", 1},
        {"C", "0.3 m", 18000},
        {"C", "4.35 minutes", 261000},
        {"C", "0.0000001 d", 8},
        {"C", "1e3", 1000000},
        {"C", "", D},
        {"C", "abc", D},
        {"C", "0 minutes", D},
        {"C", "-3 hours", D},
        {"C", "0.0004", D},   // truncates to 0
        {"C", "1,5 days", D}, // not a number in this locale
        {"C", "1,000 s", D},  // group separators are not accepted
        {"de_DE", "1,5 d", 129600000},
        {"de_DE", "1,5 days", 129600000},
        {"de_DE", "1.5 days", D},
        {"de_DE", "2,5", 2500},
        {"de_DE", "2,3 s", 2300},
        {"ar_EG", "1\u066b5 m", 90000},
        {"ar_EG", "1.5 m", D},
        {"bn_BD", "1.5 m", 90000},
        // Products outside 1 .. 2^63-1 give the default.
        {"C", "106751991167 d", 106751991167LL * Day},
        {"C", "106751991168 d", D},
        {"C", "1e20 d", D},
        {"C", "-1e20 d", D},
        {"C", "1e400", D},
        {"C", "inf", D},
        {"C", "inf d", D},
        {"C", "-inf h", D},
        {"C", "nan", D},
        {"C", "nan m", D},
        {"C", "1e-400 d", D},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.locale << " \"" << c.text << "\"");
        LocaleScope locale(c.locale);
        EXPECT_EQ(TextToDuration(QString::fromUtf8(c.text), D), c.ms);
    }
}

TEST(TextToSampleCountTest, NeedsSampleWordAsSecondPart)
{
    struct Case
    {
        const char *locale;
        const char *text;
        std::int32_t count;
    };
    constexpr std::int32_t D = -9;
    // Text is trimmed, and the part after the first blank must start with "samp" in any case;
    // "sam" is not enough. Once that word is there, an unreadable, fractional or overflowing
    // number gives -1 instead of the default. Negative counts pass through.
    const Case cases[] = {
        {"C", "50 samples", 50},
        {"C", "\t50 SAMP\n", 50},
        {"C", "0 samples", 0},
        {"C", "1 sample", 1},
        {"C", "-5 samples", -5},
        {"C", "50 samples extra", 50},
        {"C", "x samples", -1},
        {"C", "5.5 samples", -1},
        {"C", "99999999999 samples", -1},
        {"C", "50  samples", D}, // two blanks: the second part is empty
        {"C", "50 sam", D},
        {"C", "50 minutes", D},
        {"C", "50", D},
        {"C", "", D},
        {"C", " \t ", D},
        {"de_DE", "1.000 samples", -1}, // no group separators
        {"de_DE", "1000 Samples", 1000},
        {"ar_EG", "1000 samples", 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.locale << " \"" << c.text << "\"");
        LocaleScope locale(c.locale);
        EXPECT_EQ(TextToSampleCount(QString::fromUtf8(c.text), D), c.count);
    }
}

TEST(TextToPeriodTest, AllSamplesOrDurationElseTwentyFiveSamples)
{
    using enum TPeriodMode;
    struct Case
    {
        const char *locale;
        const char *text;
        TPeriodSetting period;
    };
    // Text starting with "all", in any case, gives all samples (value 0), even "Allegro". A sample
    // word with a count below zero or unreadable falls back to 25 samples. Otherwise a positive
    // duration makes the period time-based, and anything else gives 25 samples.
    const Case cases[] = {
        {"C", "all", {pmSampleNumber, 0}},
        {"C", " ALL samples", {pmSampleNumber, 0}},
        {"C", "Allegro", {pmSampleNumber, 0}},
        {"C", "50 samples", {pmSampleNumber, 50}},
        {"C", "0 samples", {pmSampleNumber, 0}},
        {"C", "x samples", {pmSampleNumber, 25}},
        {"C", "-5 samples", {pmSampleNumber, 25}},
        {"C", "30 minutes", {pmTimeBased, 1800000}},
        {"C", "10", {pmTimeBased, 10000}},
        {"C", "", {pmSampleNumber, 25}},
        {"C", "garbage", {pmSampleNumber, 25}},
        {"C", "1e20 days", {pmSampleNumber, 25}},
        {"de_DE", "1,5 hours", {pmTimeBased, 5400000}},
        {"de_DE", "1.5 hours", {pmSampleNumber, 25}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.locale << " \"" << c.text << "\"");
        LocaleScope locale(c.locale);
        const TPeriodSetting p = TextToPeriod(QString::fromUtf8(c.text));
        EXPECT_EQ(p.Mode, c.period.Mode);
        EXPECT_EQ(p.Value, c.period.Value);
    }
}

TEST(PeriodToTextTest, FormatsPositivePeriodsElseAll)
{
    using enum TPeriodMode;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char *locale;
        TPeriodMode mode;
        double days;
        std::int64_t samples;
        const char *text;
    };
    // A sample period of zero or fewer samples prints "All", and its days are ignored. A time
    // period is days * Day milliseconds printed like a duration: 0.5 day is 43200000 ms, "12
    // hours", and 1/144 day is 600000 ms, "10 minutes". Zero, negative or non-finite days give
    // "All".
    const Case cases[] = {
        {"C", pmSampleNumber, 1.0, 0, "All"},
        {"C", pmSampleNumber, 0.0, -3, "All"},
        {"C", pmSampleNumber, 0.0, 1, "1 samples"},
        {"C", pmSampleNumber, 0.0, 12345, "12345 samples"},
        {"de_DE", pmSampleNumber, 0.0, 12345, "12345 samples"},
        {"ar_EG", pmSampleNumber, 0.0, 12345, "12345 samples"},
        {"C", pmTimeBased, 0.5, 99, "12 hours"},
        {"C", pmTimeBased, 1.0 / 144, 0, "10 minutes"},
        {"C", pmTimeBased, 0.0, 5, "All"},
        {"C", pmTimeBased, -1.0, 0, "All"},
        {"de_DE", pmTimeBased, 3.25, 0, "3,25 days"},
        // Millisecond counts that do not fit in 64 bits read as "All".
        {"C", pmTimeBased, 1e20, 0, "All"},
        {"C", pmTimeBased, 106751991168.0, 0, "All"},
        {"C", pmTimeBased, inf, 0, "All"},
        {"C", pmTimeBased, nan, 0, "All"},
        {"C", pmTimeBased, -inf, 0, "All"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.locale << " " << int(c.mode) << " " << c.days << " " << c.samples);
        LocaleScope locale(c.locale);
        EXPECT_EQ(PeriodToText(c.mode, c.days, c.samples), QString::fromUtf8(c.text));
    }

    LocaleScope locale("C");
    // What the period field shows reads back as the same setting.
    for (const TPeriodSetting &p : {TPeriodSetting{pmSampleNumber, 50}, TPeriodSetting{pmSampleNumber, 0},
                                    TPeriodSetting{pmTimeBased, 5400000}}) {
        // A time-based value goes in as days, so 5400000 ms becomes 0.0625 day and prints "90
        // minutes".
        const QString text =
            p.Mode == pmTimeBased ? PeriodToText(p.Mode, double(p.Value) / Day, 0) : PeriodToText(p.Mode, 0, p.Value);
        EXPECT_EQ(TextToPeriod(text), p) << text.toStdString();
    }
}

TEST(ExtractTargetHostTest, KeepsAddressesTakesUrlHosts)
{
    struct Case
    {
        const char *text;
        const char *host;
    };
    // Plain text is only trimmed, so ports and unusual address forms stay. A URL with an authority
    // yields its host alone, with IPv6 brackets removed. Text that is not a usable host URL, such
    // as mailto or an empty or invalid host, comes back trimmed.
    const Case cases[] = {
        {" 192.168.1.1\t", "192.168.1.1"},
        {"10.1", "10.1"},
        {"0x7f.1", "0x7f.1"},
        {"www.example.com", "www.example.com"},
        {"  host.example.net:8080 ", "host.example.net:8080"},
        {"http://user:pw@www.example.com:8080/path?q=1#f", "www.example.com"},
        {"https://10.0.0.1/", "10.0.0.1"},
        {"http://[2001:db8::1]:80/x", "2001:db8::1"},
        {"//host.example/path", "host.example"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"http://", "http://"},
        {"http://bad host/", "http://bad host/"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ExtractTargetHost(QString::fromUtf8(c.text)), QString::fromUtf8(c.host));
    }
}

TEST(BlendColorsTest, WeightsChannelsTowardColorOne)
{
    const TColor black = TColor::FromRGB(0, 0, 0);
    const TColor white = TColor::FromRGB(255, 255, 255);
    struct Case
    {
        TColor c1, c2;
        std::uint8_t percent;
        TColor result;
    };
    // Each channel becomes c2 + floor((c1 - c2) * w / 256), where w is the weight the comments
    // give. For white over black at 50%, w is 127: 255 * 127 / 256 = 126.5, floored to 126. At
    // 100%, w is 255, giving 254. Black over white at 100% is 255 + floor(-254.004) = 0.
    const Case cases[] = {
        {white, black, 0, black},
        {white, black, 100, TColor::FromRGB(254, 254, 254)},
        {black, white, 100, black},                         // floor of a negative step
        {white, black, 50, TColor::FromRGB(126, 126, 126)}, // weight 127
        {black, white, 50, TColor::FromRGB(128, 128, 128)},
        {TColor::FromRGB(200, 10, 0), TColor::FromRGB(100, 20, 50), 50, TColor::FromRGB(149, 15, 25)},
        {white, black, 101, TColor::FromRGB(1, 1, 1)},                    // weight 258 modulo 256
        {TColor(0x12FFFFFF), black, 100, TColor::FromRGB(254, 254, 254)}, // stray top byte dropped
        // The grid's selection tint: a 15 % step from window to highlight.
        {SystemColor(TSystemColor::Highlight), SystemColor(TSystemColor::Window), 15,
         TColor::FromRGB(217, 217, 236)}, // 255 + floor(-255 * 38 / 256), 255 + floor(-127 * 38 / 256)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.c1.Value << " " << c.c2.Value << " " << std::dec
                                        << int(c.percent));
        EXPECT_EQ(BlendColors(c.c1, c.c2, c.percent).Value, c.result.Value);
    }
    // Red sits in the lowest byte and blue in the third.
    EXPECT_EQ(TColor::FromRGB(1, 2, 3).Value, 0x030201u);
}

TEST(BlendColorsTest, ResolvesSystemColorsThroughInstalledResolver)
{
    // The built-in resolver applies before any resolver is installed.
    EXPECT_EQ(ColorToRGB(SystemColor(TSystemColor::ButtonFace)), TColor::FromRGB(192, 192, 192));
    EXPECT_EQ(ColorToRGB(TColor(0xFF0000FFu)), TColor()); // unknown system colour

    // The installed resolver replaces the default. Window at 100% toward black gives floor(10 *
    // 255 / 256) = 9, and so on for each channel.
    SetSystemColorResolver([](TSystemColor which) {
        return which == TSystemColor::Window ? TColor::FromRGB(10, 20, 30) : TColor(0xFF00FF00u);
    });
    EXPECT_EQ(BlendColors(SystemColor(TSystemColor::Window), TColor::FromRGB(0, 0, 0), 100),
              TColor::FromRGB(9, 19, 29));
    // The resolver's top byte is dropped from the returned RGB.
    EXPECT_EQ(ColorToRGB(SystemColor(TSystemColor::Highlight)), TColor(0x0000FF00u));
    // Passing nullptr restores the built-in resolver, under which Window is white.
    SetSystemColorResolver(nullptr);
    EXPECT_EQ(ColorToRGB(SystemColor(TSystemColor::Window)), TColor::FromRGB(255, 255, 255));
}

TEST(ParseWhoIsServersTest, ReadsTriplesAndAppends)
{
    struct Case
    {
        const char *text;
        std::vector<TWhoIsServer> added;
    };
    const QString a = QStringLiteral("ARIN"), as = QStringLiteral("whois.arin.net");
    const QString r = QStringLiteral("RIPE"), rs = QStringLiteral("whois.ripe.net");
    // Fields are comma-separated, trimmed, and read three at a time: name, server, kind. A kind of
    // "IP" in any case sets the flag, and anything else clears it, including "IPv6" or no kind. A
    // triple with an empty name or server is skipped but still uses up its three fields. A lone
    // trailing name adds nothing.
    const Case cases[] = {
        {"ARIN, whois.arin.net, IP, RIPE ,whois.ripe.net,dom", {{a, as, true}, {r, rs, false}}},
        {" ARIN ,\twhois.arin.net\t, ip ", {{a, as, true}}},
        {"ARIN,whois.arin.net", {{a, as, false}}},    // missing kind reads empty
        {"ARIN,whois.arin.net,IP,", {{a, as, true}}}, // trailing comma ends it
        {"ARIN,,IP,RIPE,whois.ripe.net,IP", {{r, rs, true}}},
        {",whois.arin.net,IP", {}},
        {"ARIN", {}},
        {",,,,,,,", {}},
        {"", {}},
        {"ARIN,whois.arin.net,IPv6", {{a, as, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A pre-existing entry checks that parsed servers are appended after it rather than
        // replacing the list.
        const TWhoIsServer kept{QStringLiteral("kept"), QStringLiteral("kept.example"), false};
        TWhoIsServers servers{kept};
        ParseWhoIsServers(QString::fromUtf8(c.text), servers);
        TWhoIsServers expected{kept};
        expected.append(QList<TWhoIsServer>(c.added.begin(), c.added.end()));
        EXPECT_EQ(servers, expected);
    }
}

// Arbitrary user text: every parser returns its default (or the trimmed
// text) and never reads past the input.
TEST(HostileTextTest, ParsersFallBackToDefaults)
{
    LocaleScope locale("C");
    // An unpaired high surrogate and an unpaired low surrogate around a space.
    const QChar lone[] = {QChar(0xD800), QChar(u' '), QChar(0xDC00)};
    struct Case
    {
        QString text;
        std::int64_t duration; // with default -7
        std::int32_t samples;  // with default -9
        TPeriodSetting period;
        QString host;
    };
    using enum TPeriodMode;
    const TPeriodSetting fallback{pmSampleNumber, 25};
    // An embedded NUL or a no-break space makes the number unreadable. "5 \0" and "5 échantillons"
    // read as 5 seconds because their unit letter is not a known one. A hundred thousand nines
    // overflow, so the duration gets the default while the sample count gets -1.
    const Case cases[] = {
        {QString(), -7, -9, fallback, QString()},
        {QStringLiteral(" "), -7, -9, fallback, QString()},
        {QString(1, QChar(0)), -7, -9, fallback, QString()},
        {QString::fromUtf16(u"5\0 m", 4), -7, -9, fallback, QString::fromUtf16(u"5\0 m", 4)},
        {QString::fromUtf16(u"5 \0", 3), 5000, -9, {pmTimeBased, 5000}, QStringLiteral("5")},
        {QString(lone, 3), -7, -9, fallback, QString(lone, 3)},
        {QStringLiteral("\u00a010\u00a0m"), -7, -9, fallback, QStringLiteral("\u00a010\u00a0m")},
        {QStringLiteral("5 \u00e9chantillons"), 5000, -9, {pmTimeBased, 5000}, QStringLiteral("5 \u00e9chantillons")},
        {QString(100000, QChar(u'9')), -7, -9, fallback, QString(100000, QChar(u'9'))},
        {QString(100000, QChar(u'9')) + QStringLiteral(" samples"), -7, -1, fallback,
         QString(100000, QChar(u'9')) + QStringLiteral(" samples")},
        // The letter after the first blank is a blank: seconds.
        {QStringLiteral("1") + QString(100000, QChar(u' ')) + QStringLiteral("d"),
         1000,
         -9,
         {pmTimeBased, 1000},
         QStringLiteral("1") + QString(100000, QChar(u' ')) + QStringLiteral("d")},
        {QString(100000, QChar(u' ')), -7, -9, fallback, QString()},
        {QStringLiteral("0x1F m"), -7, -9, fallback, QStringLiteral("0x1F m")},
        {QStringLiteral("1e99999 s"), -7, -9, fallback, QStringLiteral("1e99999 s")},
        {QStringLiteral("--1 m"), -7, -9, fallback, QStringLiteral("--1 m")},
        {QStringLiteral("http://%zz/"), -7, -9, fallback, QStringLiteral("http://%zz/")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.left(40).toStdString());
        EXPECT_EQ(TextToDuration(c.text, -7), c.duration);
        EXPECT_EQ(TextToSampleCount(c.text, -9), c.samples);
        EXPECT_EQ(TextToPeriod(c.text), c.period);
        EXPECT_EQ(ExtractTargetHost(c.text), c.host);
        TWhoIsServers servers;
        ParseWhoIsServers(c.text, servers);
        // None of these texts holds a triple with both a name and a server.
        EXPECT_TRUE(servers.isEmpty());
    }
    TWhoIsServers servers;
    // With 100000 commas the fields run out of step: the triple at field 99999 is empty, "a", "b",
    // which is skipped for its empty name, and "c" is left alone.
    ParseWhoIsServers(QString(100000, QChar(u',')) + QStringLiteral("a,b,c"), servers);
    EXPECT_TRUE(servers.isEmpty());
}

} // namespace
