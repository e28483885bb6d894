/*
 * Escapes control characters, and bytes kept as U+DC80..U+DCFF that are not the second half of a
 * surrogate pair, as "\xNN"; splits text into lines at any of CRLF, CR or LF.
 */
#include "TextEscape.h"

namespace {

bool IsControl(char16_t c) noexcept
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// A byte of a file name that is not UTF-8, as DecodeFileName keeps it.
bool IsEscapedByte(char16_t c) noexcept
{
    return c >= 0xDC80 && c <= 0xDCFF;
}

bool NeedsEscape(const QString &text, qsizetype i) noexcept
{
    const char16_t c = text[i].unicode();
    // After a high surrogate, the code unit is half of a real character and stays.
    return IsControl(c) || (IsEscapedByte(c) && !(i > 0 && text[i - 1].isHighSurrogate()));
}

} // namespace

QString EscapeControls(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && !NeedsEscape(text, i))
        ++i;
    // Nothing to escape: the text comes back as it is.
    if (i == text.size())
        return text;
    QString out = text.left(i);
    out.reserve(text.size() + 16);
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The byte is c - 0xDC00: U+DCE9 prints as "\xe9".
        if (NeedsEscape(text, i))
            out += QStringLiteral("\\x%1").arg(static_cast<unsigned>(IsControl(c) ? c : c - 0xDC00), 2, 16,
                                               QLatin1Char('0'));
        else
            out += text[i];
    }
    return out;
}

QStringList SplitLines(const QString &text)
{
    QString normalised = text;
    // CRLF goes first, so that it makes one break, not two.
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Empty parts are kept: "a\n" gives "a" and "".
    return normalised.split(QLatin1Char('\n'));
}
