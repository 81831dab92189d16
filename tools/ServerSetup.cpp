#include "ServerSetup.h"

#include <cstdio>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "pictures/PictureFiles.h"
#include "pictures/PicturePath.h"
#include "pictures/ProgramFiles.h"
#include "store/ContactFields.h"
#include "store/Failure.h"
#include "store/ServerEngine.h"
#include "store/ServerSchema.h"

namespace {

// Contacts copied between two progress lines.
constexpr int ProgressStep = 500;

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    // Progress is read by whoever watches the copy, line by line.
    std::fflush(stdout);
}

// Ends the setup; the transaction is rolled back and the message printed.
struct Refusal
{
    QString message;
};

QString errorText(const QSqlError &error)
{
    return error.text().trimmed();
}

// A named Qt SQL connection that is removed again when it goes out of scope.
class Connection
{
public:
    Connection(const QString &driver, const QString &name) : m_name(name)
    {
        m_db = QSqlDatabase::addDatabase(driver, name);
    }
    ~Connection()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    QSqlDatabase &db() { return m_db; }

private:
    QString m_name;
    QSqlDatabase m_db;
};

QSqlQuery run(QSqlDatabase &db, const QString &sql, const QString &what)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        throw Refusal{QStringLiteral("Could not %1: %2").arg(what, errorText(query.lastError()))};
    return query;
}

// One boolean that a query on the server gives; the query's values are the program's own names.
bool ask(QSqlDatabase &server, const QString &sql, const QStringList &values = {})
{
    QSqlQuery query(server);
    query.prepare(sql);
    for (const QString &value : values)
        query.addBindValue(value);
    if (!query.exec() || !query.next())
        throw Refusal{QStringLiteral("Could not look at the existing contact tables: %1").arg(errorText(query.lastError()))};
    return query.value(0).toBool();
}

// What contact tables an earlier version of this tool made may lack, each added in the same transaction.
struct Addition
{
    const char *what;   // as the output names it
    const char *gain;   // what the desks gain by it
};
constexpr Addition ChangeRecordAddition{"the record of changes", "desks now read only what others changed"};
constexpr Addition PictureHashAddition{"the pictures' hashes", "desks now tell a picture by its bytes, not only by its name"};

// What was made: the contact tables, or what tables an earlier version made lacked (none: nothing).
struct Made
{
    bool contactTables = false;
    QList<Addition> added;
};

// Creates the contact tables; or, on a server whose tables an earlier version of this tool made
// (the picture table and the notification beside the contacts) and where nothing is to be copied,
// adds what they lack: the record of changes, the pictures' hashes. Tables this version made are
// left as they are for a grant alone.
Made createTables(QSqlDatabase &server, bool copying, bool granting)
{
    QSqlQuery existing(server);
    existing.prepare(QStringLiteral("SELECT n.nspname || '.' || c.relname FROM pg_class c "
                                    "JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = to_regclass(?)"));
    existing.addBindValue(QLatin1String(ContactTableName));
    if (!existing.exec())
        throw Refusal{QStringLiteral("Could not look for an existing contact table: %1").arg(errorText(existing.lastError()))};
    Made made;
    if (!existing.next()) {
        for (const QString &statement : ServerSchemaDefinition())
            run(server, statement, QStringLiteral("create the contact tables"));
        made.contactTables = true;
        return made;
    }
    const QString refusal = QStringLiteral("The server already has a contact table (%1): it is left as it is.")
                                .arg(existing.value(0).toString());
    const QString changes = QString::fromLatin1(ContactChangesTable).toLower();
    const bool earlierTables = !copying
                               && ask(server, QStringLiteral("SELECT to_regclass(?) IS NOT NULL AND to_regprocedure(?) IS NOT NULL"),
                                      {QString::fromLatin1(ContactPicturesTable).toLower(),
                                       QLatin1String(ContactsChangedChannel) + QStringLiteral("_notify()")});
    if (!earlierTables)
        throw Refusal{refusal};
    // A record of changes is added where there is none; one made halfway is no earlier version's.
    if (!ask(server, QStringLiteral("SELECT to_regclass(?) IS NOT NULL"), {changes})) {
        for (const QString &statement : ChangeRecordDefinition())
            run(server, statement, QStringLiteral("add the record of changes"));
        made.added << ChangeRecordAddition;
    } else if (!ask(server, QStringLiteral("SELECT to_regprocedure(?) IS NOT NULL AND to_regprocedure(?) IS NOT NULL"),
                    {changes + QStringLiteral("_row()"), changes + QStringLiteral("_statement()")})) {
        throw Refusal{refusal};
    }
    if (!ask(server, HasPictureHashQuery())) {
        run(server, PictureHashDefinition(), QStringLiteral("add the pictures' hashes"));
        made.added << PictureHashAddition;
    }
    if (made.added.isEmpty() && !granting)
        throw Refusal{refusal};
    return made;
}

QString contactKey(const QSqlQuery &row, int id, int first, int last)
{
    const auto text = [&row](int column) { return column < 0 ? QString() : row.value(column).toString(); };
    return text(id) + QStringLiteral(" - ") + text(first) + QLatin1Char(' ') + text(last);
}

// The names pictures get on the server. A desk finds a contact's picture by its bytes under any
// name, but first under the name the server gives: so that the directory moved from, which goes on
// as a desk, finds each of its pictures under its own name at once, one name stands for one picture
// here, and a second picture under a taken name gets one "!" more before it, as the import names
// its files.
class PictureNames
{
public:
    explicit PictureNames(const QString &programDir) : m_programDir(programDir) {}

    QString nameFor(const QString &fileName, qlonglong id, const QByteArray &bytes)
    {
        QString name = fileName;
        try {
            CheckPictureName(name);
        } catch (const Failure &) {
            // A file name no desk may write (one of the program's own, a control character).
            name = QStringLiteral("picture%1").arg(id);
        }
        const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        while (!freeFor(name, digest))
            name.prepend(QLatin1Char('!'));
        m_taken.insert(name, digest);
        return name;
    }

private:
    bool freeFor(const QString &name, const QByteArray &digest)
    {
        const auto taken = m_taken.constFind(name);
        if (taken != m_taken.cend())
            return *taken == digest;
        const QFileInfo local(QDir(m_programDir).filePath(name));
        if (!local.exists() && !local.isSymLink())
            return true;
        QFile file(local.filePath());
        return file.open(QIODevice::ReadOnly) && QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256) == digest;
    }

    QString m_programDir;
    QHash<QString, QByteArray> m_taken;   // name -> digest of the bytes stored under it
};

struct CopySummary
{
    qlonglong contacts = 0;
    qlonglong pictures = 0;
    qlonglong missingPictures = 0;
    qlonglong valuesLeftOut = 0;
    qlonglong picturesNotRead = 0;
    qlonglong nextId = 1;
};

qlonglong highestSourceId(QSqlDatabase &source)
{
    // A deleted contact's id is never given again: the source's sequence may be above its highest row.
    qlonglong highest = 0;
    QSqlQuery query(source);
    if (query.exec(QStringLiteral("SELECT max(%1) FROM %2").arg(QLatin1String(ContactKeyField), QLatin1String(ContactTableName)))
        && query.next())
        highest = query.value(0).toLongLong();
    // No sqlite_sequence table where no id was ever given.
    query.prepare(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ? COLLATE NOCASE"));
    query.addBindValue(QLatin1String(ContactTableName));
    if (query.exec() && query.next())
        highest = std::max(highest, query.value(0).toLongLong());
    return highest;
}

CopySummary copyContacts(QSqlDatabase &source, QSqlDatabase &server, const QString &programDir)
{
    CopySummary summary;
    QSqlQuery count = run(source, QStringLiteral("SELECT count(*) FROM %1").arg(QLatin1String(ContactTableName)),
                          QStringLiteral("read the contact database"));
    const qlonglong total = count.next() ? count.value(0).toLongLong() : 0;

    QSqlQuery rows(source);
    rows.setForwardOnly(true);
    if (!rows.exec(QStringLiteral("SELECT * FROM %1 ORDER BY %2").arg(QLatin1String(ContactTableName), QLatin1String(ContactKeyField))))
        throw Refusal{QStringLiteral("Could not read the contact database: %1").arg(errorText(rows.lastError()))};
    const QSqlRecord columns = rows.record();
    const int idColumn = columns.indexOf(QLatin1String(ContactKeyField));
    if (idColumn < 0)
        throw Refusal{QStringLiteral("The contact database has no %1 column").arg(QLatin1String(ContactKeyField))};

    // The source's column of each field, -1 where its table lacks the field (the server's stays null).
    std::array<int, ContactFields.size()> sourceColumn{};
    QString insertContact = QStringLiteral("INSERT INTO %1 (%2").arg(QLatin1String(ContactTableName), QLatin1String(ContactKeyField));
    QString placeholders = QStringLiteral("?");
    int picColumn = -1;
    for (size_t i = 0; i < ContactFields.size(); ++i) {
        const QString name = QLatin1String(ContactFields[i].name);
        sourceColumn[i] = columns.indexOf(name);
        insertContact += QStringLiteral(", \"%1\"").arg(name.toLower());
        placeholders += QStringLiteral(", ?");
        if (name == QLatin1String("pic"))
            picColumn = int(i);
    }
    const int firstColumn = columns.indexOf(QLatin1String(ContactKeyColumns[1]));
    const int lastColumn = columns.indexOf(QLatin1String(ContactKeyColumns[2]));
    insertContact += QStringLiteral(") VALUES (") + placeholders + QLatin1Char(')');

    QSqlQuery contact(server), picture(server);
    if (!contact.prepare(insertContact)
        || !picture.prepare(QStringLiteral("INSERT INTO %1 (%2, Name, Bytes) VALUES (?, ?, ?)")
                                .arg(QLatin1String(ContactPicturesTable), QLatin1String(ContactKeyField))))
        throw Refusal{QStringLiteral("Could not prepare the copy: %1").arg(errorText(server.lastError()))};

    PictureNames names(programDir);
    const PicturesInside pictures(programDir);
    const QVariant nullText{QMetaType::fromType<QString>()};
    while (rows.next()) {
        const qlonglong id = rows.value(idColumn).toLongLong();
        const QString key = contactKey(rows, idColumn, firstColumn, lastColumn);
        std::array<QVariant, ContactFields.size()> values;
        for (size_t i = 0; i < ContactFields.size(); ++i) {
            const int column = sourceColumn[i];
            values[i] = column < 0 || rows.isNull(column) ? nullText : QVariant(rows.value(column).toString());
            // A value the server cannot hold costs its own field, as at a desk's import.
            if (const auto refused = ServerEngine::unstorable(values[i])) {
                say(QStringLiteral("Contact %1: its %2 could not be copied (%3); copied without it")
                        .arg(key, QLatin1String(ContactFields[i].name), refused->text()));
                values[i] = nullText;
                ++summary.valuesLeftOut;
            }
        }

        // Every desk finds the picture under its own program directory: its bytes go to the server
        // and pic names them by "~" and the name, which each desk writes its copy under.
        QByteArray bytes;
        QString pictureName;
        const QString pic = values[picColumn].toString();
        if (!isNoPicture(pic)) {
            const QString path = picturePath(pic, programDir);
            const QString inside = pictures.fileOf(pic);
            if (!normalFileExists(path)) {
                say(QStringLiteral("Contact %1: no picture file at %2; copied without its picture").arg(key, path));
                ++summary.missingPictures;
            } else if (inside.isEmpty()) {
                // The copy reads only the site's own pictures, whatever a row names.
                say(QStringLiteral("Contact %1: the picture %2 is not a picture file of %3, and was not read; copied "
                                   "without its picture")
                        .arg(key, path, programDir));
                ++summary.picturesNotRead;
            } else {
                QFile file(inside);
                if (!file.open(QIODevice::ReadOnly))
                    throw Refusal{QStringLiteral("Could not read the picture of contact %1 (%2): %3").arg(key, path, file.errorString())};
                bytes = file.readAll();
                if (bytes.isNull())
                    bytes = QByteArray("", 0);   // an empty file is an empty picture, not a missing one
                if (file.error() != QFileDevice::NoError)
                    throw Refusal{QStringLiteral("Could not read the picture of contact %1 (%2): %3").arg(key, path, file.errorString())};
                pictureName = names.nameFor(QFileInfo(path).fileName(), id, bytes);
                values[picColumn] = QString(QLatin1Char('~') + pictureName);
            }
        }

        contact.addBindValue(id);
        for (const QVariant &value : values)
            contact.addBindValue(value);
        if (!contact.exec())
            throw Refusal{QStringLiteral("Could not copy contact %1: %2").arg(key, errorText(contact.lastError()))};
        if (!pictureName.isNull()) {
            picture.addBindValue(id);
            picture.addBindValue(pictureName);
            picture.addBindValue(bytes);
            if (!picture.exec())
                throw Refusal{QStringLiteral("Could not copy the picture of contact %1: %2").arg(key, errorText(picture.lastError()))};
            ++summary.pictures;
        }
        if (++summary.contacts % ProgressStep == 0)
            say(QStringLiteral("Copied %1 of %2 contacts").arg(summary.contacts).arg(total));
    }
    if (rows.lastError().isValid())
        throw Refusal{QStringLiteral("Could not read the contact database: %1").arg(errorText(rows.lastError()))};

    const qlonglong highest = highestSourceId(source);
    if (highest >= 1) {
        QSqlQuery identity(server);
        identity.prepare(QStringLiteral("SELECT setval(pg_get_serial_sequence(?, ?), ?)"));
        identity.addBindValue(QString::fromLatin1(ContactTableName).toLower());
        identity.addBindValue(QString::fromLatin1(ContactKeyField).toLower());
        identity.addBindValue(highest);
        if (!identity.exec())
            throw Refusal{QStringLiteral("Could not set the next contact id: %1").arg(errorText(identity.lastError()))};
    }
    summary.nextId = highest + 1;
    return summary;
}

// Gives the desks' role what a desk needs on the contact tables and nothing more. The role must
// exist already, and must not hold every right anyway: a superuser, or the tables' owner or one of
// its members, could still drop them.
void grantDesks(QSqlDatabase &server, const QString &role)
{
    QSqlQuery query(server);
    query.prepare(QStringLiteral("SELECT r.rolsuper OR pg_has_role(r.oid, c.relowner, 'MEMBER'), current_database(), n.nspname "
                                 "FROM pg_roles r, pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                                 "WHERE r.rolname = ? AND c.oid = to_regclass(?)"));
    query.addBindValue(role);
    query.addBindValue(QString::fromLatin1(ContactTableName).toLower());
    if (!query.exec())
        throw Refusal{QStringLiteral("Could not look up the role %1: %2").arg(QuotedIdentifier(role), errorText(query.lastError()))};
    if (!query.next())
        throw Refusal{Failure{FailureNumber::NoSuchRole,
                              QStringLiteral("There is no role %1 on the server: create the desks' role first (createuser), "
                                             "then grant it.")
                                  .arg(QuotedIdentifier(role))}
                          .text()};
    if (query.value(0).toBool())
        throw Refusal{Failure{FailureNumber::RoleHoldsEveryRight,
                              QStringLiteral("The role %1 is a superuser or owns the contact tables, so it could drop them "
                                             "whatever it is granted: give the desks a role of their own.")
                                  .arg(QuotedIdentifier(role))}
                          .text()};
    for (const QString &statement : DeskGrantDefinition(role, query.value(1).toString(), query.value(2).toString()))
        run(server, statement, QStringLiteral("grant the role %1 what a desk needs").arg(QuotedIdentifier(role)));
}

int usage()
{
    say(QStringLiteral("usage: %1 --server CONNECTION [--copy-from PROGRAM-DIRECTORY] [--grant ROLE]")
            .arg(QLatin1String(ProgramFiles::SetupTool)));
    return 2;
}

} // namespace

int runServerSetup(const QStringList &arguments)
{
    QString connection, copyFrom, role;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &option = arguments[i];
        if (i + 1 >= arguments.size())
            return usage();
        if (option == QLatin1String("--server") && connection.isNull())
            connection = arguments[++i];
        else if (option == QLatin1String("--copy-from") && copyFrom.isNull())
            copyFrom = arguments[++i];
        else if (option == QLatin1String("--grant") && role.isNull())
            role = arguments[++i];
        else
            return usage();
    }
    if (connection.isEmpty() || (!copyFrom.isNull() && copyFrom.isEmpty()) || (!role.isNull() && role.isEmpty()))
        return usage();

    Connection source(QStringLiteral("QSQLITE"), QStringLiteral("copy-source"));
    const QString database = copyFrom.isNull() ? QString() : QDir(copyFrom).filePath(QLatin1String(ProgramFiles::Database));
    if (!database.isNull()) {
        // Read-only: the database being moved is never changed, and never created where it is missing.
        if (!QFileInfo(database).isFile()) {
            say(QStringLiteral("There is no contact database at %1; nothing was changed on the server.").arg(database));
            return 1;
        }
        source.db().setDatabaseName(database);
        source.db().setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!source.db().open()) {
            say(QStringLiteral("Could not open %1: %2; nothing was changed on the server.").arg(database, errorText(source.db().lastError())));
            return 1;
        }
    }

    // The connection string is never printed: it may hold a password. It is opened as the desks
    // open it, so another machine is reached only over TLS with its certificate checked.
    Connection server(QStringLiteral("QPSQL"), QStringLiteral("setup-server"));
    try {
        server.db().setConnectOptions(ServerEngine::effectiveConnection(connection));
    } catch (const Failure &failure) {
        say(QStringLiteral("Could not connect to the server: %1").arg(failure.description));
        return 1;
    }
    if (!server.db().open()) {
        say(QStringLiteral("Could not connect to the server: %1").arg(errorText(server.db().lastError())));
        return 1;
    }

    CopySummary copied;
    Made made;
    try {
        if (!server.db().transaction())
            throw Refusal{QStringLiteral("Could not start a transaction: %1").arg(errorText(server.db().lastError()))};
        // One snapshot of the source, even while a desk still writes to it.
        if (source.db().isOpen())
            run(source.db(), QStringLiteral("BEGIN"), QStringLiteral("read the contact database"));
        made = createTables(server.db(), source.db().isOpen(), !role.isNull());
        if (source.db().isOpen()) {
            copied = copyContacts(source.db(), server.db(), copyFrom);
            // The server's statistics of the copied tables, which autovacuum would gather only later:
            // without them a desk's look for what changed reads the whole record of changes.
            run(server.db(), QStringLiteral("ANALYZE"), QStringLiteral("gather the statistics of the copied tables"));
        }
        if (!role.isNull())
            grantDesks(server.db(), role);
        if (!server.db().commit())
            throw Refusal{QStringLiteral("Could not commit: %1").arg(errorText(server.db().lastError()))};
    } catch (const Refusal &refusal) {
        server.db().rollback();
        say(refusal.message);
        say(QStringLiteral("Nothing was changed on the server."));
        return 1;
    }

    for (const Addition &addition : made.added)
        say(QStringLiteral("Added %1 to the contact tables on the server: %2").arg(QLatin1String(addition.what), QLatin1String(addition.gain)));
    if (made.contactTables) {
        say(QStringLiteral("Created the contact tables on the server"));
        if (source.db().isOpen()) {
            say(QStringLiteral("Copied %1 contacts and %2 pictures from %3; new contacts get ids from %4 on")
                    .arg(copied.contacts).arg(copied.pictures).arg(database).arg(copied.nextId));
            if (copied.missingPictures > 0)
                say(QStringLiteral("%1 contacts were copied without their picture, whose file is missing").arg(copied.missingPictures));
            if (copied.picturesNotRead > 0)
                say(QStringLiteral("%1 contacts were copied without their picture, whose file is not one of %2")
                        .arg(copied.picturesNotRead).arg(copyFrom));
            if (copied.valuesLeftOut > 0)
                say(QStringLiteral("%1 values the server cannot hold were not copied").arg(copied.valuesLeftOut));
        }
    }
    if (!role.isNull())
        say(QStringLiteral("The role %1 may now read and write the contacts and their pictures and follow the record of "
                           "changes, and nothing more")
                .arg(QuotedIdentifier(role)));
    return 0;
}
