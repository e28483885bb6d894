#pragma once

#include <QString>
#include <QStringList>

// A text read from a file or a command line, made safe for a terminal or a
// log: every control character (C0, DEL, C1) becomes "\xNN", so that a host
// name holding ESC sequences cannot retitle, clear or move the user's
// terminal. A byte of a file name that is not UTF-8 (kept by
// DecodeFileName) is shown the same way. Other characters pass unchanged.
QString EscapeControls(const QString &text);

// The lines of a message: CR LF, a bare CR and LF each end a line, so that a
// message built with CR LF breaks (as the load errors are) shows as lines
// instead of as escaped control characters.
QStringList SplitLines(const QString &text);
