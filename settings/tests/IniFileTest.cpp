/*
 * Checks TIniFile, an in-memory INI document that is parsed from text given to SetContent or from
 * a named file, and is written back with UpdateFile. Most tests build a document with FromText,
 * read or write keys, and then compare Content() byte for byte. That pins down the exact layout:
 * the source's spelling, spacing, comments, unknown lines and line endings are kept. The file
 * tests run inside a QTemporaryDir and use stat and directory listings to check mode bits,
 * symbolic links and that no stray files are left. ReadAll and WriteAll go straight through QFile,
 * so those checks do not depend on TIniFile itself.
 */
#include "IniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The document gets no file name, so nothing touches the disk.
TIniFile FromText(const QByteArray &text)
{
    TIniFile ini;
    ini.SetContent(text);
    return ini;
}

QByteArray ReadAll(const QString &fileName)
{
    QFile file(fileName);
    // EXPECT rather than ASSERT because gtest's ASSERT macros can only return from void functions;
    // a failed open is recorded and readAll then yields an empty array.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

void WriteAll(const QString &fileName, const QByteArray &data)
{
    QFile file(fileName);
    // A failing ASSERT here returns only from this helper, not from the calling test, which goes
    // on with whatever was written.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(data), data.size());
}

} // namespace

TEST(IniFile, ReadIntegerForms)
{
    struct Case
    {
        const char *text;
        int expected; // -99 means: the default
    };
    // Accepted forms are surrounding spaces, a sign, leading zeros, and 0x or $ hex. Hex reads 32
    // bits and wraps, so $FFFFFFFF (4294967295) gives -1. Decimal 2147483648 lies beyond int and
    // falls back to the default. Trailing text, an exponent, an inner space or a bare prefix also
    // give the default.
    const Case cases[] = {
        {"12", 12},
        {"  -7  ", -7},
        {"+5", 5},
        {"007", 7},
        {"0x1F", 31},
        {"0XfF", 255},
        {"$ff", 255},
        {"$7FFFFFFF", 2147483647},
        {"$FFFFFFFF", -1},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", -99},
        {"99999999999999999999", -99},
        {"$100000000", -99},
        {"12abc", -99},
        {"1e3", -99},
        {"1 2", -99},
        {"", -99},
        {"-", -99},
        {"0x", -99},
        {"$", -99},
        {"$G1", -99},
        {"\xd9\xa3", -99}, // an Arabic-Indic digit is not a decimal digit here
    };
    // Each case becomes key K in section S.
    for (const Case &c : cases) {
        TIniFile ini = FromText(QByteArray("[S]\nK=") + c.text + "\n");
        EXPECT_EQ(ini.ReadInteger("S", "K", -99), c.expected) << c.text;
    }
    // A missing key and a missing section both return the caller's default.
    TIniFile ini = FromText("[S]\n");
    EXPECT_EQ(ini.ReadInteger("S", "Missing", 42), 42);
    EXPECT_EQ(ini.ReadInteger("Nowhere", "K", 43), 43);
}

TEST(IniFile, ReadBoolIsAnInteger)
{
    TIniFile ini = FromText("[S]\nZero=0\nOne=1\nSeven=7\nMinus=-1\nText=yes\n");
    EXPECT_FALSE(ini.ReadBool("S", "Zero", true));
    EXPECT_TRUE(ini.ReadBool("S", "One", false));
    EXPECT_TRUE(ini.ReadBool("S", "Seven", false));
    EXPECT_TRUE(ini.ReadBool("S", "Minus", false));
    // Text that is not an integer yields the default, so the same line reads true or false
    // depending on the default given.
    EXPECT_TRUE(ini.ReadBool("S", "Text", true));
    EXPECT_FALSE(ini.ReadBool("S", "Text", false));
    EXPECT_TRUE(ini.ReadBool("S", "Missing", true));

    // Booleans are stored as 1 and 0, the same form ReadBool parses.
    ini.WriteBool("S", "W1", true);
    ini.WriteBool("S", "W0", false);
    EXPECT_EQ(ini.ReadString("S", "W1", "?"), "1");
    EXPECT_EQ(ini.ReadString("S", "W0", "?"), "0");
}

TEST(IniFile, SectionsAndKeysIgnoreLetterCase)
{
    TIniFile ini;
    ini.WriteInteger("Display", "BadSpeed", 321);
    EXPECT_EQ(ini.ReadInteger("DISPLAY", "BADSPEED", 0), 321);

    // One section under two spellings stays one section.
    ini.WriteString("EMail", "SMTPServer", "mail.example");
    ini.WriteString("Email", "UseSTARTTLSIfAvailable", "1");
    // The first spelling seen names the section, and no second header is written for the other
    // spelling.
    EXPECT_EQ(ini.Sections(), QStringList({"Display", "EMail"}));
    EXPECT_EQ(ini.Keys("email"), QStringList({"SMTPServer", "UseSTARTTLSIfAvailable"}));
    EXPECT_EQ(ini.Content().count("[E"), 1);

    // A file that already splits one section into two blocks is read as one;
    // the first occurrence of a key wins, and a write updates it.
    TIniFile split = FromText("[EMail]\nA=1\n[Other]\nX=0\n[Email]\nB=2\nA=9\n");
    EXPECT_EQ(split.ReadString("EMAIL", "a", ""), "1");
    EXPECT_EQ(split.ReadString("email", "B", ""), "2");
    // The write goes to the one existing B key in the second block and keeps the file's spelling,
    // so lowercase "b" updates "B=2" to "B=3".
    split.WriteString("Email", "b", "3");
    EXPECT_EQ(split.Content().toStdString(), std::string("[EMail]\nA=1\n[Other]\nX=0\n[Email]\nB=3\nA=9\n"));
}

TEST(IniFile, LoadAndSaveKeepUnknownLinesCommentsAndOrder)
{
    // The text mixes comments, blank lines, a line without '=', and a line with an empty key, none
    // of which may be lost.
    const QByteArray original = "; settings of the tracing program\n"
                                "\n"
                                "[Internet]\n"
                                "ProxyServer = proxy.local\n"
                                "# a comment between keys\n"
                                "SomeFutureKey=keep me\n"
                                "this line has no equals sign\n"
                                "=no key\n"
                                "\n"
                                "; comment that belongs to the next section\n"
                                "[Unknown Section]\n"
                                "Foo=Bar\n";
    TIniFile ini = FromText(original);
    // Loading alone leaves the content byte-identical and the document unmodified.
    EXPECT_EQ(ini.Content(), original);
    EXPECT_FALSE(ini.Modified());

    ini.WriteString("internet", "proxyserver", "other.local"); // keeps the file's spelling and spacing
    ini.WriteInteger("Internet", "ProxyPort", 8080);           // after the section's last key
    ini.WriteString("Workspace", "AutoSave", "1");             // new section at the end
    EXPECT_TRUE(ini.Modified());
    // The new key goes after the section's last valid key, ahead of the malformed lines, and the
    // new section is preceded by a blank line.
    EXPECT_EQ(ini.Content().toStdString(), std::string("; settings of the tracing program\n"
                                                       "\n"
                                                       "[Internet]\n"
                                                       "ProxyServer = other.local\n"
                                                       "# a comment between keys\n"
                                                       "SomeFutureKey=keep me\n"
                                                       "ProxyPort=8080\n"
                                                       "this line has no equals sign\n"
                                                       "=no key\n"
                                                       "\n"
                                                       "; comment that belongs to the next section\n"
                                                       "[Unknown Section]\n"
                                                       "Foo=Bar\n"
                                                       "\n"
                                                       "[Workspace]\n"
                                                       "AutoSave=1\n"));
    // Malformed lines are kept but never found as keys.
    EXPECT_FALSE(ini.ValueExists("Internet", "this line has no equals sign"));
    // Keys lists only well-formed keys, in file order, with the added one last.
    EXPECT_EQ(ini.Keys("Internet"), QStringList({"ProxyServer", "SomeFutureKey", "ProxyPort"}));
}

TEST(IniFile, CrLfFilesStayCrLf)
{
    TIniFile ini = FromText("[S]\r\nA=1\r\n");
    EXPECT_EQ(ini.ReadString("S", "A", ""), "1");
    ini.WriteString("S", "B", "2");
    // The added line takes the file's CRLF ending.
    EXPECT_EQ(ini.Content().toStdString(), std::string("[S]\r\nA=1\r\nB=2\r\n"));
}

TEST(IniFile, BadInputLoadsWithoutFailing)
{
    // Windows-1252 bytes (not UTF-8), a NUL byte, a byte order mark, a very
    // long line and a header without its bracket.
    QByteArray text = "\xEF\xBB\xBF[S]\nName=caf\xE9\nNul=a";
    text.append('\0');
    text.append("b\nLong=");
    text.append(QByteArray(200000, 'x'));
    text.append("\n[Broken\nK=v\n");
    TIniFile ini = FromText(text);
    // The lone byte that is not valid UTF-8 is decoded by its Windows-1252 meaning rather than
    // dropped.
    EXPECT_EQ(ini.ReadString("S", "Name", ""), QString::fromUtf8("caf\xC3\xA9"));
    EXPECT_EQ(ini.ReadString("S", "Long", "").size(), 200000);
    // A header without its closing bracket still opens a section named Broken.
    EXPECT_EQ(ini.ReadString("Broken", "K", ""), "v");
    // The NUL stays inside the value: a, NUL, b makes three characters.
    EXPECT_EQ(ini.ReadString("S", "Nul", "").size(), 3);
}

TEST(IniFile, WrittenValuesStayOnOneLine)
{
    TIniFile ini;
    // Each line-break character becomes a space, \n one space and \r\n two, so a value can never
    // start a new line or section.
    ini.WriteString("S", "Name", "evil\n[Internet]\r\nProxyServer=attacker");
    EXPECT_FALSE(ini.SectionExists("Internet"));
    EXPECT_EQ(ini.ReadString("S", "Name", ""), "evil [Internet]  ProxyServer=attacker");

    // Names that could not be written back as one key or header line are refused with
    // EIniFileError.
    EXPECT_THROW(ini.WriteString("S", "A=B", "x"), EIniFileError);
    EXPECT_THROW(ini.WriteString("S", "", "x"), EIniFileError);
    EXPECT_THROW(ini.WriteString("S]", "K", "x"), EIniFileError);
    EXPECT_THROW(ini.WriteString("S", "K\nX", "x"), EIniFileError);
}

TEST(IniFile, DeleteKeyAndEraseSection)
{
    TIniFile ini = FromText("[A]\nK=1\n[B]\nK=2\n[a]\nk=3\n");
    ini.DeleteKey("A", "K");
    // The k=3 line in the [a] block is gone too, so DeleteKey removes the key from every block of
    // the section.
    EXPECT_FALSE(ini.ValueExists("a", "k"));
    EXPECT_EQ(ini.ReadString("B", "K", ""), "2");
    ini.EraseSection("b");
    EXPECT_FALSE(ini.SectionExists("B"));
    // The [a] block still holds, reported once under its first spelling A.
    EXPECT_EQ(ini.Sections(), QStringList({"A"}));
}

TEST(IniFile, SaveReplacesTheFileAtomicallyKeepingItsModeAndANewOneIsPrivate)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fresh = dir.filePath("fresh.ini");
    TIniFile created(fresh);
    created.WriteInteger("S", "A", 1);
    created.UpdateFile();
    struct stat st
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    // A file that did not exist before is created readable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(QFile::remove(fresh));

    const QString name = dir.filePath("settings.ini");
    WriteAll(name, "[S]\nOld=1\n; keep\n");
    ::chmod(QFile::encodeName(name).constData(), 0640);

    TIniFile ini(name);
    EXPECT_EQ(ini.ReadInteger("S", "Old", 0), 1);
    ini.WriteInteger("S", "New", 2);
    ini.UpdateFile();
    // A successful save clears the modified flag.
    EXPECT_FALSE(ini.Modified());

    // New lands after the last key, Old, and before the trailing comment.
    EXPECT_EQ(ReadAll(name).toStdString(), std::string("[S]\nOld=1\nNew=2\n; keep\n"));
    ASSERT_EQ(::stat(QFile::encodeName(name).constData(), &st), 0);
    // Replacing the file keeps the 0640 mode set before.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"settings.ini"}));

    // Loading again gives the same content.
    TIniFile again(name);
    EXPECT_EQ(again.Content(), ini.Content());
}

TEST(IniFile, SaveThroughASymbolicLinkReplacesTheTarget)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath("real.ini");
    const QString link = dir.filePath("link.ini");
    WriteAll(target, "[S]\nA=1\n");
    ASSERT_TRUE(QFile::link(target, link));
    TIniFile ini(link);
    ini.WriteInteger("S", "A", 5);
    ini.UpdateFile();
    // The link itself is left in place and only its target is rewritten.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadAll(target).toStdString(), std::string("[S]\nA=5\n"));
}

TEST(IniFile, FailedSaveRaisesAndLeavesNoFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TIniFile ini(dir.filePath("missing-folder/settings.ini"));
    ini.WriteInteger("S", "A", 1);
    EXPECT_THROW(ini.UpdateFile(), EIniFileError);
    // A failed save leaves the changes pending, so a later UpdateFile can retry them.
    EXPECT_TRUE(ini.Modified());
    // Nothing is created, neither the missing folder nor any temporary file.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());

    TIniFile unnamed;
    // A document with no file name cannot be saved.
    EXPECT_THROW(unnamed.UpdateFile(), EIniFileError);
}

TEST(IniFile, MissingFileIsEmptyAndOversizedFileIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TIniFile missing(dir.filePath("none.ini"));
    // A file that does not exist loads as an empty document instead of throwing.
    EXPECT_TRUE(missing.Sections().isEmpty());

    const QString big = dir.filePath("big.ini");
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(TIniFile::MaxFileSize + 1)); // sparse
    }
    // The constructor loads the file, so a size over MaxFileSize throws there.
    EXPECT_THROW(TIniFile{big}, EIniFileError);

    // A folder is not a readable settings file.
    EXPECT_THROW(TIniFile{dir.path()}, EIniFileError);
}
