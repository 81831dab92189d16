#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>

class Database;

// The pictures a contact server keeps, as files of one desk's program directory. The server names
// each picture (pic is "~" and that name), but the name is only a wish: other contacts' pictures,
// and files of the desk's own, may have the same name. A desk shows a file as a contact's picture
// only when the file holds the server's bytes; otherwise it writes them into a new file under a
// free name (PictureNameRun with the bytes' hash, which never runs out) and shows that. Which file
// holds which picture is remembered, so that a contact opened again costs a look at the file, not
// reading it; a file changed since (its size or time) is looked at again.
class SharedPictureFiles
{
public:
    explicit SharedPictureFiles(QString programDir);

    // Writes a picture imported at this desk into a new file under the first free name for `name`,
    // as SavePicture does with the bytes' hash; returns the file's path. Failure as SavePicture.
    QString save(const QString &name, const QByteArray &bytes);

    // The picture path this desk shows for the contact `id` whose pic is `pic`: "~" and the name of
    // the file here with the picture the server keeps for the contact under the name pic gives,
    // written first where no file has it. `pic` as it is for any other pic (a path of another
    // form, a picture the server does not keep under that name). Never replaces or removes a file,
    // and reads no file outside the program directory (no link is followed). Throws Failure: a
    // name the picture rules refuse, a file that cannot be written, what the database throws.
    QString shownPath(Database &db, qlonglong id, const QString &pic);

private:
    // A file that held a picture, as it was when it was looked at.
    struct Known
    {
        QString path;
        qint64 size = 0;
        QDateTime modified;
    };

    // The file of the run of names for `name` that holds bytes of this size and hash; empty when
    // the run reaches a free name first.
    QString find(const QString &name, qint64 size, const QByteArray &sha256) const;
    void remember(const QString &name, const QByteArray &sha256, const QString &path);

    QString m_programDir;
    QHash<QString, Known> m_known;   // the picture's name and hash -> its file
};
