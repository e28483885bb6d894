/*
 * Converts between string lists and comma text. ToCommaText quotes an entry only when it needs
 * quotes. FromCommaText scans the text once with the position p, reading a quoted or an unquoted
 * entry and then an optional comma. EntryName and EntryValue split one entry at its first "=".
 */
#include "CommaText.h"

namespace {

bool IsSeparatorChar(QChar c)
{
    // NUL (code 0) is not a separator; every other control character and space is one.
    return c.unicode() >= 1 && c.unicode() <= 32;
}

bool NeedsQuotes(const QString &entry)
{
    for (QChar c : entry) {
        if (c == QLatin1Char('"') || c == QLatin1Char(',') || IsSeparatorChar(c))
            return true;
    }
    return false;
}

} // namespace

QString ToCommaText(const QStringList &entries)
{
    // Without this special case the list {""} would be written as empty text, which FromCommaText
    // reads as no entries at all.
    if (entries.size() == 1 && entries.front().isEmpty())
        return QStringLiteral("\"\"");
    QString out;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        const QString &entry = entries[i];
        if (NeedsQuotes(entry)) {
            QString quoted = entry;
            // Inner quotes are doubled: a"b is written as "a""b".
            quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            out += QLatin1Char('"') + quoted + QLatin1Char('"');
        } else {
            out += entry;
        }
    }
    return out;
}

QStringList FromCommaText(const QString &input)
{
    // Everything from a NUL character on is ignored.
    const qsizetype nul = input.indexOf(QChar(0));
    const QString text = nul < 0 ? input : input.left(nul);
    const qsizetype n = text.size();
    QStringList result;
    qsizetype p = 0;
    auto skipSeparators = [&] {
        while (p < n && IsSeparatorChar(text[p]))
            ++p;
    };

    skipSeparators();
    while (p < n) {
        QString entry;
        if (text[p] == QLatin1Char('"')) {
            ++p;
            while (p < n) {
                if (text[p] == QLatin1Char('"')) {
                    // A pair of quotes inside a quoted entry stands for one quote and does not end
                    // the entry.
                    if (p + 1 < n && text[p + 1] == QLatin1Char('"')) {
                        entry += QLatin1Char('"');
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                // When no closing quote follows, the loop runs to the end and the entry takes the
                // rest of the text.
                entry += text[p++];
            }
        } else {
            const qsizetype start = p;
            // A quote inside an unquoted entry is kept literally, so a"b reads as a"b.
            while (p < n && text[p].unicode() > 32 && text[p] != QLatin1Char(','))
                ++p;
            entry = text.mid(start, p - start);
        }
        result.append(entry);
        skipSeparators();
        if (p < n && text[p] == QLatin1Char(',')) {
            // Examples: "a," gives {"a", ""}, and "a,,b" gives {"a", "", "b"}, because the second
            // comma starts an empty unquoted entry. "a, " gives only {"a"}, because the comma is
            // not the last character.
            if (p + 1 == n)
                result.append(QString());
            ++p;
            skipSeparators();
        }
    }
    return result;
}

QString EntryName(const QString &entry)
{
    const qsizetype eq = entry.indexOf(QLatin1Char('='));
    // Only the first "=" splits the entry: "a=b=c" has the name "a" and the value "b=c".
    return eq < 0 ? QString() : entry.left(eq);
}

QString EntryValue(const QString &entry)
{
    const qsizetype eq = entry.indexOf(QLatin1Char('='));
    return eq < 0 ? QString() : entry.mid(eq + 1);
}
