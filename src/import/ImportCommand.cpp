#include "import/ImportCommand.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

#include "import/CryptBytes.h"
#include "import/ProfileFormat.h"
#include "pictures/PictureFiles.h"
#include "pictures/SharedPictures.h"
#include "platform/Desktop.h"
#include "store/ContactFields.h"
#include "store/Database.h"
#include "store/Failure.h"
#include "store/Recordset.h"

namespace {

const char LastFileKey[] = "Import/LastFile";

} // namespace

void ReportImportFailure(const ImportContext &context, const Failure &failure, const QString &note)
{
    QString text = QStringLiteral("Error importing profile: ") + failure.text();
    if (!note.isEmpty())
        text += QStringLiteral("\n\n") + note;
    context.prompts->message(context.owner, text, QStringLiteral("Amoravia"), Prompts::Buttons::Ok,
                             Prompts::Icon::None);
}

namespace {

// A profile is held whole in memory three times over at worst (bytes, fields, picture): a file
// that could not be is refused before anything is read.
qint64 largestReadableFile()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    const qint64 physical = pages > 0 && pageSize > 0 ? qint64(pages) * pageSize : qint64(1) << 32;
    return std::min<qint64>(physical / 4, std::numeric_limits<int>::max());
}

} // namespace

QByteArray ReadImportFile(const QString &path)
{
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        throw Failure{FailureNumber::FileReadFailed, QStringLiteral("%1 is not a file").arg(QDir::toNativeSeparators(path))};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure{int(file.error()), file.errorString()};
    const qint64 size = file.size();
    if (size > largestReadableFile())
        throw Failure{FailureNumber::FileTooLarge,
                      QStringLiteral("The file of %1 bytes is too large to import").arg(size)};
    QByteArray bytes;
    try {
        bytes.resize(qsizetype(size));
    } catch (const std::bad_alloc &) {
        throw Failure{FailureNumber::FileTooLarge, QStringLiteral("Not enough memory for a file of %1 bytes").arg(size)};
    }
    qint64 done = 0;
    while (done < size) {
        const qint64 got = file.read(bytes.data() + done, size - done);
        if (got < 0)
            throw Failure{int(file.error()), file.errorString()};
        if (got == 0)
            throw Failure{FailureNumber::FileReadFailed, QStringLiteral("The file ended before its length was read")};
        done += got;
    }
    return bytes;
}

namespace {


void storeRecord(Recordset &records, const std::array<QString, 24> &values)
{
    records.AddNew();
    for (std::size_t i = 0; i < ContactFields.size(); ++i) {
        try {
            records.Collect(QLatin1String(ContactFields[i].name), values[i]);
        } catch (const Failure &) {
        }
    }
    records.Update();
}

} // namespace


namespace {

// The profile is stored, but the list does not show it: the user is told.
void reportUnlisted(const ImportContext &context, const Failure &failure)
{
    context.prompts->message(context.owner, QStringLiteral("Error listing profiles: ") + failure.text(),
                             QStringLiteral("Amoravia"), Prompts::Buttons::Ok, Prompts::Icon::None);
}

} // namespace

void RefillContactList(const ImportContext &context)
{
    try {
        context.loadProfiles();
    } catch (const Failure &failure) {
        reportUnlisted(context, failure);
    } catch (const std::bad_alloc &) {
        reportUnlisted(context, Failure{ENOMEM, QStringLiteral("Not enough memory to list the contacts")});
    }
}

void RememberChoice(const QString &settingsFile, const QString &key, const QString &value)
{
    // Rewriting the settings costs two disk syncs: nothing to do when the choice is the same.
    if (QSettings(settingsFile, QSettings::IniFormat).value(key).toString() == value)
        return;
    // QSettings waits for its lock file without end, and a lock file left empty by a program killed
    // while making it counts as stale only after half a minute: rather than freeze the window, the
    // choice is not remembered this time when the lock cannot be had at once.
    QLockFile lock(settingsFile + QLatin1String(".lock"));
    lock.setStaleLockTime(2000);
    if (!lock.tryLock(100))
        return;
    lock.unlock();
    QSettings(settingsFile, QSettings::IniFormat).setValue(key, value);
}

void StoreContactWithPicture(const ImportContext &context, std::array<QString, 24> values, const QString &pictureName,
                             const QByteArray &picture, bool &reachedStore)
{
    constexpr std::size_t picColumn = ContactColumn("pic");
    Database *database = context.database && context.database->sharesPictures() ? context.database : nullptr;
    QString picturePath;
    if (!pictureName.isEmpty()) {
        if (database) {
            SharedPictureFiles own(context.programDir);
            picturePath = (context.sharedPictures ? *context.sharedPictures : own).save(pictureName, picture);
        } else {
            picturePath = SavePicture(context.programDir, pictureName, picture);
        }
    }
    reachedStore = true;
    const bool shared = database && !picturePath.isEmpty();
    values[picColumn] = picturePath.isEmpty() ? QStringLiteral(" ") : shared ? QLatin1Char('~') + pictureName : picturePath;
    bool stored = false;
    try {
        Recordset *records = context.contactTable();
        if (!records)
            throw Failure{FailureNumber::DatabaseClosed, QStringLiteral("The contact list is not open")};
        storeRecord(*records, values);
        stored = true;
        if (shared)
            database->storePicture(records->addedId().toLongLong(), pictureName, picture);
        // Stored with every other field. A value the server cannot hold is named: the profile
        // holds text no desk will see. One the table's own rules refuse is left out quietly.
        QStringList fields;
        std::optional<Failure> why;
        for (const auto &[field, failure] : records->leftOut()) {
            if (failure.number == FailureNumber::ServerCannotHold) {
                fields << field;
                why = failure;
            }
        }
        if (why)
            throw Failure{why->number, QStringLiteral("The contact was stored without its %1 %2: %3")
                                           .arg(fields.size() == 1 ? QStringLiteral("field") : QStringLiteral("fields"),
                                                fields.join(QLatin1String(", ")), why->description)};
    } catch (const Failure &) {
        // The record set stores nothing when it fails: without its record the picture would be
        // an orphan nobody lists. A record stored without its bytes on the server keeps it.
        if (!stored && !picturePath.isEmpty())
            QFile::remove(picturePath);
        throw;
    }
}

namespace {

// Everything of one import but the refill of the list. Returns whether the store step was reached,
// that is whether a record may have been added.
bool importWithoutRefill(const QString &path, const ImportContext &context, const QString &note)
{
    Profile profile;
    try {
        if (context.profileKey.isEmpty())
            throw Failure{FailureNumber::NoProfileKey, QStringLiteral("Amoravia.ini holds no profile key")};
        QByteArray bytes = ReadImportFile(path);
        CryptBytes(bytes, context.profileKey);
        if (!HasTrailer(bytes))
            return false;   // not a profile, or made with another key
        profile = SplitProfile(std::move(bytes));   // the picture keeps the buffer
    } catch (const Failure &failure) {
        ReportImportFailure(context, failure, note);
        return false;
    } catch (const std::bad_alloc &) {
        ReportImportFailure(context, Failure{FailureNumber::FileTooLarge, QStringLiteral("Not enough memory to import the file")}, note);
        return false;
    }

    bool reachedStore = false;
    try {
        StoreContactWithPicture(context, ColumnValues(profile, {}), profile.fields[PictureNameField], profile.picture,
                                reachedStore);
    } catch (const Failure &failure) {
        ReportImportFailure(context, failure, note);
    } catch (const std::bad_alloc &) {
        // Whether the record was stored is not known: its picture stays.
        ReportImportFailure(context, Failure{ENOMEM, QStringLiteral("Not enough memory to store the profile")}, note);
    }
    return reachedStore;
}

} // namespace

void ImportChosenProfile(const ImportContext &context)
{
    const QString lastFile =
        QSettings(context.settingsFile, QSettings::IniFormat).value(QLatin1String(LastFileKey)).toString();
    QString path;
    try {
        path = context.prompts->openFile(context.owner, QStringLiteral("Import a profile"),
                                         QStringLiteral("Profiles (*.xxp)|*.xxp"), lastFile);
    } catch (const Failure &failure) {
        if (failure.number != FailureNumber::Cancelled)
            ReportImportFailure(context, failure, {});
        return;
    }
    if (path.isEmpty())
        return;
    // The dialog's next run starts from this choice, also after a restart.
    RememberChoice(context.settingsFile, QLatin1String(LastFileKey), QFileInfo(path).absoluteFilePath());
    ImportProfileFile(path, context);
}

void ImportProfileFiles(const QStringList &paths, const ImportContext &context)
{
    // A hundred thousand contacts take a while to list: the list is refilled once, after the last file.
    bool reachedStore = false;
    for (const QString &path : paths)
        reachedStore |= importWithoutRefill(path, context, QDir::toNativeSeparators(path));
    if (reachedStore)
        RefillContactList(context);
}

void ImportProfileFile(const QString &path, const ImportContext &context, const QString &note)
{
    if (importWithoutRefill(path, context, note))
        RefillContactList(context);
}
