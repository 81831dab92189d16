#include "pictures/PicturePath.h"

#include <QFileInfo>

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
