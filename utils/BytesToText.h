#pragma once

#include <QByteArrayView>
#include <QString>

// Decodes stored text: UTF-8 when the bytes are valid UTF-8 (a leading byte
// order mark is kept as U+FEFF), otherwise the single-byte ANSI code page,
// Windows-1252, one character per byte.
QString BytesToText(QByteArrayView bytes);

// Windows-1252, one character per byte. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the
// same value.
QString Windows1252ToText(QByteArrayView bytes);
