#pragma once

#include "StatusLog.h"

class QPlainTextEdit;

// The status log shown in a read-only multi-line text box, one line per text
// block. The view follows the last line.
class TMemoStatusLog : public TStatusLog
{
public:
    explicit TMemoStatusLog(QPlainTextEdit *memo) : FMemo(memo) {}

    void Clear() override;
    void Append(const QString &Line) override;
    void ReplaceLast(const QString &Line) override;

private:
    void ShowEnd();

    QPlainTextEdit *FMemo;
    // An empty document and a document of one empty line look alike.
    bool FHasLines = false;
};
