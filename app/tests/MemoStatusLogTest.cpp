// The desktop's status log shows names from files with their control
// characters escaped, and a message of several lines as its lines.

#include "MemoStatusLog.h"

#include <QPlainTextEdit>

#include <gtest/gtest.h>

TEST(MemoStatusLog, ShowsControlsEscapedAndBreaksAMessageIntoItsLines)
{
    QPlainTextEdit memo;
    TMemoStatusLog log(&memo);
    log.Append(QStringLiteral("1 of 2: evil\x1b]0;owned\x07.tv2"));
    log.Append(QStringLiteral("Error Loading file: \"a.tv2\".\r\n\r\nError loading host 1\rCorrupt\nend"));
    log.ReplaceLast(QStringLiteral("last\x1b[2J"));
    EXPECT_EQ(memo.toPlainText().split(QLatin1Char('\n')),
              (QStringList{QStringLiteral("1 of 2: evil\\x1b]0;owned\\x07.tv2"),
                           QStringLiteral("Error Loading file: \"a.tv2\"."), QString(),
                           QStringLiteral("Error loading host 1"), QStringLiteral("Corrupt"),
                           QStringLiteral("last\\x1b[2J")}));
}
