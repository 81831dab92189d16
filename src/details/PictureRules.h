#pragma once

#include <QImage>
#include <QString>

#include "pictures/PicturePath.h"

// How a contact's picture path becomes a file, and how that file becomes a picture.

// Pictures that would need more memory than this to decode are refused like unreadable files:
// a profile's picture is untrusted, and a few bytes can claim a picture of gigabytes.
inline constexpr int PictureMemoryLimitMB = 256;

// Whether at least one normal file matches `pattern`: "*" and "?" are wildcards in the last part of
// what the stored path adds (the program directory's name is no pattern), and a pattern that ends
// in "/" matches any normal file in that directory. A pattern that cannot name a file (wildcards in
// an added folder, a NUL character) matches nothing.
bool normalFileMatches(const PictureLocation &pattern);

// The picture in a BMP, JPEG, PNG or GIF file, recognised by its content, not its name. A null
// image for any other file, and for a picture above PictureMemoryLimitMB.
QImage loadPicture(const QString &path);
