#include "app/ProgramSetup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include "app/ProductSettings.h"
#include "pictures/ProgramFiles.h"
#include "store/ContactFields.h"
#include "store/Failure.h"

namespace {

// The key every profile file is enciphered with.
const char ShippedProfileKey[] = "]7qw\xC3\xB6?&$~>n8#5\xC2\xB3[t|";

bool existsOrLink(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool createDatabase(const QString &path, const std::function<void(const QString &)> &say)
{
    // Built under a longer name and renamed, so a half-made file never carries the real name. The
    // longer name begins with the database's, which no picture may take.
    const QString building = path + QStringLiteral(".new");
    QFile::remove(building);
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("setup"));
        db.setDatabaseName(building);
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery create(db);
            if (!create.exec(ContactTableDefinition()))
                error = create.lastError().text();
            create = QSqlQuery();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("setup"));
    if (error.isEmpty() && !QFile::rename(building, path))
        error = QStringLiteral("cannot rename %1").arg(building);
    if (!error.isEmpty()) {
        QFile::remove(building);
        say(QStringLiteral("Could not create %1: %2").arg(path, error));
        return false;
    }
    say(QStringLiteral("Created %1 with an empty Contacts table").arg(path));
    return true;
}

} // namespace

namespace ProgramSetup {

bool prepare(const QString &dirPath, const std::function<void(const QString &)> &say)
{
    const QDir dir(dirPath);
    bool ok = true;

    const QString database = dir.filePath(QLatin1String(ProgramFiles::Database));
    if (existsOrLink(database))
        say(QStringLiteral("Kept the existing %1").arg(database));
    else
        ok = createDatabase(database, say) && ok;

    const QString settings = dir.filePath(QLatin1String(ProgramFiles::Settings));
    if (existsOrLink(settings)) {
        say(QStringLiteral("Kept the existing %1").arg(settings));
    } else if (ProductSettings::writeShipped(dir.path(), QString::fromUtf8(ShippedProfileKey))) {
        say(QStringLiteral("Created %1 with the shipped settings").arg(settings));
    } else {
        say(QStringLiteral("Could not create %1").arg(settings));
        ok = false;
    }
    return ok;
}

void nameApplication()
{
    // No organisation: it would add a folder level below ~/.local/share.
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationName(QStringLiteral("Amoravia"));
}

QString userDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString programDirectory(const QString &executableDir, const QString &dataFolder)
{
    const QDir beside(executableDir);
    if (existsOrLink(beside.filePath(QLatin1String(ProgramFiles::Settings)))
        || existsOrLink(beside.filePath(QLatin1String(ProgramFiles::Database))))
        return executableDir;

    const QFileInfo folder(dataFolder);
    if (folder.isDir())
        return dataFolder;   // a missing database there is the start-up's to report
    if (folder.exists() || folder.isSymLink())
        throw Failure{FailureNumber::DataFolderNotAFolder,
                      QStringLiteral("It is a file or a link to nothing, not a folder.")};

    // Only the user reads their contacts.
    const QString parent = folder.absolutePath();
    if (!QDir().mkpath(parent) || !QDir().mkdir(dataFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        throw Failure{FailureNumber::DataFolderNotMade,
                      QStringLiteral("The folder cannot be created.")};
    QStringList said;
    if (!prepare(dataFolder, [&said](const QString &line) { said << line; })) {
        // Without its files the folder would stop every later start: the next one tries again.
        QDir(dataFolder).removeRecursively();
        throw Failure{FailureNumber::DataFolderNotMade, said.join(QLatin1Char('\n'))};
    }
    return dataFolder;
}

} // namespace ProgramSetup
