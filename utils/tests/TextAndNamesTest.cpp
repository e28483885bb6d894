#include "FileNames.h"
#include "TextEscape.h"

#include <QByteArray>
#include <QString>

#include <gtest/gtest.h>

namespace {

TEST(TextEscapeTest, ControlCharactersAndForeignBytesAreShownEscaped)
{
    struct Case
    {
        QString text;
        QString shown;
    };
    const Case cases[] = {
        {QStringLiteral("router.example"), QStringLiteral("router.example")},
        {QStringLiteral("münchen – ok"), QStringLiteral("münchen – ok")},
        {QStringLiteral("\x1b]0;owned\x07\x1b[2J"), QStringLiteral("\\x1b]0;owned\\x07\\x1b[2J")},
        {QStringLiteral("a\tb\nc\rd"), QStringLiteral("a\\x09b\\x0ac\\x0dd")},
        {QString(QChar(0x7f)) + QChar(0x9b) + QChar(0xa0), QStringLiteral("\\x7f\\x9b") + QChar(0xa0)},
        // A byte of a name that is not UTF-8, as DecodeFileName keeps it.
        {DecodeFileName(QByteArray("bad\xff.tv2")), QStringLiteral("bad\\xff.tv2")},
        // Half of a surrogate pair is text, not a byte.
        {QString::fromUtf8("\xf0\x9f\x98\x80"), QString::fromUtf8("\xf0\x9f\x98\x80")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(EscapeControls(c.text), c.shown) << c.text.toStdString();
}

TEST(FileNamesTest, EveryByteSequenceComesBackUnchanged)
{
    const QByteArray names[] = {
        QByteArray("plain.tv2"),
        QByteArray("zielrechner-m\xc3\xbcnchen.tv2"),
        QByteArray("bad\xff.tv2"),
        QByteArray("\x80\x81\xfe"),
        QByteArray("cut\xc3"),                 // a sequence cut short
        QByteArray("over\xc0\xaflong"),        // an overlong slash
        QByteArray("surrogate\xed\xa0\x80"),   // an encoded surrogate
        QByteArray("past\xf4\x90\x80\x80max"), // above U+10FFFF
        QByteArray("emoji\xf0\x9f\x98\x80"),
    };
    for (const QByteArray &name : names)
        EXPECT_EQ(EncodeFileName(DecodeFileName(name)), name) << name.toHex().constData();
    // Valid UTF-8 reads as the same text QString gives it.
    EXPECT_EQ(DecodeFileName(names[1]), QString::fromUtf8(names[1]));
    EXPECT_EQ(EncodeFileName(QStringLiteral("m\u00fcnchen")), QByteArray("m\xc3\xbcnchen"));
}

} // namespace
