#pragma once

#include <QString>

// How a contact's picture path (the pic column) becomes a file. No widgets: the export reads the
// same file the detail window shows.

// The empty text and a single blank both mean that the contact has no picture.
bool isNoPicture(const QString &text);

// "~" followed by a name stands for the program directory, "/" and that name; any other text is a
// path as it stands (absolute, or relative to the current directory). "\" separates folders like "/".
QString picturePath(const QString &text, const QString &programDir);

// Whether a normal file (not a directory, not hidden, not a device or pipe) is there under exactly
// this path.
bool normalFileExists(const QString &path);
