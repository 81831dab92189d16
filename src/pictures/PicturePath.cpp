#include "pictures/PicturePath.h"

#include "pictures/PictureFiles.h"
#include "store/Failure.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

bool hasWildcard(QStringView text)
{
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?'));
}

// "*" matches any run of characters, "?" any one character; everything else only itself. (Not
// QRegularExpression::wildcardToRegularExpression: "[" is an ordinary character in a file name.)
bool wildcardMatch(QStringView pattern, QStringView name)
{
    qsizetype p = 0, n = 0;
    qsizetype star = -1, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            star = p++;
            resume = n;
        } else if (p < pattern.size() && (pattern[p] == QLatin1Char('?') || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (star >= 0) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

} // namespace

bool isNoPicture(const QString &text)
{
    return text.isEmpty() || text == QLatin1String(" ");
}

PictureLocation pictureLocation(const QString &text, const QString &programDir)
{
    QString directory = programDir;
    if (directory.endsWith(QLatin1Char('/')))
        directory.chop(1);
    const auto separatorAt = [&text](qsizetype i) {
        return i < text.size() && (text[i] == QLatin1Char('/') || text[i] == QLatin1Char('\\'));
    };
    PictureLocation where;
    if (text.startsWith(QLatin1Char('~'))) {
        where.directory = directory + QLatin1Char('/');
        where.added = text.mid(1);
    } else if (!directory.isEmpty() && text.startsWith(directory) && separatorAt(directory.size())) {
        where.directory = directory + QLatin1Char('/');
        where.added = text.mid(directory.size() + 1);
    } else {
        where.added = text;
    }
    // Stored paths separate folders with "\" as often as with "/" (~photos\anna.jpg).
    where.added.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return where;
}

QString picturePath(const QString &text, const QString &programDir)
{
    return pictureLocation(text, programDir).path();
}

bool normalFileExists(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar::Null))
        return false;
    // A name beginning with a full stop is no hidden file here: the import writes such names.
    return QFileInfo(path).isFile();
}

bool normalFileMatches(const PictureLocation &pattern)
{
    const QString path = pattern.path();
    if (path.isEmpty() || path.contains(QChar::Null))
        return false;
    const qsizetype slash = pattern.added.lastIndexOf(QLatin1Char('/'));
    const QString addedFolders = pattern.added.left(slash + 1);
    const QString name = pattern.added.mid(slash + 1);
    if (hasWildcard(addedFolders))
        return false;
    if (!name.isEmpty() && !hasWildcard(name))
        return normalFileExists(path);
    QString directory = pattern.directory + addedFolders;
    if (directory.isEmpty())
        directory = QStringLiteral(".");
    // QDir::Files leaves out directories and special files; QDir::Hidden lets in the names that
    // begin with a full stop.
    QDirIterator entries(directory, QDir::Files | QDir::Hidden);
    while (entries.hasNext()) {
        entries.next();
        if (name.isEmpty() || wildcardMatch(name, entries.fileName()))
            return true;
    }
    return false;
}

PicturesInside::PicturesInside(const QString &programDir)
    : m_programDir(programDir), m_canonicalDir(QFileInfo(programDir).canonicalFilePath())
{
}

QString PicturesInside::fileOf(const QString &pic) const
{
    if (isNoPicture(pic) || pic.contains(QChar::Null) || m_canonicalDir.isEmpty())
        return {};
    // Where the path leads once "..", "~" and every link are resolved, against where the program
    // directory itself is.
    const PictureLocation where = pictureLocation(pic, m_programDir);
    QString file;
    const bool plainName = !where.directory.isEmpty() && !where.added.isEmpty() && !where.added.contains(QLatin1Char('/'))
                           && where.added != QLatin1String(".") && where.added != QLatin1String("..");
    if (plainName) {
        file = m_canonicalDir + QLatin1Char('/') + where.added;
        struct stat info;
        if (::lstat(QFile::encodeName(file).constData(), &info) != 0)
            return {};   // nothing there
        if (S_ISLNK(info.st_mode))
            file.clear();   // resolved below, wherever it leads
    }
    if (file.isEmpty())
        file = QFileInfo(where.path()).canonicalFilePath();
    if (file.isEmpty() || !file.startsWith(m_canonicalDir + QLatin1Char('/')))
        return {};
    const QString inside = file.mid(m_canonicalDir.size() + 1);
    if (!inside.contains(QLatin1Char('/'))) {
        try {
            CheckPictureName(inside);
        } catch (const Failure &) {
            return {};   // one of the program's own files
        }
    }
    return file;
}
