#include "pictures/SharedPictures.h"

#include "pictures/PictureFiles.h"
#include "store/Database.h"
#include "store/Failure.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray sha256Of(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Whether the file at `path` is a normal file of `size` bytes whose hash is `sha256`. Opened without
// following a link and without waiting for a pipe: a name from the server never reads anything but
// a file of the program directory.
bool holds(const QString &path, qint64 size, const QByteArray &sha256)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    const struct Close
    {
        int fd;
        ~Close() { ::close(fd); }
    } closer{fd};
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != size)
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        hash.addData(QByteArrayView(buffer, got));
    }
    return hash.result() == sha256;
}

bool refused(const QString &name)
{
    try {
        CheckPictureName(name);
        return false;
    } catch (const Failure &) {
        return true;
    }
}

} // namespace

SharedPictureFiles::SharedPictureFiles(QString programDir) : m_programDir(std::move(programDir)) {}

QString SharedPictureFiles::save(const QString &name, const QByteArray &bytes)
{
    const QByteArray sha256 = sha256Of(bytes);
    const QString path = SavePicture(m_programDir, name, bytes, sha256);
    remember(name, sha256, path);
    return path;
}

QString SharedPictureFiles::shownPath(Database &db, qlonglong id, const QString &pic)
{
    if (!pic.startsWith(QLatin1Char('~')))
        return pic;
    const QString name = pic.mid(1);
    const std::optional<PictureFingerprint> print = db.pictureFingerprint(id);
    if (!print || print->name != name)
        return pic;
    CheckPictureName(name);

    const auto known = m_known.constFind(name + QLatin1Char('/') + QString::fromLatin1(print->sha256.toHex()));
    if (known != m_known.cend()) {
        const QFileInfo file(known->path);
        if (!file.isSymLink() && file.isFile() && file.size() == known->size && file.lastModified() == known->modified)
            return QLatin1Char('~') + file.fileName();
    }
    QString path = find(name, print->size, print->sha256);
    if (!path.isEmpty()) {
        remember(name, print->sha256, path);
    } else {
        // Not here yet: the bytes come over only now.
        const std::optional<StoredPicture> picture = db.pictureFor(id);
        if (!picture || picture->name != name)
            return pic;
        path = save(name, picture->bytes);
    }
    return QLatin1Char('~') + QFileInfo(path).fileName();
}

QString SharedPictureFiles::find(const QString &name, qint64 size, const QByteArray &sha256) const
{
    // The names in the order a save tries them: the picture, when it is here, lies before the first free one.
    PictureNameRun names(name, sha256);
    for (QString candidate = names.next(); !candidate.isEmpty(); candidate = names.next()) {
        if (refused(candidate))
            continue;
        const QString path = m_programDir + QLatin1Char('/') + candidate;
        const QFileInfo file(path);
        if (!file.exists() && !file.isSymLink())
            return {};
        if (holds(path, size, sha256))
            return path;
    }
    return {};
}

void SharedPictureFiles::remember(const QString &name, const QByteArray &sha256, const QString &path)
{
    const QFileInfo file(path);
    m_known.insert(name + QLatin1Char('/') + QString::fromLatin1(sha256.toHex()), Known{path, file.size(), file.lastModified()});
}
