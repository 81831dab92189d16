// Prepares a program directory: an empty contact database and the settings file, each only where
// none exists yet. Prints what it did; exits non-zero when something could not be created.

#include <cstdio>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "app/ProductSettings.h"
#include "store/ContactFields.h"
#include "store/ProgramFiles.h"
#include "ServerSetup.h"

namespace {

// The key every profile file is enciphered with.
const char ShippedProfileKey[] = "]7qw\xC3\xB6?&$~>n8#5\xC2\xB3[t|";

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
}

bool existsOrLink(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool createDatabase(const QString &path)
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

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args[1].startsWith(QLatin1String("--")))
        return runServerSetup(args.mid(1));
    if (args.size() != 2) {
        say(QStringLiteral("usage: %1 PROGRAM-DIRECTORY\n       %1 --server CONNECTION [--copy-from PROGRAM-DIRECTORY]")
                .arg(QLatin1String(ProgramFiles::SetupTool)));
        return 2;
    }
    const QDir dir(args[1]);
    bool ok = true;

    const QString database = dir.filePath(QLatin1String(ProgramFiles::Database));
    if (existsOrLink(database))
        say(QStringLiteral("Kept the existing %1").arg(database));
    else
        ok = createDatabase(database) && ok;

    const QString settings = dir.filePath(QLatin1String(ProgramFiles::Settings));
    if (existsOrLink(settings)) {
        say(QStringLiteral("Kept the existing %1").arg(settings));
    } else if (ProductSettings::writeShipped(dir.path(), QString::fromUtf8(ShippedProfileKey))) {
        say(QStringLiteral("Created %1 with the shipped settings").arg(settings));
    } else {
        say(QStringLiteral("Could not create %1").arg(settings));
        ok = false;
    }
    return ok ? 0 : 1;
}
