#pragma once

#include <QImage>
#include <QString>

// How a picture file becomes a picture for the detail window.

// Pictures that would need more memory than this to decode are refused like unreadable files:
// a profile's picture is untrusted, and a few bytes can claim a picture of gigabytes.
inline constexpr int PictureMemoryLimitMB = 256;

// The picture in a BMP, JPEG, PNG or GIF file, recognised by its content, not its name. A null
// image for any other file, and for a picture above PictureMemoryLimitMB.
QImage loadPicture(const QString &path);
