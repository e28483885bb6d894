#pragma once

#include <QByteArray>
#include <QString>

// File names kept as the bytes the system gave. Linux names are bytes, not
// necessarily UTF-8; QFile::decodeName turns every invalid byte into U+FFFD,
// so a name that is not UTF-8 could neither be opened nor written again.
//
// DecodeFileName reads valid UTF-8 as such and each byte of an invalid
// sequence as the lone surrogate U+DC80 + (byte - 0x80); EncodeFileName
// turns those back into their bytes, so that the two give back every name
// unchanged. EscapeControls (TextEscape.h) shows such a byte as "\xNN".
QString DecodeFileName(const QByteArray &name);
QByteArray EncodeFileName(const QString &name);
