#pragma once

#include <QList>
#include <QString>

#include <cstdint>

// Short texts for durations and period settings ("10 minutes", "2 hours",
// "25 samples", "All") in both directions, and a few small helpers: the host
// part of a target text, a colour blend and the WHOIS server list parser.
//
// Number texts are plain ASCII numbers without group separators whose
// decimal separator is the default locale's (QLocale()), in both
// directions. None of these functions throws; text parsers return their
// default for anything they cannot read.

// What a period counts: a number of samples or a span of time.
enum class TPeriodMode : std::int32_t { pmSampleNumber = 0, pmTimeBased = 1 };

struct TPeriodSetting
{
    TPeriodMode Mode = TPeriodMode::pmSampleNumber;
    // pmSampleNumber: a sample count, 0 meaning all samples.
    // pmTimeBased: milliseconds.
    std::int64_t Value = 0;

    friend bool operator==(const TPeriodSetting &, const TPeriodSetting &) = default;
};

struct TWhoIsServer
{
    QString Description;
    QString Server;
    bool IPLookup = false; // a server for IP-address queries (kind "IP")

    friend bool operator==(const TWhoIsServer &, const TWhoIsServer &) = default;
};

using TWhoIsServers = QList<TWhoIsServer>;

// Milliseconds as text in the largest fitting unit: "2 days", "48 hours",
// "90 minutes", "1 second", "1.5 seconds", "-0.001 seconds". Amounts are
// rounded to six significant digits (fifteen for seconds).
QString DurationToText(std::int64_t milliseconds);

// Reads "<number> <unit>" where only the first letter after the first blank
// counts: S(econds), M(inutes), H(ours), D(ays); any other letter or no unit
// means seconds ("10 ms" is ten minutes). The number is taken as the decimal
// it reads ("2.3 s" is 2300 ms) and the product truncated toward zero.
// Returns defaultValue when the text is no number or the result is not a
// positive 64-bit count.
std::int64_t TextToDuration(const QString &text, std::int32_t defaultValue);

// Reads "<count> samples" (second word starting with "samp" in any case).
// Returns the count, -1 when such a text's count is no 32-bit integer, or
// defaultValue for any other text.
std::int32_t TextToSampleCount(const QString &text, std::int32_t defaultValue);

// Reads a period field: "All" (all samples), "<n> samples" or a duration;
// anything unreadable gives 25 samples.
TPeriodSetting TextToPeriod(const QString &text);

// The text of a period setting: "<n> samples", a duration, or "All" when the
// count or the duration is not positive (or the duration does not fit in
// 64-bit milliseconds).
QString PeriodToText(TPeriodMode mode, double days, std::int64_t samples);

// The host of a target text: a classic dotted IPv4 text unchanged, the host
// of a URL with an authority ("http://user@host:80/x" gives "host"), else
// the trimmed text.
QString ExtractTargetHost(const QString &text);

// A colour as red + 256 * green + 65536 * blue (not QRgb's 0xAARRGGBB).
// A value whose top byte is 0xFF names a system colour, resolved to RGB by
// ColorToRGB.
struct TColor
{
    std::uint32_t Value = 0;

    constexpr TColor() = default;
    constexpr explicit TColor(std::uint32_t value) : Value(value) {}

    static constexpr TColor FromRGB(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
    {
        return TColor(red | (std::uint32_t(green) << 8) | (std::uint32_t(blue) << 16));
    }

    constexpr std::uint8_t Red() const { return Value & 0xFF; }
    constexpr std::uint8_t Green() const { return (Value >> 8) & 0xFF; }
    constexpr std::uint8_t Blue() const { return (Value >> 16) & 0xFF; }
    constexpr bool IsSystemColor() const { return (Value >> 24) == 0xFF; }

    friend constexpr bool operator==(TColor, TColor) = default;
};

// The platform colours a system colour value can name.
enum class TSystemColor : std::uint8_t {
    Window,
    WindowText,
    ButtonFace,
    ButtonText,
    ButtonShadow,
    Highlight,
    HighlightText,
    InfoBackground,
    InfoText,
};

inline constexpr TColor SystemColor(TSystemColor which)
{
    return TColor(0xFF000000u | static_cast<std::uint8_t>(which));
}

// Supplies the current RGB of a system colour (a GUI layer installs one that
// reads its palette). Without one, the classic desktop colours are used.
using TSystemColorResolver = TColor (*)(TSystemColor which);
void SetSystemColorResolver(TSystemColorResolver resolver);

// The plain RGB of a colour: system colours resolved, the top byte cleared.
// An unknown system colour resolves to black.
TColor ColorToRGB(TColor color);

// Blends colour1 over colour2 by percent (0 gives colour2, 100 almost
// colour1); the weight is round(percent * 2.55) modulo 256.
TColor BlendColors(TColor color1, TColor color2, std::uint8_t percent);

// Appends the servers of a "description, server, kind, ..." list; kind "IP"
// marks a server for address queries. Triples without a description or a
// server are skipped; servers is not cleared first.
void ParseWhoIsServers(const QString &text, TWhoIsServers &servers);
