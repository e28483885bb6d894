#pragma once

#include <QString>

// A text read from a file or a command line, made safe for a terminal or a
// log: every control character (C0, DEL, C1) becomes "\xNN", so that a host
// name holding ESC sequences cannot retitle, clear or move the user's
// terminal. A byte of a file name that is not UTF-8 (kept by
// DecodeFileName) is shown the same way. Other characters pass unchanged.
QString EscapeControls(const QString &text);
