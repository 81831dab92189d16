// The setup tool on a PostgreSQL server: the contact tables made in one step or not at all, a
// site's contact database with its pictures moved there whole, or not at all, the record of
// changes added to the tables an earlier version made, and the desks' role given what a desk
// needs and nothing more.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include "TestServer.h"
#include "store/ContactFields.h"
#include "store/Database.h"
#include "store/Failure.h"
#include "store/Recordset.h"
#include "store/ServerSchema.h"

namespace {

struct Run
{
    int status;
    QString output;
};

Run setup(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(SETUP_PROGRAM), arguments);
    if (!process.waitForFinished(300000))
        process.kill();
    process.waitForFinished();
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// A connection of the test's own to a server database, removed with it.
class ServerConnection
{
public:
    explicit ServerConnection(const QString &connectionString)
        : m_name(QStringLiteral("check-%1").arg(++s_count))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        db.setConnectOptions(connectionString);
        m_ok = db.open();
        m_error = db.lastError().text();
    }
    ~ServerConnection() { QSqlDatabase::removeDatabase(m_name); }
    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    static inline int s_count = 0;
    QString m_name;
    bool m_ok = false;
    QString m_error;
};

// Everything the tool could have made or changed in the database: its tables, functions and
// triggers with who may use them and how the functions run, who may connect and use the schema,
// and the contact rows where a contact table exists.
QString serverState(const QString &connectionString)
{
    QString state;
    {
        ServerConnection server(connectionString);
        if (!server.ok())
            return QStringLiteral("no connection: ") + server.error();
        QSqlQuery query(server.db());
        const QStringList inventory = {
            QStringLiteral("SELECT n.nspname || '.' || c.relname || ':' || c.relkind::text || ':' || coalesce(c.relacl::text, '') "
                           "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                           "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast') ORDER BY 1"),
            QStringLiteral("SELECT n.nspname || '.' || p.proname || ':' || p.prosecdef::text || ':' || coalesce(p.proconfig::text, '') "
                           "|| ':' || coalesce(p.proacl::text, '') FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                           "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') ORDER BY 1"),
            QStringLiteral("SELECT tgname || ':' || tgenabled::text FROM pg_trigger WHERE NOT tgisinternal ORDER BY 1"),
            QStringLiteral("SELECT coalesce(datacl::text, '') FROM pg_database WHERE datname = current_database()"),
            QStringLiteral("SELECT nspname || ':' || coalesce(nspacl::text, '') FROM pg_namespace "
                           "WHERE nspname NOT LIKE 'pg\\_%' AND nspname <> 'information_schema' ORDER BY 1"),
        };
        for (const QString &sql : inventory) {
            if (!query.exec(sql))
                return query.lastError().text();
            while (query.next())
                state += query.value(0).toString() + QLatin1Char(',');
            state += QLatin1Char('|');
        }
        if (query.exec(QStringLiteral("SELECT to_regclass('contacts') IS NOT NULL")) && query.next() && query.value(0).toBool()
            && query.exec(QStringLiteral("SELECT * FROM contacts ORDER BY 1"))) {
            while (query.next())
                for (int i = 0; i < query.record().count(); ++i)
                    state += query.value(i).toString() + QLatin1Char(';');
        }
    }
    return state;
}

// The tables as this tool made them before the server kept a record of changes.
// The tables the tool made before the pictures' hashes were kept.
QStringList previousSchema()
{
    QStringList current = ServerSchemaDefinition();
    current.removeAll(PictureHashDefinition());
    return current;
}

// The tables the tool made before the record of changes, too.
QStringList earlierSchema()
{
    QStringList schema = previousSchema();
    for (const QString &statement : ChangeRecordDefinition())
        schema.removeAll(statement);
    return schema;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A program directory with a contact database made by the setup tool and filled straight into
// SQLite, as years of imports and edits leave it: texts of every kind, null and empty fields, gaps
// in the ids, the highest id deleted, and pictures referenced in each way the client resolves them
// (full path as the import stores it, "~name", "~folder\name", elsewhere on the disk, missing, none),
// including different pictures under the same file name.
class SourceSite
{
public:
    bool make(int contacts)
    {
        if (!m_dir.isValid() || !m_elsewhere.isValid())
            return false;
        const Run created = setup({m_dir.path()});
        if (created.status != 0)
            return false;
        QRandomGenerator random(contacts);
        const auto pictureBytes = [&random] {
            QByteArray bytes(64 + int(random.bounded(2000)), Qt::Uninitialized);
            for (char &byte : bytes)
                byte = char(random.bounded(256));
            return bytes;
        };
        // Pictures several contacts share, under one name in three places with different bytes.
        const QString shared = m_dir.filePath("shared.jpg"), sharedElsewhere = m_elsewhere.filePath("shared.jpg"),
                      sharedDeeper = m_elsewhere.filePath("deeper/shared.jpg");
        if (!writeFile(shared, pictureBytes()) || !writeFile(sharedElsewhere, pictureBytes())
            || !writeFile(sharedDeeper, pictureBytes()))
            return false;

        m_ownBang = pictureBytes();
        bool ok = true;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
            db.setDatabaseName(m_dir.filePath("Vezedaz.mdb"));
            ok = db.open() && db.transaction();
            QString sql = QStringLiteral("INSERT INTO Contacts (");
            QString marks;
            for (const ContactField &field : ContactFields) {
                sql += (marks.isEmpty() ? QString() : QStringLiteral(", ")) + QLatin1String(field.name);
                marks += marks.isEmpty() ? QStringLiteral("?") : QStringLiteral(", ?");
            }
            QSqlQuery insert(db);
            ok = ok && insert.prepare(sql + QStringLiteral(") VALUES (") + marks + QLatin1Char(')'));
            // One contact more than asked for, then the last and one in the middle removed again.
            for (int i = 1; ok && i <= contacts + 2; ++i) {
                for (const ContactField &field : ContactFields) {
                    const QString name = QLatin1String(field.name);
                    if (name == QLatin1String("pic")) {
                        insert.addBindValue(pictureReference(i, pictureBytes, shared, sharedElsewhere, sharedDeeper));
                    } else if ((i + int(name.size())) % 11 == 0) {
                        insert.addBindValue(QVariant(QMetaType::fromType<QString>()));   // never written
                    } else if ((i + int(name.size())) % 13 == 0) {
                        insert.addBindValue(QString());
                    } else {
                        insert.addBindValue(QStringLiteral("%1 %2 O'Brien \\ \"Zoë\" €\r\n$1 ?").arg(name).arg(i));
                    }
                }
                ok = insert.exec();
            }
            insert = QSqlQuery();
            ok = ok && QSqlQuery(db).exec(QStringLiteral("DELETE FROM Contacts WHERE ProfileID IN (%1, %2)").arg(contacts / 2).arg(contacts + 2));
            ok = ok && db.commit();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fill"));
        return ok;
    }

    QString path() const { return m_dir.path(); }
    QString database() const { return m_dir.filePath("Vezedaz.mdb"); }
    // The id the source database would have given next.
    qlonglong nextId(int contacts) const { return contacts + 3; }

private:
    template<typename Bytes>
    QString pictureReference(int i, Bytes &pictureBytes, const QString &shared, const QString &sharedElsewhere,
                             const QString &sharedDeeper)
    {
        const QString name = QStringLiteral("p%1.jpg").arg(i);
        switch (i % 10) {
        case 0: return QStringLiteral(" ");
        case 1: return writeFile(m_dir.filePath(name), pictureBytes()) ? m_dir.filePath(name) : QString();
        case 2: return writeFile(m_dir.filePath(name), pictureBytes()) ? QStringLiteral("~") + name : QString();
        case 3: return writeFile(m_dir.filePath("photos/" + name), pictureBytes()) ? QStringLiteral("~photos\\") + name : QString();
        case 4: return writeFile(m_elsewhere.filePath(name), pictureBytes()) ? m_elsewhere.filePath(name) : QString();
        case 5: return m_dir.filePath(QStringLiteral("gone%1.jpg").arg(i));
        case 6: return QStringLiteral("~shared.jpg");
        case 7: return i % 20 == 7 ? sharedElsewhere : sharedDeeper;
        case 8: return shared;
        // A picture of the directory whose name a "!" begins, as the import names a second one.
        default: return i % 20 == 9 ? QString() : writeFile(m_dir.filePath("!shared.jpg"), m_ownBang) ? m_dir.filePath("!shared.jpg") : QString();
        }
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_elsewhere;
    QByteArray m_ownBang;
};

// Runs `statement` on the cluster's maintenance database with `name` put in by the server's own
// quoting (format's %I); the server's error text, empty on success.
QString onCluster(const QString &statement, const QString &name)
{
    ServerConnection cluster(testServerConnection());
    if (!cluster.ok())
        return cluster.error();
    QSqlQuery query(cluster.db());
    query.prepare(QStringLiteral("SELECT format(?::text, ?::text)"));
    query.addBindValue(statement);
    query.addBindValue(name);
    if (!query.exec() || !query.next())
        return query.lastError().text();
    const QString sql = query.value(0).toString();
    return query.exec(sql) ? QString() : query.lastError().text() + QStringLiteral(" in ") + sql;
}

// A role of the test's own on the cluster, dropped again at the end. Declared before the databases
// it is given rights in, which are dropped first.
class ClusterRole
{
public:
    explicit ClusterRole(const QString &name) : m_name(name) { m_error = onCluster(QStringLiteral("CREATE ROLE %I LOGIN"), name); }
    ~ClusterRole() { onCluster(QStringLiteral("DROP ROLE IF EXISTS %I"), m_name); }
    ClusterRole(const ClusterRole &) = delete;
    ClusterRole &operator=(const ClusterRole &) = delete;
    QString name() const { return m_name; }
    QString error() const { return m_error; }

private:
    QString m_name;
    QString m_error;
};

// What `role` may do in the database, beyond what every role may: "table:RIGHT" and "database:",
// "schema:" and "sequence:" rights, in order.
QString rightsOf(const QString &connectionString, const QString &role)
{
    ServerConnection server(connectionString);
    if (!server.ok())
        return server.error();
    QSqlQuery query(server.db());
    query.prepare(QStringLiteral(
        "SELECT string_agg(r, ',' ORDER BY r) FROM ("
        " SELECT t || ':' || p AS r FROM unnest(ARRAY['contacts', 'contactpictures', 'contactchanges']) t,"
        "  unnest(ARRAY['SELECT', 'INSERT', 'UPDATE', 'DELETE', 'TRUNCATE', 'REFERENCES', 'TRIGGER']) p"
        "  WHERE has_table_privilege(?::name, t, p)"
        " UNION ALL SELECT 'sequence:' || s || ':' || p FROM unnest(ARRAY['contactchanges_seq', 'contacts_profileid_seq']) s,"
        "  unnest(ARRAY['USAGE', 'SELECT', 'UPDATE']) p WHERE has_sequence_privilege(?::name, s, p)"
        " UNION ALL SELECT 'schema:' || p FROM unnest(ARRAY['USAGE', 'CREATE']) p WHERE has_schema_privilege(?::name, 'public', p)"
        " UNION ALL SELECT 'database:' || p FROM unnest(ARRAY['CONNECT', 'CREATE']) p"
        "  WHERE has_database_privilege(?::name, current_database(), p)) rights"));
    for (int i = 0; i < 4; ++i)
        query.addBindValue(role);
    if (!query.exec() || !query.next())
        return query.lastError().text();
    return query.value(0).toString();
}

// Exactly what the desks' role gets: connect, use the schema, read and write the contacts and
// pictures, read the record of changes.
const QString DeskRights = QStringLiteral(
    "contactchanges:SELECT,contactpictures:DELETE,contactpictures:INSERT,contactpictures:SELECT,contactpictures:UPDATE,"
    "contacts:DELETE,contacts:INSERT,contacts:SELECT,contacts:UPDATE,database:CONNECT,schema:USAGE");

// The last name of every contact the record set holds, in its order.
QStringList lastNames(Recordset &records)
{
    QStringList names;
    if (records.RecordCount() > 0) {
        for (records.MoveFirst(); !records.Eof(); records.MoveNext())
            names << records.Fields(QStringLiteral("LName")).toString();
    }
    return names;
}

// Two desks on `connection` work one contact through, each following the other: an import's
// writes with its picture, a save and a delete.
void desksWorkAContact(const QString &connection)
{
    try {
        Database a, b;
        a.OpenServer(connection);
        b.OpenServer(connection);
        const auto atA = a.OpenRecordset(QLatin1String(ContactListQuery)), atB = b.OpenRecordset(QLatin1String(ContactListQuery));
        // An import's writes: the contact, then its picture.
        atA->AddNew();
        atA->Collect(QStringLiteral("FName"), QStringLiteral("Anna"));
        atA->Collect(QStringLiteral("LName"), QStringLiteral("Berg"));
        atA->Collect(QStringLiteral("pic"), QStringLiteral("~anna.jpg"));
        atA->Update();
        const qlonglong id = atA->addedId().toLongLong();
        a.storePicture(id, QStringLiteral("anna.jpg"), QByteArray("JPEG bytes"));
        QVERIFY(atB->Refresh());
        QCOMPARE(lastNames(*atB), QStringList{"Berg"});
        const std::optional<StoredPicture> picture = b.pictureFor(id);
        QVERIFY(picture);
        QCOMPARE(picture->bytes, QByteArray("JPEG bytes"));
        // The server keeps the hash of the bytes, whatever tables the site had before.
        const std::optional<PictureFingerprint> print = b.pictureFingerprint(id);
        QVERIFY(print);
        QCOMPARE(print->sha256, QCryptographicHash::hash("JPEG bytes", QCryptographicHash::Sha256));

        // A save at one desk reaches the other; so does a delete, which takes the picture with it.
        QVERIFY(atB->MoveToId(id));
        atB->Edit();
        atB->Collect(QStringLiteral("LName"), QStringLiteral("Borg"));
        atB->Update();
        QVERIFY(atA->Refresh());
        QCOMPARE(lastNames(*atA), QStringList{"Borg"});
        QVERIFY(atA->MoveToId(id));
        atA->Delete();
        QVERIFY(atB->Refresh());
        QCOMPARE(atB->RecordCount(), 0);
        QVERIFY(!b.pictureFor(id));
        a.Close();
        b.Close();
    } catch (const Failure &failure) {
        QFAIL(qPrintable(failure.text()));
    }
}

QString expandedPicture(const QString &pic, const QString &programDir)
{
    QString path = pic;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path.startsWith(QLatin1Char('~')) ? programDir + QLatin1Char('/') + path.mid(1) : path;
}

} // namespace

class tst_ServerSetup : public QObject
{
    Q_OBJECT

private slots:
    void createsTheContactTablesOnAnEmptyServer();
    void refusesAServerThatHasThemAlready_data();
    void refusesAServerThatHasThemAlready();
    void refusesWrongArgumentsAndUnreachableServers_data();
    void refusesWrongArgumentsAndUnreachableServers();
    void copiesEveryContactAndPictureOfASite();
    void aCopyThatFailsNamesTheContactAndChangesNothing();
    void copiesWhatTheServerCanHoldAndNamesTheRest();
    void copyReadsOnlyTheSitesOwnPictures();
    void aKilledCopyLeavesTheServerAsItWas();
    void addsTheRecordOfChangesToAnEarlierSite();
    void addsThePicturesHashesToAnEarlierSite_data();
    void addsThePicturesHashesToAnEarlierSite();
    void desksWorkAsTheRoleTheSiteOwnerGrants_data();
    void desksWorkAsTheRoleTheSiteOwnerGrants();
    void theDesksRoleIsRefusedWhatNoDeskDoes_data();
    void theDesksRoleIsRefusedWhatNoDeskDoes();
    void grantsARoleWhateverItsName_data();
    void grantsARoleWhateverItsName();
    void refusesARoleThatIsNoDesksOwn_data();
    void refusesARoleThatIsNoDesksOwn();
};

void tst_ServerSetup::createsTheContactTablesOnAnEmptyServer()
{
    TestServerDatabase database(TestServerDatabase::Schema::None);
    QVERIFY2(database.error().isEmpty(), qPrintable(database.error()));
    const Run run = setup({"--server", database.connectionString()});
    QVERIFY2(run.status == 0, qPrintable(run.output));

    ServerConnection server(database.connectionString());
    QVERIFY2(server.ok(), qPrintable(server.error()));
    QSqlQuery query(server.db());
    QVERIFY(query.exec("SELECT * FROM Contacts"));
    QVERIFY(!query.next());
    QCOMPARE(query.record().count(), 25);
    for (const ContactField &field : ContactFields)
        QVERIFY2(query.record().indexOf(field.name) > 0, field.name);
    // The server gives the ids, and a picture goes with its contact.
    QVERIFY(query.exec("INSERT INTO Contacts (lname) VALUES ('Berg') RETURNING profileid") && query.next());
    const qlonglong id = query.value(0).toLongLong();
    QCOMPARE(id, 1);
    QVERIFY(query.exec(QString("INSERT INTO ContactPictures (profileid, name, bytes) VALUES (%1, 'a.jpg', 'x')").arg(id)));
    QVERIFY(query.exec("DELETE FROM Contacts"));
    QVERIFY(query.exec("SELECT count(*) FROM ContactPictures") && query.next());
    QCOMPARE(query.value(0).toInt(), 0);
    QVERIFY(query.exec("SELECT count(*) FROM pg_trigger WHERE tgname = 'contacts_changed'") && query.next());
    QCOMPARE(query.value(0).toInt(), 1);
    // The record of changes keeps the deleted contact.
    QVERIFY(query.exec("SELECT profileid FROM ContactChanges") && query.next());
    QCOMPARE(query.value(0).toLongLong(), id);
}

void tst_ServerSetup::refusesAServerThatHasThemAlready_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<bool>("copy");
    QTest::addColumn<QString>("message");
    QTest::newRow("a contact table with contacts")
        << "CREATE TABLE Contacts (ProfileID bigint, LName text); INSERT INTO Contacts VALUES (7, 'Berg')" << false
        << "already has a contact table";
    QTest::newRow("a contact table, and a site to copy")
        << "CREATE TABLE contacts (profileid bigint); INSERT INTO contacts VALUES (7)" << true
        << "already has a contact table";
    QTest::newRow("a contact table in another schema on the path")
        << "CREATE SCHEMA site; CREATE TABLE site.contacts (profileid bigint); "
           "ALTER DATABASE %N SET search_path = site, public"
        << false << "site.contacts";
    // Made halfway by something else: the tool stops at the first object that is there, and what
    // it made before that goes too.
    QTest::newRow("a picture table alone") << "CREATE TABLE ContactPictures (x int)" << true << "contactpictures";
    QTest::newRow("the notification function")
        << "CREATE FUNCTION contacts_changed_notify() RETURNS int LANGUAGE sql AS 'SELECT 1'" << false
        << "contacts_changed_notify";
    QTest::newRow("a record of changes alone") << "CREATE TABLE ContactChanges (x int)" << false << "contactchanges";
    // The tables this tool makes ("%current"), made before the pictures' hashes ("%previous"), or
    // before the record of changes too ("%earlier").
    QTest::newRow("the current tables") << "%current" << false << "already has a contact table";
    QTest::newRow("the current tables, and a site to copy") << "%current" << true << "already has a contact table";
    QTest::newRow("an earlier version's tables, and a site to copy") << "%earlier" << true << "already has a contact table";
    QTest::newRow("the previous version's tables, and a site to copy") << "%previous" << true << "already has a contact table";
    QTest::newRow("the previous version's record of changes made halfway")
        << "%previous; DROP FUNCTION contactchanges_statement() CASCADE" << false << "already has a contact table";
    QTest::newRow("an earlier version's tables without pictures")
        << "%earlier; DROP TABLE ContactPictures" << false << "already has a contact table";
}

void tst_ServerSetup::refusesAServerThatHasThemAlready()
{
    QFETCH(QString, existing);
    QFETCH(bool, copy);
    QFETCH(QString, message);
    TestServerDatabase database(TestServerDatabase::Schema::None);
    QVERIFY2(database.error().isEmpty(), qPrintable(database.error()));
    for (const QString &part : existing.split("; ")) {
        const QStringList statements = part == "%current" ? ServerSchemaDefinition()
                                       : part == "%earlier"  ? earlierSchema()
                                       : part == "%previous" ? previousSchema()
                                                            : QStringList{QString(part).replace("%N", database.name())};
        for (const QString &statement : statements)
            QCOMPARE(database.exec(statement), QString());
    }
    SourceSite site;
    QVERIFY(site.make(20));
    const QString before = serverState(database.connectionString());

    QStringList arguments = {"--server", database.connectionString()};
    if (copy)
        arguments << "--copy-from" << site.path();
    const Run run = setup(arguments);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.output.contains(message, Qt::CaseInsensitive) && run.output.contains("Nothing was changed"),
             qPrintable(run.output));
    QCOMPARE(serverState(database.connectionString()), before);
}

void tst_ServerSetup::refusesWrongArgumentsAndUnreachableServers_data()
{
    QTest::addColumn<QStringList>("arguments");   // %S: the test database, %D: a program directory
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("no connection string") << QStringList{"--server"} << 2 << "usage";
    QTest::newRow("an empty connection string") << QStringList{"--server", ""} << 2 << "usage";
    QTest::newRow("a copy without a server") << QStringList{"--copy-from", "%D"} << 2 << "usage";
    QTest::newRow("two servers") << QStringList{"--server", "%S", "--server", "%S"} << 2 << "usage";
    QTest::newRow("an unknown option") << QStringList{"--server", "%S", "--force"} << 2 << "usage";
    QTest::newRow("a grant without a role") << QStringList{"--server", "%S", "--grant"} << 2 << "usage";
    QTest::newRow("a grant to an empty role") << QStringList{"--server", "%S", "--grant", ""} << 2 << "usage";
    QTest::newRow("two grants") << QStringList{"--server", "%S", "--grant", "a", "--grant", "b"} << 2 << "usage";
    QTest::newRow("a directory without a contact database")
        << QStringList{"--server", "%S", "--copy-from", "%D/empty"} << 1 << "no contact database";
    QTest::newRow("a database that is not there")
        << QStringList{"--server", "%S dbname=not_there password=Secret-Word-42"} << 1 << "Could not connect";
    QTest::newRow("a connection string libpq cannot read")
        << QStringList{"--server", "host='unclosed password=Secret-Word-42"} << 1 << "Could not connect";
    QTest::newRow("a server that is not there")
        << QStringList{"--server", "host=/nonexistent dbname=x user=y password=Secret-Word-42"} << 1 << "Could not connect";
}

void tst_ServerSetup::refusesWrongArgumentsAndUnreachableServers()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    TestServerDatabase database(TestServerDatabase::Schema::None);
    QVERIFY2(database.error().isEmpty(), qPrintable(database.error()));
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("empty"));
    for (QString &argument : arguments)
        argument.replace("%S", database.connectionString()).replace("%D", dir.path());
    const QString before = serverState(database.connectionString());

    const Run run = setup(arguments);
    QCOMPARE(run.status, status);
    QVERIFY2(run.output.contains(message, Qt::CaseInsensitive), qPrintable(run.output));
    QVERIFY2(!run.output.contains("Secret-Word-42"), qPrintable(run.output));
    QCOMPARE(serverState(database.connectionString()), before);
    QCOMPARE(QDir(dir.filePath("empty")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void tst_ServerSetup::copiesEveryContactAndPictureOfASite()
{
    const int contacts = 10000;
    SourceSite site;
    QVERIFY(site.make(contacts));
    const QByteArray sourceBefore = QCryptographicHash::hash(fileBytes(site.database()), QCryptographicHash::Sha256);
    TestServerDatabase database(TestServerDatabase::Schema::None);
    QVERIFY2(database.error().isEmpty(), qPrintable(database.error()));

    const Run run = setup({"--server", database.connectionString(), "--copy-from", site.path()});
    QVERIFY2(run.status == 0, qPrintable(run.output.right(2000)));
    QVERIFY2(run.output.contains(QString("Copied %1 contacts").arg(contacts)), qPrintable(run.output.right(2000)));
    // A contact whose picture file is gone is named, and copied all the same.
    QVERIFY2(run.output.contains(QString("Contact 5 - FName 5 O'Brien")) && run.output.contains("gone5.jpg"),
             qPrintable(run.output.left(2000)));
    // So is one whose picture is outside the site's directory, which is not read.
    QVERIFY2(run.output.contains(QRegularExpression("Contact 4 - FName 4 [^\\n]*\\n[^\\n]*\\n[^\\n]*: the picture [^ ]*/p4.jpg is not a "
                                                    "picture file of")),
             qPrintable(run.output.left(3000)));
    QCOMPARE(QCryptographicHash::hash(fileBytes(site.database()), QCryptographicHash::Sha256), sourceBefore);

    ServerConnection server(database.connectionString());
    QVERIFY2(server.ok(), qPrintable(server.error()));
    {
        QSqlDatabase sqlite = QSqlDatabase::addDatabase("QSQLITE", "source");
        sqlite.setDatabaseName(site.database());
        QVERIFY(sqlite.open());
        QSqlQuery source(sqlite), copy(server.db());
        QVERIFY(source.exec("SELECT * FROM Contacts ORDER BY ProfileID"));
        QVERIFY(copy.exec("SELECT c.*, p.name AS picture_name, p.bytes AS picture_bytes FROM contacts c "
                          "LEFT JOIN contactpictures p USING (profileid) ORDER BY profileid"));
        QHash<QString, QByteArray> bytesByName;
        int rows = 0, pictures = 0;
        while (source.next()) {
            QVERIFY2(copy.next(), "fewer contacts on the server");
            ++rows;
            const qlonglong id = source.value("ProfileID").toLongLong();
            QCOMPARE(copy.value("profileid").toLongLong(), id);
            for (const ContactField &field : ContactFields) {
                if (QLatin1String(field.name) == QLatin1String("pic"))
                    continue;
                const QVariant was = source.value(field.name), is = copy.value(QString(field.name).toLower());
                QVERIFY2(was.isNull() == is.isNull() && was.toString() == is.toString(),
                         qPrintable(QString("contact %1, %2: %3 became %4").arg(id).arg(field.name, was.toString(), is.toString())));
            }
            const QVariant pic = source.value("pic");
            const QString path = expandedPicture(pic.toString(), site.path());
            const bool hasPicture = !pic.isNull() && pic.toString() != " " && QFileInfo(path).isFile()
                                    && path.startsWith(site.path() + "/");
            if (!hasPicture) {
                // No picture, its file is gone or outside the site's directory: the reference stays
                // as it was, and no bytes go over.
                QCOMPARE(copy.value("pic").isNull(), pic.isNull());
                QCOMPARE(copy.value("pic").toString(), pic.toString());
                QVERIFY(copy.value("picture_name").isNull());
                continue;
            }
            ++pictures;
            const QString name = copy.value("picture_name").toString();
            const QByteArray bytes = copy.value("picture_bytes").toByteArray();
            QCOMPARE(copy.value("pic").toString(), "~" + name);
            QVERIFY2(bytes == fileBytes(path), qPrintable(QString("contact %1: picture bytes differ").arg(id)));
            // Named after its file; a different picture under a taken name gets "!" before it.
            const auto plain = [](QString text) {
                while (text.startsWith('!'))
                    text.remove(0, 1);
                return text;
            };
            QCOMPARE(plain(name), plain(QFileInfo(path).fileName()));
            QVERIFY2(bytesByName.value(name, bytes) == bytes, qPrintable("two pictures under " + name));
            bytesByName.insert(name, bytes);
            // The directory moved from goes on as a desk with the pictures it has: a file there under
            // a server name is that very picture.
            const QString local = site.path() + "/" + name;
            QVERIFY2(!QFileInfo::exists(local) || fileBytes(local) == bytes,
                     qPrintable(QString("contact %1 would show the directory's %2, another picture").arg(id).arg(name)));
        }
        QVERIFY2(!copy.next(), "more contacts on the server");
        QCOMPARE(rows, contacts);
        QVERIFY(pictures > contacts / 2);
        QVERIFY(bytesByName.contains("shared.jpg") && bytesByName.contains("!shared.jpg"));
    }
    QSqlDatabase::removeDatabase("source");

    // A new contact never takes an id the site gave before, even one deleted since.
    QSqlQuery query(server.db());
    QVERIFY(query.exec("INSERT INTO Contacts (lname) VALUES ('New') RETURNING profileid") && query.next());
    QCOMPARE(query.value(0).toLongLong(), site.nextId(contacts));
}

namespace {

// Sets one contact's fields in the site's database, as a desk may have left them.
bool setFields(const QString &database, qlonglong id, const QList<std::pair<QString, QVariant>> &fields)
{
    bool ok = false;
    {
        QSqlDatabase sqlite = QSqlDatabase::addDatabase("QSQLITE", "spoil");
        sqlite.setDatabaseName(database);
        QSqlQuery spoil(sqlite);
        QStringList assignments;
        for (const auto &[name, value] : fields)
            assignments << name + " = ?";
        ok = sqlite.open() && spoil.prepare("UPDATE Contacts SET " + assignments.join(", ") + " WHERE ProfileID = ?");
        for (const auto &[name, value] : fields)
            spoil.addBindValue(value);
        spoil.addBindValue(id);
        ok = ok && spoil.exec() && spoil.numRowsAffected() == 1;
    }
    QSqlDatabase::removeDatabase("spoil");
    return ok;
}

} // namespace

void tst_ServerSetup::aCopyThatFailsNamesTheContactAndChangesNothing()
{
    SourceSite site;
    QVERIFY(site.make(30));
    QVERIFY(setFields(site.database(), 18, {{"FName", "Refused"}}));
    TestServerDatabase database(TestServerDatabase::Schema::None);
    QVERIFY2(database.error().isEmpty(), qPrintable(database.error()));
    // The server refuses the contact copied in the middle: a check the contact table gets as soon
    // as the tool makes it.
    const QString refusing = database.exec(
        "CREATE FUNCTION refuse_one_contact() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF to_regclass('contacts') IS NOT NULL AND NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'no_refused') "
        "THEN ALTER TABLE contacts ADD CONSTRAINT no_refused CHECK (fname IS DISTINCT FROM 'Refused'); END IF; END $$; "
        "CREATE EVENT TRIGGER refuse_one_contact ON ddl_command_end EXECUTE FUNCTION refuse_one_contact()");
    QVERIFY2(refusing.isEmpty(), qPrintable(refusing));
    const QString before = serverState(database.connectionString());

    const Run run = setup({"--server", database.connectionString(), "--copy-from", site.path()});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.output.contains("contact 18 - Refused LName 18") && run.output.contains("Nothing was changed"),
             qPrintable(run.output));
    QCOMPARE(serverState(database.connectionString()), before);
}

void tst_ServerSetup::copiesWhatTheServerCanHoldAndNamesTheRest()
{
    SourceSite site;
    QVERIFY(site.make(30));
    // Texts with a NUL character, which the server cannot hold, and an empty picture file.
    const QString nul = QString("before") + QChar(0) + "after";
    QVERIFY(setFields(site.database(), 18, {{"FName", "Nul"}, {"Notes", nul}, {"EMail", nul}}));
    QVERIFY(setFields(site.database(), 21, {{"pic", "~empty.jpg"}}));
    QVERIFY(writeFile(site.path() + "/empty.jpg", {}));
    TestServerDatabase database(TestServerDatabase::Schema::None);
    QVERIFY2(database.error().isEmpty(), qPrintable(database.error()));

    const Run run = setup({"--server", database.connectionString(), "--copy-from", site.path()});
    QVERIFY2(run.status == 0, qPrintable(run.output));
    QVERIFY2(run.output.contains("Copied 30 contacts"), qPrintable(run.output));
    // Each value left out is named with its contact and field.
    for (const char *field : {"Notes", "EMail"})
        QVERIFY2(run.output.contains(QRegularExpression(QString("Contact 18 - Nul LName 18[^\\n]*\\n[^\\n]*: its %1 could not be "
                                                                 "copied \\(22021 ").arg(field))),
                 qPrintable(run.output));

    ServerConnection server(database.connectionString());
    QVERIFY2(server.ok(), qPrintable(server.error()));
    QSqlQuery copy(server.db());
    QVERIFY(copy.exec("SELECT fname, notes, email, lname FROM contacts WHERE profileid = 18") && copy.next());
    QCOMPARE(copy.value(0).toString(), "Nul");
    QVERIFY(copy.value(1).isNull() && copy.value(2).isNull());
    QCOMPARE(copy.value(3).toString(), "LName 18 O'Brien \\ \"Zoë\" €\r\n$1 ?");
    QVERIFY(copy.exec("SELECT c.pic, p.name, p.bytes IS NOT NULL, length(p.bytes) FROM contacts c "
                      "JOIN contactpictures p USING (profileid) WHERE profileid = 21") && copy.next());
    QCOMPARE(copy.value(0).toString(), "~" + copy.value(1).toString());
    QVERIFY(copy.value(2).toBool());
    QCOMPARE(copy.value(3).toInt(), 0);
}

void tst_ServerSetup::copyReadsOnlyTheSitesOwnPictures()
{
    SourceSite site;
    QVERIFY(site.make(30));
    QTemporaryDir outside;
    const QString secret = writeFile(outside.filePath("secret.jpg"), "secret bytes") ? outside.filePath("secret.jpg") : QString();
    QVERIFY(!secret.isEmpty());
    QVERIFY(QFile::link(secret, site.path() + "/link.jpg"));
    QVERIFY(QFile::link(site.path() + "/Amoravia.ini", site.path() + "/settings.jpg"));
    QVERIFY(writeFile(site.path() + "/inside.jpg", "inside bytes"));
    // Contact by contact: a row naming a file elsewhere, or one of the program's own, and one of the site's.
    const QList<std::pair<int, QString>> rows = {
        {11, "~../" + QFileInfo(outside.path()).fileName() + "/secret.jpg"},
        {12, secret},
        {13, "~link.jpg"},
        {14, "~Amoravia.ini"},
        {19, "~settings.jpg"},   // 15 is one of the contacts deleted
        {16, site.path() + "/Vezedaz.mdb"},
        {17, "~inside.jpg"},
    };
    for (const auto &[id, pic] : rows)
        QVERIFY(setFields(site.database(), id, {{"pic", pic}}));
    TestServerDatabase database(TestServerDatabase::Schema::None);
    QVERIFY2(database.error().isEmpty(), qPrintable(database.error()));

    const Run run = setup({"--server", database.connectionString(), "--copy-from", site.path()});
    QVERIFY2(run.status == 0, qPrintable(run.output));
    ServerConnection server(database.connectionString());
    QVERIFY2(server.ok(), qPrintable(server.error()));
    QSqlQuery copy(server.db());
    for (const auto &[id, pic] : rows) {
        QVERIFY(copy.exec(QString("SELECT c.pic, p.bytes FROM contacts c LEFT JOIN contactpictures p USING (profileid) "
                                  "WHERE profileid = %1").arg(id))
                && copy.next());
        if (id == 17) {
            QCOMPARE(copy.value(1).toByteArray(), QByteArray("inside bytes"));
            continue;
        }
        // Not read: the row keeps what it named, no bytes go over, and the output names the path.
        QVERIFY2(copy.value(1).isNull(), qPrintable(pic));
        QCOMPARE(copy.value(0).toString(), pic);
        QVERIFY2(run.output.contains(QRegularExpression(
                     QString("Contact %1 - FName %1 [^\\n]*\\n[^\\n]*\\n[^\\n]*: the picture [^\\n]* is not a picture file of").arg(id))),
                 qPrintable(run.output));
    }
    QVERIFY(!copy.exec("SELECT 1 FROM contactpictures WHERE bytes = 'secret bytes'::bytea") || !copy.next());
}

void tst_ServerSetup::aKilledCopyLeavesTheServerAsItWas()
{
    const int contacts = 10000;
    SourceSite site;
    QVERIFY(site.make(contacts));
    TestServerDatabase database(TestServerDatabase::Schema::None);
    QVERIFY2(database.error().isEmpty(), qPrintable(database.error()));
    const QString before = serverState(database.connectionString());

    QProcess process;
    process.start(QStringLiteral(SETUP_PROGRAM), {"--server", database.connectionString(), "--copy-from", site.path()});
    QString output;
    while (!output.contains("Copied") && process.waitForReadyRead(60000))
        output += QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(output.contains(QString("Copied 500 of %1 contacts").arg(contacts)), qPrintable(output));
    process.kill();   // SIGKILL: no chance to clean up
    QVERIFY(process.waitForFinished());
    output += QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(!output.contains("Created the contact tables"), "the copy ended before it could be interrupted");
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);

    QCOMPARE(serverState(database.connectionString()), before);
    // Nothing is left half-made or locked: the same copy runs through afterwards.
    const Run again = setup({"--server", database.connectionString(), "--copy-from", site.path()});
    QVERIFY2(again.status == 0, qPrintable(again.output.right(2000)));
    ServerConnection server(database.connectionString());
    QSqlQuery query(server.db());
    QVERIFY(query.exec("SELECT count(*) FROM contacts") && query.next());
    QCOMPARE(query.value(0).toInt(), contacts);
}

// A site set up before the server kept a record of changes: desks of this version are told to run
// the tool, which adds the record, filled with every contact there is, once.
void tst_ServerSetup::addsTheRecordOfChangesToAnEarlierSite()
{
    TestServerDatabase database(TestServerDatabase::Schema::None);
    QVERIFY2(database.error().isEmpty(), qPrintable(database.error()));
    for (const QString &statement : earlierSchema())
        QCOMPARE(database.exec(statement), QString());
    QCOMPARE(database.exec("INSERT INTO Contacts (LName) SELECT 'n' || i FROM generate_series(1, 5) i"), QString());
    QCOMPARE(database.exec("DELETE FROM Contacts WHERE ProfileID = 2"), QString());
    {
        Database desk;
        try {
            desk.OpenServer(database.connectionString());
            QFAIL("a desk opened contact tables without a record of changes");
        } catch (const Failure &failure) {
            QCOMPARE(failure.number, FailureNumber::NoChangeRecord);
        }
    }
    const QString contactsBefore = serverState(database.connectionString()).section('|', -1);

    const Run added = setup({"--server", database.connectionString()});
    QVERIFY2(added.status == 0, qPrintable(added.output));
    QVERIFY2(added.output.contains("Added the record of changes"), qPrintable(added.output));
    QCOMPARE(serverState(database.connectionString()).section('|', -1), contactsBefore);
    {
        ServerConnection server(database.connectionString());
        QVERIFY2(server.ok(), qPrintable(server.error()));
        QSqlQuery query(server.db());
        QVERIFY(query.exec("SELECT string_agg(profileid::text, ',' ORDER BY seq) FROM ContactChanges") && query.next());
        QCOMPARE(query.value(0).toString(), "1,3,4,5");
        // From here on every change is recorded, under a number above those.
        QVERIFY(query.exec("UPDATE Contacts SET City = 'Brno' WHERE ProfileID = 3"));
        QVERIFY(query.exec("SELECT profileid FROM ContactChanges ORDER BY seq DESC LIMIT 1") && query.next());
        QCOMPARE(query.value(0).toLongLong(), 3);
    }
    Database desk;
    desk.OpenServer(database.connectionString());
    QVERIFY(desk.isOpen());
    desk.Close();

    // Once is enough: a second run refuses and changes nothing.
    const QString before = serverState(database.connectionString());
    const Run again = setup({"--server", database.connectionString()});
    QCOMPARE(again.status, 1);
    QVERIFY2(again.output.contains("already has a contact table") && again.output.contains("Nothing was changed"),
             qPrintable(again.output));
    QCOMPARE(serverState(database.connectionString()), before);
}

void tst_ServerSetup::addsThePicturesHashesToAnEarlierSite_data()
{
    QTest::addColumn<QString>("tables");
    QTest::addColumn<bool>("addsChangeRecord");
    QTest::newRow("the previous version's") << "previous" << false;
    QTest::newRow("an earlier version's") << "earlier" << true;
}

// Tables made before the server kept the pictures' hashes get them, filled for every picture there
// is; desks work on such tables before that too.
void tst_ServerSetup::addsThePicturesHashesToAnEarlierSite()
{
    QFETCH(QString, tables);
    QFETCH(bool, addsChangeRecord);
    TestServerDatabase database(TestServerDatabase::Schema::None);
    QVERIFY2(database.error().isEmpty(), qPrintable(database.error()));
    for (const QString &statement : tables == "previous" ? previousSchema() : earlierSchema())
        QCOMPARE(database.exec(statement), QString());
    QCOMPARE(database.exec("INSERT INTO Contacts (LName) SELECT 'n' || i FROM generate_series(1, 3) i"), QString());
    QCOMPARE(database.exec("INSERT INTO ContactPictures (ProfileID, Name, Bytes) "
                           "SELECT ProfileID, 'same.jpg', convert_to('picture ' || ProfileID, 'UTF8') FROM Contacts"),
             QString());
    if (!addsChangeRecord) {
        Database desk;
        desk.OpenServer(database.connectionString());
        QCOMPARE(desk.pictureFingerprint(2)->sha256, QCryptographicHash::hash("picture 2", QCryptographicHash::Sha256));
    }

    const Run added = setup({"--server", database.connectionString()});
    QVERIFY2(added.status == 0, qPrintable(added.output));
    QVERIFY2(added.output.contains("Added the pictures' hashes"), qPrintable(added.output));
    QCOMPARE(added.output.contains("Added the record of changes"), addsChangeRecord);
    {
        ServerConnection server(database.connectionString());
        QVERIFY2(server.ok(), qPrintable(server.error()));
        QSqlQuery query(server.db());
        QVERIFY(query.exec("SELECT count(*) FROM ContactPictures WHERE sha256 = sha256(bytes)") && query.next());
        QCOMPARE(query.value(0).toInt(), 3);
        // Kept by the server for the pictures stored from now on, whoever stores them.
        QVERIFY(query.exec("UPDATE ContactPictures SET Bytes = 'new bytes' WHERE ProfileID = 3"));
    }
    Database desk;
    desk.OpenServer(database.connectionString());
    QCOMPARE(desk.pictureFingerprint(3)->sha256, QCryptographicHash::hash("new bytes", QCryptographicHash::Sha256));
    desk.Close();

    const QString before = serverState(database.connectionString());
    const Run again = setup({"--server", database.connectionString()});
    QCOMPARE(again.status, 1);
    QVERIFY2(again.output.contains("already has a contact table"), qPrintable(again.output));
    QCOMPARE(serverState(database.connectionString()), before);
}

void tst_ServerSetup::desksWorkAsTheRoleTheSiteOwnerGrants_data()
{
    QTest::addColumn<QString>("tables");   // what the owner made before
    QTest::newRow("a new site") << "none";
    QTest::newRow("tables an earlier version made") << "earlier";
    QTest::newRow("tables the previous version made") << "previous";
    QTest::newRow("tables made without a grant") << "current";
}

// As a site's administrator sets it up: an owner that is no superuser runs the tool with --grant,
// and desks that connect as the desks' role work the contacts and pictures and follow each other.
void tst_ServerSetup::desksWorkAsTheRoleTheSiteOwnerGrants()
{
    QFETCH(QString, tables);
    const ClusterRole owner(QStringLiteral("amoravia_site_owner"));
    QVERIFY2(owner.error().isEmpty(), qPrintable(owner.error()));
    TestServerDatabase database(TestServerDatabase::Schema::None);
    QVERIFY2(database.error().isEmpty(), qPrintable(database.error()));
    QCOMPARE(database.exec(QStringLiteral("ALTER DATABASE %1 OWNER TO %2").arg(database.name(), owner.name())), QString());
    const QString asOwner = database.connectionString() + QStringLiteral(" user=") + owner.name();
    if (tables != "none") {
        ServerConnection server(asOwner);
        QVERIFY2(server.ok(), qPrintable(server.error()));
        QSqlQuery query(server.db());
        const QStringList schema = tables == "earlier"    ? earlierSchema()
                                   : tables == "previous" ? previousSchema()
                                                          : ServerSchemaDefinition();
        for (const QString &statement : schema)
            QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
    }

    const Run run = setup({"--server", asOwner, "--grant", DeskRole});
    QVERIFY2(run.status == 0, qPrintable(run.output));
    QVERIFY2(run.output.contains(QStringLiteral("The role \"%1\" may now read and write").arg(DeskRole)), qPrintable(run.output));
    QCOMPARE(rightsOf(database.connectionString(), DeskRole), DeskRights);

    desksWorkAContact(database.deskConnection());
    if (QTest::currentTestFailed())
        return;

    // Twice is harmless: the grant is the same, and nothing else changes. The record of changes is
    // written with its owner's rights, from the schema alone.
    const QString before = serverState(database.connectionString());
    QVERIFY2(before.contains(QStringLiteral("public.contactchanges_row:true:{\"search_path=public, pg_temp\"}:")),
             qPrintable(before));
    const Run again = setup({"--server", asOwner, "--grant", DeskRole});
    QVERIFY2(again.status == 0, qPrintable(again.output));
    QCOMPARE(serverState(database.connectionString()), before);
    QCOMPARE(rightsOf(database.connectionString(), DeskRole), DeskRights);
}

void tst_ServerSetup::theDesksRoleIsRefusedWhatNoDeskDoes_data()
{
    QTest::addColumn<QString>("statement");
    QTest::newRow("drop the contacts") << "DROP TABLE contacts CASCADE";
    QTest::newRow("drop the pictures") << "DROP TABLE contactpictures";
    QTest::newRow("empty the contacts") << "TRUNCATE contacts CASCADE";
    QTest::newRow("add a column") << "ALTER TABLE contacts ADD COLUMN extra text";
    QTest::newRow("turn the triggers off") << "ALTER TABLE contacts DISABLE TRIGGER USER";
    QTest::newRow("take the contacts over") << "ALTER TABLE contacts OWNER TO amoravia_desk";
    QTest::newRow("a table of its own in the schema") << "CREATE TABLE public.desk_table (x int)";
    QTest::newRow("a trigger of its own") << "CREATE TRIGGER desk_trigger BEFORE INSERT ON contacts FOR EACH ROW "
                                              "EXECUTE FUNCTION contactchanges_row()";
    QTest::newRow("a trigger function replaced")
        << "CREATE OR REPLACE FUNCTION contactchanges_row() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NULL; END$$";
    QTest::newRow("empty the record of changes") << "DELETE FROM contactchanges";
    QTest::newRow("renumber the record of changes") << "UPDATE contactchanges SET seq = seq + 100";
    QTest::newRow("a change recorded by hand") << "SELECT contactchanges_note(1)";
    QTest::newRow("a change number taken by hand") << "SELECT nextval('contactchanges_seq')";
    QTest::newRow("the next id set by hand") << "SELECT setval(pg_get_serial_sequence('contacts', 'profileid'), 1)";
}

void tst_ServerSetup::theDesksRoleIsRefusedWhatNoDeskDoes()
{
    QFETCH(QString, statement);
    TestServerDatabase database(TestServerDatabase::Schema::None);
    QVERIFY2(database.error().isEmpty(), qPrintable(database.error()));
    const Run run = setup({"--server", database.connectionString(), "--grant", DeskRole});
    QVERIFY2(run.status == 0, qPrintable(run.output));
    QCOMPARE(database.exec("INSERT INTO contacts (lname) VALUES ('Berg')"), QString());
    const QString before = serverState(database.connectionString());

    ServerConnection desk(database.deskConnection());
    QVERIFY2(desk.ok(), qPrintable(desk.error()));
    QSqlQuery query(desk.db());
    QVERIFY2(!query.exec(statement), "the desks' role was allowed it");
    QCOMPARE(query.lastError().nativeErrorCode(), QStringLiteral("42501"));   // insufficient privilege
    QCOMPARE(serverState(database.connectionString()), before);
}

void tst_ServerSetup::grantsARoleWhateverItsName_data()
{
    QTest::addColumn<QString>("role");
    QTest::newRow("a quote and a statement") << "desk\"; DROP TABLE contacts; --";
    QTest::newRow("a space and capitals") << "Front Desk";
    QTest::newRow("a semicolon") << "desk;DROP TABLE contacts";
    QTest::newRow("an apostrophe") << "o'desk' OR '1'='1";
    QTest::newRow("a dot") << "public.desk";
}

// The role name is a name, however it is spelt: no part of it reaches the server as SQL.
void tst_ServerSetup::grantsARoleWhateverItsName()
{
    QFETCH(QString, role);
    const ClusterRole desk(role);
    QVERIFY2(desk.error().isEmpty(), qPrintable(desk.error()));
    TestServerDatabase database(TestServerDatabase::Schema::None);
    QVERIFY2(database.error().isEmpty(), qPrintable(database.error()));

    const Run run = setup({"--server", database.connectionString(), "--grant", role});
    QVERIFY2(run.status == 0, qPrintable(run.output));
    QVERIFY2(serverState(database.connectionString()).contains("public.contacts:r"), "the contacts are gone");
    QCOMPARE(rightsOf(database.connectionString(), role), DeskRights);
    // The rights went to that role, not to one whose name a part of it spells.
    QCOMPARE(rightsOf(database.connectionString(), DeskRole), QStringLiteral("database:CONNECT,schema:USAGE"));
}

void tst_ServerSetup::refusesARoleThatIsNoDesksOwn_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("tablesBefore");   // the current tables are there before the run
    QTest::addColumn<QString>("membership");  // made beforehand, %R the role
    QTest::addColumn<int>("number");
    QTest::newRow("a role the server does not have") << "nobody_here" << true << "" << 1301;
    QTest::newRow("one the server does not have, before the tables are made") << "nobody_here" << false << "" << 1301;
    QTest::newRow("a statement for a role") << "x\"; DROP TABLE contacts; --" << true << "" << 1301;
    QTest::newRow("the superuser") << "amoravia_test" << true << "" << 1302;
    QTest::newRow("a member of the tables' owner") << "amoravia_owners_member" << false << "GRANT amoravia_test TO %R" << 1302;
}

// A role that is not there, or that holds every right anyway: a message with its number, and the
// server as it was, tables and all.
void tst_ServerSetup::refusesARoleThatIsNoDesksOwn()
{
    QFETCH(QString, role);
    QFETCH(bool, tablesBefore);
    QFETCH(QString, membership);
    QFETCH(int, number);
    std::optional<ClusterRole> member;
    if (!membership.isEmpty()) {
        member.emplace(role);
        QVERIFY2(member->error().isEmpty(), qPrintable(member->error()));
        QCOMPARE(onCluster(QString(membership).replace("%R", "%I"), role), QString());
    }
    TestServerDatabase database(TestServerDatabase::Schema::None);
    QVERIFY2(database.error().isEmpty(), qPrintable(database.error()));
    if (tablesBefore) {
        for (const QString &statement : ServerSchemaDefinition())
            QCOMPARE(database.exec(statement), QString());
    }
    const QString before = serverState(database.connectionString());

    const Run run = setup({"--server", database.connectionString(), "--grant", role});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.output.contains(QString::number(number) + " ") && run.output.contains("Nothing was changed"),
             qPrintable(run.output));
    QCOMPARE(serverState(database.connectionString()), before);
}

QTEST_GUILESS_MAIN(tst_ServerSetup)
#include "tst_server_setup.moc"
