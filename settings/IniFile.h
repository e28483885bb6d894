#pragma once

#include "Exceptions.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <optional>
#include <vector>

// Raised when a settings file cannot be read or written, or when a caller
// passes a section or key name that cannot be stored.
TV_DECLARE_EXCEPTION(EIniFileError, Exception);

// An INI-style settings file held in memory.
//
// Sections and keys are found without regard to letter case, and one section
// spelt two ways ("EMail", "Email") is one section: a key is looked up in every
// block of that section, the first occurrence wins, and a write updates that
// occurrence or adds the key to the section's first block. Values are kept as
// raw text (a comma list stays one text). Lines the model does not know -
// comments, blank lines, unknown keys, malformed lines - are kept in place, so
// a load followed by a save changes only the keys that were written.
//
// Reading never fails on content: the file is taken as UTF-8 when it is valid
// UTF-8 and as Windows-1252 otherwise, and a value that does not parse gives
// the caller's default. Saving goes through TFileReplacer: a temporary file
// in the same folder, flushed to disk and renamed over the old file, so the
// file on disk is always either the old or the new one. A new file is
// readable by its owner only; a replaced one keeps its mode, a symbolic link
// is kept and the file it points to replaced.
class TIniFile
{
public:
    // Largest settings file that is loaded (bigger files raise EIniFileError).
    static constexpr qint64 MaxFileSize = 16 * 1024 * 1024;

    // An empty settings file without a name.
    TIniFile();
    // Loads `fileName`; a file that does not exist gives an empty settings
    // file with that name. Raises EIniFileError when the file exists but
    // cannot be read or is larger than MaxFileSize.
    explicit TIniFile(const QString &fileName);

    const QString &FileName() const noexcept { return FFileName; }
    void SetFileName(const QString &fileName) { FFileName = fileName; }

    // Replaces the content with the parse of `bytes` (the text of a file).
    void SetContent(const QByteArray &bytes);
    // The file text as it would be saved (UTF-8).
    QByteArray Content() const;

    // Writes the content to FileName() (atomic replace; a new file gets mode
    // 0600, a replaced one keeps its mode). Raises
    // EIniFileError on failure; the old file is then left untouched.
    void UpdateFile();
    // True when a write or delete changed the content since load or save.
    bool Modified() const noexcept { return FModified; }

    // The value text of the key, surrounding blanks removed; `def` when the
    // section or key is absent.
    QString ReadString(const QString &section, const QString &key, const QString &def) const;
    // Decimal, or hexadecimal after "0x" or "$", optionally signed, within
    // 32 bits; `def` when absent or not such an integer.
    int ReadInteger(const QString &section, const QString &key, int def) const;
    // ReadInteger with 1 or 0 as default; any non-zero value is true.
    bool ReadBool(const QString &section, const QString &key, bool def) const;

    // The raw value text, or nothing when the key is absent.
    std::optional<QString> Value(const QString &section, const QString &key) const;

    // Writes key=value in the section, replacing the key's value where it
    // exists. Line breaks and NUL characters in `value` become blanks (a value
    // is one line). Raises EIniFileError for a section or key name that is
    // empty or contains a line break, "]" (section) or "=" (key).
    void WriteString(const QString &section, const QString &key, const QString &value);
    void WriteInteger(const QString &section, const QString &key, int value);
    void WriteBool(const QString &section, const QString &key, bool value);

    bool SectionExists(const QString &section) const;
    bool ValueExists(const QString &section, const QString &key) const;
    // Removes every occurrence of the key in the section.
    void DeleteKey(const QString &section, const QString &key);
    // Removes every block of the section with its lines.
    void EraseSection(const QString &section);
    // Section names in file order, each once (first spelling).
    QStringList Sections() const;
    // Key names of the section in file order, each once (first spelling).
    QStringList Keys(const QString &section) const;

    // Parses an integer by ReadInteger's rules.
    static std::optional<int> ParseInteger(const QString &text);

private:
    struct TLine
    {
        QString Text;        // the line as read or as last written
        QString Key;         // key name for key lines, empty otherwise
        int ValueStart = -1; // index of the value text in Text, -1 when not a key line
    };
    struct TBlock
    {
        QString Name; // section name as spelt in its header (empty: before the first header)
        bool HasHeader = false;
        std::vector<TLine> Lines; // lines after the header
    };

    struct TKeyRef
    {
        size_t Block = 0;
        size_t Line = 0;
    };

    static TLine ParseLine(const QString &text);
    static QString Fold(const QString &name) { return name.toCaseFolded(); }
    std::vector<size_t> BlocksOf(const QString &section) const;
    std::optional<TKeyRef> Find(const QString &section, const QString &key) const;
    void Reindex();

    QString FFileName;
    std::vector<TBlock> FBlocks;
    QHash<QString, std::vector<size_t>> FSectionIndex; // folded name -> blocks in file order
    bool FCrLf = false;
    bool FModified = false;
};
