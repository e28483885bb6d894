#include "MemoStatusLog.h"

#include "TextEscape.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

void TMemoStatusLog::Clear()
{
    FMemo->clear();
    FHasLines = false;
}

// Lines carry names read from files: their control characters are shown
// escaped. A message of several lines (an error's CR LF breaks) is added as
// its lines.
void TMemoStatusLog::Append(const QString &Text)
{
    for (const QString &Part : SplitLines(Text)) {
        const QString Line = EscapeControls(Part);
        if (!FHasLines) {
            FMemo->setPlainText(Line);
            FHasLines = true;
        } else {
            QTextCursor cursor(FMemo->document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertBlock();
            cursor.insertText(Line);
        }
    }
    ShowEnd();
}

void TMemoStatusLog::ReplaceLast(const QString &Text)
{
    if (!FHasLines) {
        Append(Text);
        return;
    }
    const QString Line = EscapeControls(Text);
    QTextCursor cursor(FMemo->document()->lastBlock());
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(Line);
    ShowEnd();
}

void TMemoStatusLog::ShowEnd()
{
    QScrollBar *bar = FMemo->verticalScrollBar();
    bar->setValue(bar->maximum());
}
