#include "vcard/VCardFile.h"

#include "pictures/PicturePath.h"
#include "store/ContactFields.h"
#include "store/Database.h"
#include "store/Failure.h"
#include "store/Recordset.h"
#include "vcard/VCard.h"

#include <QDir>
#include <QFileDevice>
#include <QFileInfo>
#include <QFile>
#include <QSaveFile>
#include <QSet>

#include <array>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace {

constexpr std::size_t PicColumn = ContactColumn("pic");

Failure cannotRead(QFileDevice::FileError error, const QString &path, int number)
{
    return Failure{int(error), QStringLiteral("Cannot read the picture %1: %2").arg(QDir::toNativeSeparators(path), qt_error_string(number))};
}

QByteArray readPicture(const QString &pic, const PicturesInside &pictures)
{
    // The detail window looks up no path without a "." and shows no picture for a missing file.
    if (isNoPicture(pic) || !pic.contains(QLatin1Char('.')))
        return {};
    // Only a file of the program directory: a path from the database leads nowhere else.
    const QString path = pictures.fileOf(pic);
    if (path.isEmpty())
        return {};
    // Read with the system's own calls, and told a normal file (as normalFileExists() tells it) by
    // the file opened: for ten thousand small pictures, what a look at the file before and QFile
    // add to them costs as much as the reading. Not blocking, so that a pipe cannot hold the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR))
        return {};
    if (fd < 0)
        throw cannotRead(QFileDevice::OpenError, path, errno);
    const struct Close
    {
        int fd;
        ~Close() { ::close(fd); }
    } closer{fd};
    struct stat info;
    if (::fstat(fd, &info) != 0)
        throw cannotRead(QFileDevice::ReadError, path, errno);
    if (!S_ISREG(info.st_mode))
        return {};
    // The picture as long as it is now: what another program adds meanwhile is not read.
    QByteArray bytes(qsizetype(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw cannotRead(QFileDevice::ReadError, path, errno);
        if (got == 0)
            break;
        done += got;
    }
    bytes.truncate(done);
    return bytes;
}

void writeAll(QSaveFile &file, const QByteArray &bytes)
{
    if (file.write(bytes) != bytes.size())
        throw Failure{int(file.error()), QStringLiteral("Cannot write %1: %2")
                                             .arg(QDir::toNativeSeparators(file.fileName()), file.errorString())};
}

// On a desk of a server that keeps every picture: the picture the server keeps for the current
// contact under the name its pic gives, whatever file of that name this desk has; the file where
// the server keeps none for it, as on any other desk.
QByteArray photoKeptFor(Database &shared, Recordset &records, const QString &pic, const PicturesInside &pictures)
{
    if (pic.startsWith(QLatin1Char('~'))) {
        const std::optional<StoredPicture> kept = shared.pictureFor(records.Fields(QLatin1String(ContactKeyField)).toLongLong());
        if (kept && QLatin1Char('~') + kept->name == pic)
            return kept->bytes;
    }
    return readPicture(pic, pictures);
}

// Cards are gathered and written about a mebibyte at a time: one write per card would cost a
// system call each.
constexpr qsizetype WriteChunk = 1 << 20;
constexpr int ReadAheadRecords = 256;

} // namespace

void ExportVCards(Recordset &records, const QStringList &keys, const QString &programDir, const QString &path,
                  Database *shared)
{
    QSet<QString> wanted(keys.begin(), keys.end());
    QSaveFile file(path);
    // Written in chunks of its own: Qt's buffer would only copy them once more.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw Failure{int(file.error()), QStringLiteral("Cannot write %1: %2")
                                             .arg(QDir::toNativeSeparators(path), file.errorString())};

    // A column the table lacks is an empty field, as the import passes it over; any other failure
    // to read a field stops the export.
    std::array<int, 24> columns;
    for (std::size_t i = 0; i < ContactFields.size(); ++i) {
        const QString name = QLatin1String(ContactFields[i].name);
        columns[i] = records.columnNames().contains(name, Qt::CaseInsensitive) ? records.FieldIndex(name) : -1;
    }

    if (records.RecordCount() > 0) {
        const PicturesInside pictures(programDir);
        const bool sharedPictures = shared && shared->sharesPictures();
        // One walk in the record set's order; only one card and a chunk of written ones are held.
        QByteArray chunk;
        chunk.reserve(WriteChunk + WriteChunk / 4);
        VCardContact contact;
        for (records.MoveFirst(); !records.Eof(); records.MoveNext()) {
            if (!keys.isEmpty() && !wanted.remove(ContactKey(records)))
                continue;
            // Every record is read whole: a few hundred at a time rather than one by one.
            if (keys.isEmpty())
                records.ReadAhead(ReadAheadRecords);
            for (std::size_t i = 0; i < ContactFields.size(); ++i) {
                contact.fields[i].resize(0);   // keeps its room for the next card
                if (columns[i] >= 0)
                    records.AppendText(contact.fields[i], columns[i]);
            }
            contact.photo = sharedPictures ? photoKeptFor(*shared, records, contact.fields[PicColumn], pictures)
                                           : readPicture(contact.fields[PicColumn], pictures);
            appendVCard(chunk, contact);
            if (chunk.size() >= WriteChunk) {
                writeAll(file, chunk);
                chunk.truncate(0);
            }
            if (!keys.isEmpty() && wanted.isEmpty())
                break;
        }
        writeAll(file, chunk);
    }
    if (!wanted.isEmpty()) {
        // Nothing is written: the file stays as it was.
        file.cancelWriting();
        throw Failure{VCardFailure::ContactNotFound,
                      QStringLiteral("The contact %1 is no longer in the list").arg(*wanted.cbegin())};
    }
    if (!file.commit())
        throw Failure{int(file.error()), QStringLiteral("Cannot write %1: %2")
                                             .arg(QDir::toNativeSeparators(path), file.errorString())};
}
