#pragma once

#include <array>
#include <functional>
#include <QByteArray>
#include <QString>
#include <QStringList>

class Database;
struct Failure;
class Prompts;
class QWidget;
class Recordset;
class SharedPictureFiles;

// What the import needs of the frame it runs in.
struct ImportContext
{
    QWidget *owner = nullptr;                  // parent of the dialog and the messages
    Prompts *prompts = nullptr;
    QString programDir;                        // where pictures are written
    QString profileKey;                        // the key every profile is enciphered with
    QString settingsFile;                      // remembers the file the dialog chose last
    std::function<Recordset *()> contactTable; // the shared record set
    std::function<void()> loadProfiles;        // refills the contact list; may throw Failure or std::bad_alloc
    Database *database = nullptr;              // keeps the picture for every desk where it can
    SharedPictureFiles *sharedPictures = nullptr;   // learns the files written for them; may be null
};

// The menu command: asks for a profile file ("Import a profile"), then imports it. A cancel or an
// empty choice ends it silently.
void ImportChosenProfile(const ImportContext &context);

// Imports the profile files one after another (dropped on the frame or named on the command line);
// a failure is reported for its file and the next file goes on. The list is refilled once, at the end.
void ImportProfileFiles(const QStringList &paths, const ImportContext &context);

// Reads, deciphers and takes apart one profile file, writes its picture beside the program and
// stores it as a new contact, then refills the list. A file whose trailer is wrong after
// deciphering is not a profile and is passed over without a word. Failures are reported as
// "Error importing profile: <number> <description>", followed by `note` when it is not empty; a list
// that cannot be refilled as "Error listing profiles: <number> <description>".
void ImportProfileFile(const QString &path, const ImportContext &context, const QString &note = {});

// The steps every import shares (profiles and vCards).

// The whole file, refused (Failure) when it is not a file, cannot be read or could not be held in memory.
QByteArray ReadImportFile(const QString &path);

// Saves `picture` beside the program under `pictureName`, or with "!" in front (nothing when the
// name is empty), then adds one record with the 24 column values in the order of ContactFields, its
// pic the picture's path (" " without a picture). Only a column the table lacks is passed over.
// Where the database keeps pictures for every desk, the bytes are kept there under `pictureName`
// and pic is "~" + that name, whatever name the file here took (SharedPictureFiles); the names there
// need not be free, and here they never run out. Sets `reachedStore` once the picture is saved,
// when a record may be added. Throws Failure:
// a record that is not stored takes its picture along; one stored without its picture on the
// server keeps the file here. A record stored without a value the database would not hold (see
// Recordset::Update) is kept, and the Failure names its field.
void StoreContactWithPicture(const ImportContext &context, std::array<QString, 24> values, const QString &pictureName,
                             const QByteArray &picture, bool &reachedStore);

// "Error importing profile: <number> <description>", followed by `note` when it is not empty.
void ReportImportFailure(const ImportContext &context, const Failure &failure, const QString &note);

// Keeps a dialog's choice in the settings file under `key`, also after a restart; passed over
// when the settings are being written by another program at this moment.
void RememberChoice(const QString &settingsFile, const QString &key, const QString &value);

// Refills the contact list; a failure is reported as "Error listing profiles: <number> <description>".
void RefillContactList(const ImportContext &context);
