#pragma once

#include <QImage>
#include <QString>

// How a contact's picture path becomes a file, and how that file becomes a picture.

// Pictures that would need more memory than this to decode are refused like unreadable files:
// a profile's picture is untrusted, and a few bytes can claim a picture of gigabytes.
inline constexpr int PictureMemoryLimitMB = 256;

// The empty text and a single blank both mean that the contact has no picture.
bool isNoPicture(const QString &text);

// "~" followed by a name stands for the program directory, "/" and that name; any other text is a
// path as it stands (absolute, or relative to the current directory). "\" separates folders like "/".
QString picturePath(const QString &text, const QString &programDir);

// Whether a normal file (not a directory, not hidden, not a device or pipe) is there under exactly
// this path.
bool normalFileExists(const QString &path);

// Whether at least one normal file matches `pattern`: "*" and "?" are wildcards in its last part,
// and a pattern that ends in "/" matches any normal file in that directory. A pattern that cannot
// name a file (wildcards in the directory part, a NUL character) matches nothing.
bool normalFileMatches(const QString &pattern);

// The picture in a BMP, JPEG, PNG or GIF file, recognised by its content, not its name. A null
// image for any other file, and for a picture above PictureMemoryLimitMB.
QImage loadPicture(const QString &path);
