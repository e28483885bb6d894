/*
 * Reads a settings file into blocks and writes it back with its layout kept. The first block has
 * no header and holds any lines before the first section; each header starts a new block. Every
 * line keeps its original text, and key lines also record the key and where the value begins, so
 * comments, blank and malformed lines are written back as they came. FSectionIndex maps each Fold
 * of a section name to its block indices, and it must be rebuilt by Reindex whenever blocks are
 * added or removed. A section may span several blocks: reads take the first match in file order.
 * Writes edit a line's text in place, Content joins the lines with the file's own line break, and
 * UpdateFile replaces the file on disk.
 */
#include "IniFile.h"

#include "BytesToText.h"
#include "FileReplace.h"

#include <QFile>
#include <QSet>

#include <sys/stat.h>

namespace {

// Any code up to 32 counts: space, tab and every C0 control character.
bool IsBlankOrControl(QChar c)
{
    return c.unicode() <= 32;
}

// Removes leading and trailing blanks and control characters.
QString TrimValue(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlankOrControl(text[begin]))
        ++begin;
    while (end > begin && IsBlankOrControl(text[end - 1]))
        --end;
    // An all-blank input yields an empty string.
    return text.mid(begin, end - begin);
}

bool SameName(const QString &a, const QString &b)
{
    // Case-insensitive and equal in length, so Port matches PORT.
    return a.size() == b.size() && a.compare(b, Qt::CaseInsensitive) == 0;
}

void CheckName(const QString &name, const char *what, QChar forbidden)
{
    // Each rejected form would parse differently on reload: a key "a=b" would come back as key
    // "a", and a line break would split the line.
    if (TrimValue(name).isEmpty() || name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r'))
        || name.contains(QChar(0)) || name.contains(forbidden))
        throw EIniFileError(QStringLiteral("Invalid settings %1 name \"%2\"").arg(QLatin1String(what), name));
}

} // namespace

TIniFile::TIniFile()
{
    // The unnamed leading block always exists, so FBlocks.back() is valid even for an empty file.
    FBlocks.push_back(TBlock{});
}

TIniFile::TIniFile(const QString &fileName) : FFileName(fileName)
{
    FBlocks.push_back(TBlock{});
    QFile file(fileName);
    // A missing file is not an error: the object starts empty and keeps the name, so UpdateFile
    // can create the file.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw EIniFileError(QStringLiteral("Cannot open settings file \"%1\": %2").arg(fileName, file.errorString()));
    // Checked before reading so that an oversized file is never loaded.
    if (file.size() > MaxFileSize)
        throw EIniFileError(
            QStringLiteral("Settings file \"%1\" is too large (%2 bytes)").arg(fileName).arg(file.size()));
    // Read one byte more than allowed so that a file that grew meanwhile is noticed.
    QByteArray bytes = file.read(MaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        throw EIniFileError(QStringLiteral("Cannot read settings file \"%1\": %2").arg(fileName, file.errorString()));
    if (bytes.size() > MaxFileSize)
        throw EIniFileError(QStringLiteral("Settings file \"%1\" is too large").arg(fileName));
    SetContent(bytes);
}

// Blank lines, ';' or '#' comments, lines without '=' and lines with an empty key return with only
// Text set, and are written back unchanged.
TIniFile::TLine TIniFile::ParseLine(const QString &text)
{
    TLine line;
    line.Text = text;
    const QString trimmed = TrimValue(text);
    if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char(';')) || trimmed.startsWith(QLatin1Char('#')))
        return line;
    const qsizetype eq = text.indexOf(QLatin1Char('='));
    if (eq < 0)
        return line; // malformed: kept, never matched
    QString key = TrimValue(text.left(eq));
    if (key.isEmpty())
        return line;
    line.Key = key;
    // The split is at the first '=', so "a = b=c" gives key "a" and a value starting " b=c", which
    // Value trims to "b=c".
    line.ValueStart = static_cast<int>(eq + 1);
    return line;
}

void TIniFile::SetContent(const QByteArray &bytes)
{
    QByteArray data = bytes;
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    const QString text = BytesToText(data);

    FBlocks.clear();
    FBlocks.push_back(TBlock{});
    // Only the first line that ends in a newline decides: "a=1\r\nb=2\n" makes every line be
    // written back with CRLF.
    FCrLf = false;
    bool firstBreak = true;

    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype nl = text.indexOf(QLatin1Char('\n'), pos);
        qsizetype end = nl < 0 ? text.size() : nl;
        QString lineText = text.mid(pos, end - pos);
        if (lineText.endsWith(QLatin1Char('\r'))) {
            lineText.chop(1);
            if (firstBreak && nl >= 0)
                FCrLf = true;
        }
        if (nl >= 0)
            firstBreak = false;
        pos = nl < 0 ? text.size() : nl + 1;

        const QString trimmed = TrimValue(lineText);
        // The name lies between '[' and the last ']', or runs to the end without one: "[Mail] ;x"
        // gives "Mail", "[" gives an empty name. Content rebuilds the header from Name, so text
        // after the last ']' is not written back.
        if (trimmed.startsWith(QLatin1Char('['))) {
            qsizetype close = trimmed.lastIndexOf(QLatin1Char(']'));
            QString name = close > 0 ? trimmed.mid(1, close - 1) : trimmed.mid(1);
            TBlock block;
            block.Name = TrimValue(name);
            block.HasHeader = true;
            FBlocks.push_back(std::move(block));
            continue;
        }
        // Lines before any header go into the unnamed leading block.
        FBlocks.back().Lines.push_back(ParseLine(lineText));
    }
    Reindex();
    // Freshly loaded content counts as unmodified.
    FModified = false;
}

QByteArray TIniFile::Content() const
{
    // Every line, the last one included, gets a line break; output is UTF-8 without a byte order
    // mark.
    const QString eol = FCrLf ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QString out;
    for (const TBlock &block : FBlocks) {
        if (block.HasHeader)
            out += QLatin1Char('[') + block.Name + QLatin1Char(']') + eol;
        for (const TLine &line : block.Lines)
            out += line.Text + eol;
    }
    return out.toUtf8();
}

void TIniFile::Reindex()
{
    // Block positions shift after an insert or erase, so the whole index is rebuilt rather than
    // patched.
    FSectionIndex.clear();
    for (size_t i = 0; i < FBlocks.size(); ++i) {
        if (FBlocks[i].HasHeader)
            FSectionIndex[Fold(FBlocks[i].Name)].push_back(i);
    }
}

std::vector<size_t> TIniFile::BlocksOf(const QString &section) const
{
    auto it = FSectionIndex.constFind(Fold(TrimValue(section)));
    // A copy of the block indices in file order; an unknown section yields an empty list.
    return it == FSectionIndex.constEnd() ? std::vector<size_t>() : it.value();
}

std::optional<TIniFile::TKeyRef> TIniFile::Find(const QString &section, const QString &key) const
{
    const QString wanted = TrimValue(key);
    if (wanted.isEmpty())
        return std::nullopt;
    // The first match in file order wins; later duplicates of the key, in this block or later
    // blocks of the section, are never read.
    for (size_t b : BlocksOf(section)) {
        const auto &lines = FBlocks[b].Lines;
        for (size_t l = 0; l < lines.size(); ++l) {
            if (lines[l].ValueStart >= 0 && SameName(lines[l].Key, wanted))
                return TKeyRef{b, l};
        }
    }
    return std::nullopt;
}

std::optional<QString> TIniFile::Value(const QString &section, const QString &key) const
{
    const std::optional<TKeyRef> ref = Find(section, key);
    if (!ref)
        return std::nullopt;
    const TLine &line = FBlocks[ref->Block].Lines[ref->Line];
    // A present but empty value ("Key=") yields an empty string, not nullopt, so ReadString
    // returns "" rather than its default.
    return TrimValue(line.Text.mid(line.ValueStart));
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &def) const
{
    std::optional<QString> value = Value(section, key);
    return value ? *value : def;
}

// Accepts an optional sign, then "0x", "0X" or "$" for hexadecimal, then digits only; anything
// else, or no digits ("-", "0x"), gives nullopt. Decimal spans -2147483648..2147483647;
// "$FFFFFFFF" reads as 4294967295 and becomes -1 through the unsigned cast.
std::optional<int> TIniFile::ParseInteger(const QString &input)
{
    const QString text = TrimValue(input);
    qsizetype i = 0;
    const qsizetype n = text.size();
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i + 1 < n && text[i] == QLatin1Char('0')
        && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    } else if (i < n && text[i] == QLatin1Char('$')) {
        base = 16;
        i += 1;
    }
    if (i >= n)
        return std::nullopt;
    // Hexadecimal covers the 32 bits as an unsigned pattern ($FFFFFFFF is -1).
    const quint64 limit =
        base == 16 ? (negative ? 0x80000000ULL : 0xFFFFFFFFULL) : (negative ? 0x80000000ULL : 0x7FFFFFFFULL);
    quint64 magnitude = 0;
    for (; i < n; ++i) {
        const ushort u = text[i].unicode();
        int value;
        if (u >= '0' && u <= '9')
            value = u - '0';
        else if (base == 16 && u >= 'a' && u <= 'f')
            value = u - 'a' + 10;
        else if (base == 16 && u >= 'A' && u <= 'F')
            value = u - 'A' + 10;
        else
            return std::nullopt;
        magnitude = magnitude * static_cast<quint64>(base) + static_cast<quint64>(value);
        // Checking after each digit keeps the magnitude far below 64-bit overflow, since the limit
        // fits in 32 bits.
        if (magnitude > limit)
            return std::nullopt;
    }
    if (negative)
        return static_cast<int>(-static_cast<qint64>(magnitude));
    return static_cast<int>(static_cast<quint32>(magnitude));
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int def) const
{
    std::optional<QString> value = Value(section, key);
    if (!value)
        return def;
    std::optional<int> parsed = ParseInteger(*value);
    // Unparsable text such as "abc" or "3000000000" falls back to the default.
    return parsed ? *parsed : def;
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool def) const
{
    // Any nonzero integer is true: "2" gives true, while "yes" does not parse and gives the
    // default.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value)
{
    CheckName(section, "section", QLatin1Char(']'));
    CheckName(key, "key", QLatin1Char('='));
    // Line breaks and NUL in the value become spaces, so the value stays on one line.
    QString clean = value;
    clean.replace(QLatin1Char('\r'), QLatin1Char(' '));
    clean.replace(QLatin1Char('\n'), QLatin1Char(' '));
    clean.replace(QChar(0), QLatin1Char(' '));

    // Only the first occurrence of the key is rewritten: "Port = 25" written with 587 becomes
    // "Port = 587". FModified is set only when the text actually changes.
    if (const std::optional<TKeyRef> ref = Find(section, key)) {
        TLine &line = FBlocks[ref->Block].Lines[ref->Line];
        // Keep the key's spelling and the blanks around "=" as they were.
        qsizetype start = line.ValueStart;
        while (start < line.Text.size()
               && (line.Text[start] == QLatin1Char(' ') || line.Text[start] == QLatin1Char('\t')))
            ++start;
        QString text = line.Text.left(start) + clean;
        if (text != line.Text) {
            line.Text = text;
            FModified = true;
        }
        return;
    }

    TLine line = ParseLine(TrimValue(key) + QLatin1Char('=') + clean);
    std::vector<size_t> blocks = BlocksOf(section);
    // For a new section, a blank line is added first unless the last line is already blank or the
    // file is empty. Reindex is needed because a block was appended.
    if (blocks.empty()) {
        // Keep a blank line between the last content and the new section.
        TBlock &last = FBlocks.back();
        const bool lastIsBlank = last.Lines.empty() ? !last.HasHeader : TrimValue(last.Lines.back().Text).isEmpty();
        if (!lastIsBlank)
            last.Lines.push_back(TLine{});
        TBlock block;
        block.Name = TrimValue(section);
        block.HasHeader = true;
        block.Lines.push_back(std::move(line));
        FBlocks.push_back(std::move(block));
        Reindex();
    } else {
        // After the last key of the section's first block, or right after its
        // header: comments that precede the next section stay with it.
        auto &lines = FBlocks[blocks.front()].Lines;
        // With no key in the block, at stays 0, right after the header. The block list is
        // unchanged, so no Reindex.
        size_t at = 0;
        for (size_t l = 0; l < lines.size(); ++l) {
            if (lines[l].ValueStart >= 0)
                at = l + 1;
        }
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    }
    FModified = true;
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value)
{
    // Decimal text, which ReadInteger parses back.
    WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value)
{
    // "1" or "0", which ReadBool reads back.
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TIniFile::SectionExists(const QString &section) const
{
    return !BlocksOf(section).empty();
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const
{
    return Find(section, key).has_value();
}

void TIniFile::DeleteKey(const QString &section, const QString &key)
{
    const QString wanted = TrimValue(key);
    for (size_t b : BlocksOf(section)) {
        auto &lines = FBlocks[b].Lines;
        const auto before = lines.size();
        // Removes every matching line in every block of the section, including duplicates that
        // Find never reaches.
        std::erase_if(lines, [&](const TLine &l) { return l.ValueStart >= 0 && SameName(l.Key, wanted); });
        if (lines.size() != before)
            FModified = true;
    }
}

void TIniFile::EraseSection(const QString &section)
{
    std::vector<size_t> blocks = BlocksOf(section);
    if (blocks.empty())
        return;
    // Erasing from the highest index down keeps the remaining indices valid; comments inside those
    // blocks go with them.
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        FBlocks.erase(FBlocks.begin() + static_cast<std::ptrdiff_t>(*it));
    Reindex();
    FModified = true;
}

QStringList TIniFile::Sections() const
{
    QStringList result;
    QSet<QString> seen;
    for (const TBlock &block : FBlocks) {
        // Each section appears once, under the spelling of its first header, in file order.
        if (block.HasHeader && !seen.contains(Fold(block.Name))) {
            seen.insert(Fold(block.Name));
            result.append(block.Name);
        }
    }
    return result;
}

QStringList TIniFile::Keys(const QString &section) const
{
    QStringList result;
    QSet<QString> seen;
    for (size_t b : BlocksOf(section)) {
        for (const TLine &line : FBlocks[b].Lines) {
            // Each key appears once across all blocks of the section, under its first spelling.
            if (line.ValueStart >= 0 && !seen.contains(Fold(line.Key))) {
                seen.insert(Fold(line.Key));
                result.append(line.Key);
            }
        }
    }
    return result;
}

void TIniFile::UpdateFile()
{
    // Objects built with the default constructor have no name to write to.
    if (FFileName.isEmpty())
        throw EIniFileError(QStringLiteral("Settings file has no name"));
    // A new settings file is private; a replaced one keeps its mode. A link
    // is kept and the file it points to replaced.
    TFileReplaceOptions options;
    options.NewFileMode = S_IRUSR | S_IWUSR;
    try {
        ReplaceFileContent(FFileName, Content(), options);
    } catch (const EFileReplaceError &e) {
        // Callers only need to handle EIniFileError.
        throw EIniFileError(e.Message());
    }
    // Cleared only after the replacement succeeded; a failure leaves the object marked modified.
    FModified = false;
}
