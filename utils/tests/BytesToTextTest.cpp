/*
 * Checks that BytesToText decodes valid UTF-8 and, once any sequence is invalid, reads the whole
 * byte string as Windows-1252, and that Windows1252ToText agrees byte for byte with the system's
 * iconv CP1252 converter.
 */
#include "BytesToText.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <iconv.h>

#include <vector>

namespace {

TEST(BytesToTextTest, DecodesUtf8AndFallsBackToWindows1252ForInvalidBytes)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString expected;
    };
    // The invalid cases show the fallback: the overlong "\xC0\x80" gives À and the euro sign, 0x80
    // being the euro in Windows-1252, and in the whole-text case the valid ü becomes two
    // characters again.
    const std::vector<Case> cases = {
        {"empty", QByteArray(), QString()},
        {"ascii", "Hop 12", QStringLiteral("Hop 12")},
        {"utf8 two and three bytes", "Z\xC3\xBCrich \xE2\x82\xAC", QStringLiteral(u"Z\u00FCrich \u20AC")},
        {"utf8 four bytes", "\xF0\x9F\x98\x80", QString::fromUtf16(u"\U0001F600")},
        {"byte order mark kept",
         "\xEF\xBB\xBF"
         "A",
         QString(QChar(0xFEFF)) + QLatin1Char('A')},
        {"embedded zero kept", QByteArray("a\0b", 3), QString::fromUtf16(u"a\u0000b", 3)},
        {"latin e-acute",
         "A\xE9"
         "B",
         QStringLiteral(u"A\u00E9B")},
        {"whole text falls back, not just the bad byte", "\xC3\xBC\xE9", QStringLiteral(u"\u00C3\u00BC\u00E9")},
        {"overlong encoding", "\xC0\x80", QStringLiteral(u"\u00C0\u20AC")},
        {"encoded surrogate", "\xED\xA0\x80", QStringLiteral(u"\u00ED\u00A0\u20AC")},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", QStringLiteral(u"\u00F4\u0090\u20AC\u20AC")},
        {"truncated sequence", "x\xE2\x82", QStringLiteral(u"x\u00E2\u201A")},
        {"undefined code page bytes", "\x81\x8D\x8F\x90\x9D", QStringLiteral(u"\u0081\u008D\u008F\u0090\u009D")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BytesToText(c.bytes), c.expected) << c.name;
}

// Every byte of the single-byte fallback against the system's own
// Windows-1252 converter; the five bytes it leaves undefined become the C1
// controls of the same value.
TEST(BytesToTextTest, SingleByteFallbackMatchesTheSystemCodePage)
{
    iconv_t cd = iconv_open("UTF-16LE", "CP1252");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "no CP1252 converter on this system";
    int undefined = 0;
    for (int b = 0; b < 256; ++b) {
        char in[1] = {static_cast<char>(b)};
        char16_t out[2] = {};
        char *inPtr = in;
        size_t inLeft = 1;
        char *outPtr = reinterpret_cast<char *>(out);
        size_t outLeft = sizeof(out);
        // Resets the converter's state so that each byte converts on its own.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // A byte iconv cannot convert counts as undefined, and Windows1252ToText must then return
        // a C1 control with the same value.
        const bool defined = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1);
        const char16_t expected = defined ? out[0] : static_cast<char16_t>(b);
        undefined += defined ? 0 : 1;
        const QString text = Windows1252ToText(QByteArray(in, 1));
        ASSERT_EQ(text.size(), 1);
        EXPECT_EQ(text[0].unicode(), expected) << "byte 0x" << std::hex << b;
    }
    iconv_close(cd);
    // The five are 0x81, 0x8D, 0x8F, 0x90 and 0x9D, the bytes of the first test's last case.
    EXPECT_EQ(undefined, 5);
}

} // namespace
