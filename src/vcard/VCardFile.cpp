#include "vcard/VCardFile.h"

#include "store/ContactFields.h"
#include "store/Failure.h"
#include "store/PicturePath.h"
#include "store/Recordset.h"
#include "vcard/VCard.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSet>

#include <array>

#include <string_view>

namespace {

constexpr std::size_t PicColumn = ContactColumn("pic");

QByteArray readPicture(const QString &pic, const QString &programDir)
{
    // The detail window looks up no path without a "." and shows no picture for a missing file.
    if (isNoPicture(pic) || !pic.contains(QLatin1Char('.')))
        return {};
    const QString path = picturePath(pic, programDir);
    if (!normalFileExists(path))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure{int(file.error()), QStringLiteral("Cannot read the picture %1: %2")
                                             .arg(QDir::toNativeSeparators(path), file.errorString())};
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure{int(file.error()), QStringLiteral("Cannot read the picture %1: %2")
                                             .arg(QDir::toNativeSeparators(path), file.errorString())};
    return bytes;
}

void writeAll(QSaveFile &file, const QByteArray &bytes)
{
    if (file.write(bytes) != bytes.size())
        throw Failure{int(file.error()), QStringLiteral("Cannot write %1: %2")
                                             .arg(QDir::toNativeSeparators(file.fileName()), file.errorString())};
}

} // namespace

void ExportVCards(Recordset &records, const QStringList &keys, const QString &programDir, const QString &path)
{
    QSet<QString> wanted(keys.begin(), keys.end());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Failure{int(file.error()), QStringLiteral("Cannot write %1: %2")
                                             .arg(QDir::toNativeSeparators(path), file.errorString())};

    // A column the table lacks is an empty field, as the import passes it over; any other failure
    // to read a field stops the export.
    std::array<QString, 24> present;
    for (std::size_t i = 0; i < ContactFields.size(); ++i) {
        const QString name = QLatin1String(ContactFields[i].name);
        if (records.columnNames().contains(name, Qt::CaseInsensitive))
            present[i] = name;
    }

    if (records.RecordCount() > 0) {
        // One walk in the record set's order; only one card is held at a time.
        for (records.MoveFirst(); !records.Eof(); records.MoveNext()) {
            if (!keys.isEmpty() && !wanted.remove(ContactKey(records)))
                continue;
            VCardContact contact;
            for (std::size_t i = 0; i < ContactFields.size(); ++i)
                contact.fields[i] = present[i].isNull() ? QString() : records.Fields(present[i]).toString();
            contact.photo = readPicture(contact.fields[PicColumn], programDir);
            writeAll(file, writeVCard(contact));
            if (!keys.isEmpty() && wanted.isEmpty())
                break;
        }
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
