#pragma once

#include <QString>

// How a contact's picture path (the pic column) becomes a file. No widgets: the export reads the
// same file the detail window shows.

// The empty text and a single blank both mean that the contact has no picture.
bool isNoPicture(const QString &text);

// Where a picture path leads, in two parts: the program directory, when the path names something
// in it, and what the path adds. Only the added part is the stored path's own: there "\" separates
// folders like "/" (stored paths use both), while the program directory's name is taken as it
// stands, whatever characters it holds.
struct PictureLocation
{
    QString directory;   // the program directory and "/", or empty
    QString added;       // with "/" between its folders
    QString path() const { return directory + added; }
};

// "~" followed by a name stands for the program directory, "/" and that name; so does a full path
// that begins with the program directory and a separator. Any other text is a path as it stands
// (absolute, or relative to the current directory), all of it added.
PictureLocation pictureLocation(const QString &text, const QString &programDir);
QString picturePath(const QString &text, const QString &programDir);

// Whether a normal file (not a directory, not a device or pipe) is there under exactly this path; a
// name beginning with a full stop is as normal as any other.
bool normalFileExists(const QString &path);

// Whether at least one normal file matches `pattern`: "*" and "?" are wildcards in the last part of
// what the stored path adds (the program directory's name is no pattern), and a pattern that ends
// in "/" matches any normal file in that directory. A pattern that cannot name a file (wildcards in
// an added folder, a NUL character) matches nothing.
bool normalFileMatches(const PictureLocation &pattern);

// The files that stored picture paths (the pic column) name in one program directory, where a
// picture may be read from them: fileOf(pic) is a file inside the directory, also once its links
// are followed, and none of the files the program, SQLite or Qt keep there (see CheckPictureName).
// Empty otherwise: a path from the database is data, never a way to read a file elsewhere. Where the
// directory itself lies is found once, and a plain name in it ("~" and a name) costs one look at
// that file rather than the resolving of every folder on the way: ten thousand pictures in an
// export take half the time.
class PicturesInside
{
public:
    explicit PicturesInside(const QString &programDir);
    QString fileOf(const QString &pic) const;

private:
    QString m_programDir;
    QString m_canonicalDir;   // empty when the directory is not there
};
