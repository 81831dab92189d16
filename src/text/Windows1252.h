#pragma once

#include <QByteArray>
#include <QString>

// Profile bytes are Windows-1252 text, one byte per character. Qt 6 has no codec for that code page,
// so these two functions carry it.

// Each byte becomes one character. The five bytes that the code page leaves undefined (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) become the characters with the same numbers, so no byte is ever lost.
QString fromWindows1252(const char *data, qsizetype size);
inline QString fromWindows1252(const QByteArray &bytes)
{
    return fromWindows1252(bytes.constData(), bytes.size());
}

// Each UTF-16 unit becomes one byte, the exact inverse of fromWindows1252. A unit without a code
// in the page (including each half of a surrogate pair) becomes '?'.
QByteArray toWindows1252(const QString &text);
