// Several desks importing into one contact server at the same time, each through the program's own
// import in a process of its own and as the desks' role: every profile is stored once, with its
// picture, and nothing that was stored is reported as failed. Then every desk shows every contact
// its own picture, though all pictures have one name.

#include <QDir>
#include <QHash>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "ProfileFiles.h"
#include "TestServer.h"
#include "store/ContactFields.h"
#include "text/Windows1252.h"

namespace {

constexpr int Desks = 4;
constexpr int ProfilesPerDesk = 250;

struct SourceProfile
{
    QStringList fields;    // the 24 texts, in profile order
    QByteArray picture;    // what the picture file holds: the bytes after the 24th separator
};

// Member pictures come under one usual name, so desks meet it over and over, each time with a
// picture of its own: more of them than the "!" names of that name can hold.
SourceProfile makeProfile(int desk, int number, QRandomGenerator &random)
{
    SourceProfile profile;
    for (const ContactField &field : ContactFields)
        profile.fields << QStringLiteral("%1 of %2-%3 Zo\u00EB \u20AC").arg(QLatin1String(field.name)).arg(desk).arg(number);
    profile.fields[1] = QStringLiteral("Member %1-%2").arg(desk).arg(number, 3, 10, QLatin1Char('0'));
    profile.fields[9] = QStringLiteral("photo.jpg");
    profile.picture = QByteArray(100 + int(random.bounded(3000)), Qt::Uninitialized);
    for (char &byte : profile.picture)
        byte = char(random.bounded(256));
    profile.picture += QByteArray::number(desk * 1000 + number) + "XXP";
    return profile;
}

} // namespace

class tst_ServerDesks : public QObject
{
    Q_OBJECT

private slots:
    void fourDesksImportAtOnce();
};

void tst_ServerDesks::fourDesksImportAtOnce()
{
    TestServerDatabase database;
    QVERIFY2(database.error().isEmpty(), qPrintable(database.error()));
    QTemporaryDir profiles;
    QHash<QString, SourceProfile> byLastName;
    QList<std::shared_ptr<QTemporaryDir>> programDirs;
    QList<std::shared_ptr<QProcess>> desks;
    QRandomGenerator random(2024);
    QList<QStringList> files(Desks);
    for (int desk = 0; desk < Desks; ++desk) {
        for (int number = 0; number < ProfilesPerDesk; ++number) {
            const SourceProfile profile = makeProfile(desk, number, random);
            const QString path = profiles.filePath(QStringLiteral("%1-%2.xxp").arg(desk).arg(number));
            writeFile(path, enciphered(toWindows1252(profile.fields.join(QLatin1Char('|'))) + '|' + profile.picture));
            files[desk] << path;
            byLastName.insert(profile.fields[1], profile);
        }
        programDirs << std::make_shared<QTemporaryDir>();
    }
    // A file of the desk's own under the pictures' name, there before: it is never shown.
    const QByteArray foreign("a picture of the desk's own");
    writeFile(QDir(programDirs[0]->path()).filePath("photo.jpg"), foreign);
    for (int desk = 0; desk < Desks; ++desk) {
        auto process = std::make_shared<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QStringLiteral(DESK_PROGRAM), QStringList{database.deskConnection(), programDirs[desk]->path()} + files[desk]);
        desks << process;
    }
    for (int desk = 0; desk < Desks; ++desk) {
        QProcess &process = *desks[desk];
        QVERIFY(process.waitForFinished(300000));
        const QString output = QString::fromUtf8(process.readAllStandardOutput());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY2(process.exitCode() == 0 && output.endsWith("imported\n"), qPrintable(output));
        // Every profile is stored (below): a message would report a stored profile as failed.
        QVERIFY2(!output.contains("message:"), qPrintable(output));
    }

    QSqlDatabase server = QSqlDatabase::addDatabase("QPSQL", "check");
    server.setConnectOptions(database.connectionString());
    QVERIFY2(server.open(), qPrintable(server.lastError().text()));
    {
        QSqlQuery query(server);
        QVERIFY(query.exec("SELECT count(*), count(DISTINCT profileid) FROM contacts") && query.next());
        QCOMPARE(query.value(0).toInt(), Desks * ProfilesPerDesk);
        QCOMPARE(query.value(1).toInt(), Desks * ProfilesPerDesk);

        QVERIFY(query.exec("SELECT c.*, p.name AS picture_name, p.bytes AS picture_bytes FROM contacts c "
                           "LEFT JOIN contactpictures p USING (profileid)"));
        QHash<qlonglong, QByteArray> pictureById;
        int rows = 0;
        while (query.next()) {
            ++rows;
            const QString lastName = query.value("lname").toString();
            QVERIFY2(byLastName.contains(lastName), qPrintable("stored twice or unknown: " + lastName));
            const SourceProfile profile = byLastName.take(lastName);
            for (size_t i = 0; i < ContactFields.size(); ++i) {
                if (i != 9)
                    QCOMPARE(query.value(QString(ContactFields[i].name).toLower()).toString(), profile.fields[int(i)]);
            }
            // Every picture keeps the name it came with.
            QCOMPARE(query.value("picture_name").toString(), "photo.jpg");
            QCOMPARE(query.value("pic").toString(), "~photo.jpg");
            QVERIFY2(query.value("picture_bytes").toByteArray() == profile.picture,
                     qPrintable(lastName + "'s picture bytes differ"));
            pictureById.insert(query.value("profileid").toLongLong(), profile.picture);
        }
        QCOMPARE(rows, Desks * ProfilesPerDesk);
        QVERIFY(byLastName.isEmpty());

        // Each desk, at once, finds every contact's picture as its detail window does, among its
        // own files or written there: each contact's own bytes.
        desks.clear();
        for (int desk = 0; desk < Desks; ++desk) {
            auto process = std::make_shared<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process->start(QStringLiteral(DESK_PROGRAM), {database.deskConnection(), programDirs[desk]->path(), "--show"});
            desks << process;
        }
        for (int desk = 0; desk < Desks; ++desk) {
            QProcess &process = *desks[desk];
            QVERIFY(process.waitForFinished(300000));
            const QByteArray output = process.readAllStandardOutput();
            QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, output.left(2000).constData());
            const QString dir = programDirs[desk]->path();
            QSet<QString> files;
            int shown = 0;
            for (const QByteArray &line : output.split('\n')) {
                if (line.isEmpty())
                    continue;
                const QList<QByteArray> parts = line.split(' ');
                QCOMPARE(parts.size(), 3);
                QCOMPARE(parts[0], QByteArray("shown"));
                const qlonglong id = parts[1].toLongLong();
                const QString path = QString::fromUtf8(parts[2]);
                QVERIFY2(path.startsWith('~') && !path.contains('/'), qPrintable(path));
                QVERIFY2(readFile(dir + "/" + path.mid(1)) == pictureById.value(id),
                         qPrintable(QString("desk %1 shows contact %2 %3, another picture").arg(desk).arg(id).arg(path)));
                files << path;
                ++shown;
            }
            QCOMPARE(shown, Desks * ProfilesPerDesk);
            QCOMPARE(files.size(), Desks * ProfilesPerDesk);
            // Nothing was replaced: the desk's own file is as it was, and one file for each picture was added.
            QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), Desks * ProfilesPerDesk + (desk == 0 ? 1 : 0));
        }
        QCOMPARE(readFile(QDir(programDirs[0]->path()).filePath("photo.jpg")), foreign);
    }
    server.close();
    server = QSqlDatabase();
    QSqlDatabase::removeDatabase("check");
}

QTEST_GUILESS_MAIN(tst_ServerDesks)
#include "tst_server_desks.moc"
