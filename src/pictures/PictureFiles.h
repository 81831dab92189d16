#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

#include "store/Database.h"

// The picture files that imports and desks write into the program directory: which names they may
// take, and how they are written without ever replacing a file.

// Throws Failure (PictureNameRefused) unless name is a plain file name: not empty, not "." or
// "..", no "/" or "\", no control characters, and short enough for the file system; and unless it
// is free for pictures: not the name of a file that the program, SQLite or Qt reads or writes in
// the program directory (ProgramFiles), also where the file system ignores letter case or
// trailing dots. The description says which rule the name breaks.
void CheckPictureName(const QString &name);

// Writes bytes into a new file in programDir named name, or "!" + name, "!!" + name ... whichever
// is free first (and not `takenElsewhere`, where given); never follows a symbolic link and never
// replaces anything. Returns the file's path (programDir + "/" + the name taken). Throws Failure:
// PictureNameRefused, NoFreePictureName, or PictureWriteFailed (with no file left behind).
QString SavePicture(const QString &programDir, const QString &name, const QByteArray &bytes,
                    const std::function<bool(const QString &)> &takenElsewhere = {});

// A contact imported at another desk names its picture "~" + the file name (`pic`), and the
// database keeps the bytes: when no file (nor link) of that name is in programDir, asks `stored`
// for the picture kept for the contact and writes it there under that name, if it was kept under
// that name, under the rules of CheckPictureName and never over an existing file. A file that
// cannot be written is left out, never half written. Does nothing for any other `pic`; throws
// Failure (PictureNameRefused) for a name the rules refuse, and what `stored` throws.
void WriteSharedPicture(const QString &programDir, const QString &pic,
                        const std::function<std::optional<StoredPicture>()> &stored);
