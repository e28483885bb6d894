#include "FileNames.h"

namespace {

constexpr char16_t EscapedByteBase = 0xDC00; // U+DC80..U+DCFF hold bytes 0x80..0xFF

// Length of the valid UTF-8 sequence at `at` and its code point; 0 when the
// bytes there are not one (overlong, a surrogate, past U+10FFFF, cut short).
int Utf8Sequence(const unsigned char *bytes, qsizetype size, qsizetype at, char32_t &code) noexcept
{
    const unsigned char lead = bytes[at];
    int length;
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (size - at < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = bytes[at + i];
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

QString DecodeFileName(const QByteArray &name)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(name.constData());
    const qsizetype size = name.size();
    QString text;
    text.reserve(size);
    for (qsizetype i = 0; i < size;) {
        if (bytes[i] < 0x80) {
            text += QChar(static_cast<char16_t>(bytes[i]));
            ++i;
            continue;
        }
        char32_t code = 0;
        const int length = Utf8Sequence(bytes, size, i, code);
        if (length == 0) {
            text += QChar(static_cast<char16_t>(EscapedByteBase + bytes[i]));
            ++i;
            continue;
        }
        const char32_t one[] = {code};
        text += QString::fromUcs4(one, 1);
        i += length;
    }
    return text;
}

QByteArray EncodeFileName(const QString &name)
{
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype plain = 0; // start of the run not yet encoded
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c < 0xDC80 || c > 0xDCFF)
            continue;
        // A lone surrogate of the escaped range (one after a high surrogate
        // is half of a pair and stays text).
        if (i > 0 && QChar::isHighSurrogate(name[i - 1].unicode()))
            continue;
        bytes += QStringView(name).mid(plain, i - plain).toUtf8();
        bytes += static_cast<char>(c - EscapedByteBase);
        plain = i + 1;
    }
    bytes += QStringView(name).mid(plain).toUtf8();
    return bytes;
}
