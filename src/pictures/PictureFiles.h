#pragma once

#include <QByteArray>
#include <QString>

// The picture files that imports and desks write into the program directory: which names they may
// take, and how they are written without ever replacing a file.

// Throws Failure (PictureNameRefused) unless name is a plain file name: not empty, not "." or
// "..", no "/" or "\", no control characters, and short enough for the file system; and unless it
// is free for pictures: not the name of a file that the program, SQLite or Qt reads or writes in
// the program directory (ProgramFiles), also where the file system ignores letter case or
// trailing dots. The description says which rule the name breaks.
void CheckPictureName(const QString &name);

// The names a picture called `name` may be saved under, in the order they are tried: the name
// itself, then with "!", "!!" ... in front, up to the longest name the file system allows. Given the
// SHA-256 hash of the picture's bytes, the run does not end there: it goes on with the first 12
// hex digits of the hash before the extension ("photo-0a1b2c3d4e5f.jpg"), then with a number after
// them ("photo-0a1b2c3d4e5f-2.jpg" ...), the name cut short where it would be too long. A name of
// the run may still be one that CheckPictureName refuses, which is then passed over as if taken.
class PictureNameRun
{
public:
    PictureNameRun(const QString &name, const QByteArray &sha256 = {});
    // The next name; empty once a run without a hash has reached the length limit.
    QString next();

private:
    QString m_name;
    QByteArray m_sha256;
    QString m_bangs;    // the "!" in front of the latest name
    int m_hashed = 0;   // names with the hash given so far
};

// Writes bytes into a new file in programDir under the first name of PictureNameRun(name, sha256)
// that is free; never follows a symbolic link and never replaces anything. Returns the file's path
// (programDir + "/" + the name taken). Throws Failure: PictureNameRefused, NoFreePictureName
// (without a hash, when every "!" name is taken), or PictureWriteFailed (with no file left behind).
QString SavePicture(const QString &programDir, const QString &name, const QByteArray &bytes,
                    const QByteArray &sha256 = {});
