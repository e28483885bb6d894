#include "MemoStatusLog.h"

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

void TMemoStatusLog::Append(const QString &Line)
{
    if (!FHasLines) {
        FMemo->setPlainText(Line);
        FHasLines = true;
    } else {
        QTextCursor cursor(FMemo->document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock();
        cursor.insertText(Line);
    }
    ShowEnd();
}

void TMemoStatusLog::ReplaceLast(const QString &Line)
{
    if (!FHasLines) {
        Append(Line);
        return;
    }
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
