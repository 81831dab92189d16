// A desk on the SQLite file beside the program, with 100,000 contacts, following what another
// program changes in the file: the sqlite3 shell changes 10 contacts in one transaction (a field
// the list does not show, a name, a new contact, a removed one), and the desk learns and shows
// them (Refresh of the shared record set and ApplyChanges of the list, or, where the record set
// cannot tell which rows changed, reading everything again as the frame then does). Beside it the
// desk's full load: opening the record set again and filling the list from it.
//
// Each round's follow is checked against the load that follows it: the list it left must be the
// list the load gives, entry by entry, with the 10 changes in it; and a field the list does not
// show, read before the change, must read as changed afterwards.
//
// bench_sqlite_follow [RUNS]   (rounds, 9 unless given, after one that is not counted)

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "ContactGenerator.h"
#include "Runs.h"
#include "app/ProductInfo.h"
#include "app/frmMain.h"
#include "list/frmContList.h"
#include "store/ContactFields.h"
#include "store/Failure.h"
#include "../tests/support/FakeDesktop.h"

namespace {

constexpr int Contacts = 100000;

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "bench_sqlite_follow: %s\n", qPrintable(what));
    std::exit(1);
}

// The 10 changes of one round, on contacts no other round touches.
struct Changes
{
    QString sql;
    QList<std::pair<qint64, QString>> noted;     // the contact and its new Notes
    QList<std::pair<qint64, QString>> renamed;   // the contact and the entry the list shows for it
    QStringList added;                           // the names of the new contacts ("FName LName")
    QList<qint64> removed;
};

Changes changesOfRound(int round)
{
    // Contact ids 1 + 10000 k + 10 round, k = 0..9: spread over the list, and apart for 1,000 rounds.
    const auto id = [round](int k) { return qint64(1 + 10000 * k + 10 * round); };
    Changes changes;
    QStringList sql{QStringLiteral(".timeout 10000"), QStringLiteral("BEGIN IMMEDIATE;")};
    for (int k = 0; k < 3; ++k) {
        const QString notes = QStringLiteral("Notes of round %1, contact %2").arg(round).arg(k);
        sql << QStringLiteral("UPDATE Contacts SET Notes = '%1' WHERE ProfileID = %2;").arg(notes).arg(id(k));
        changes.noted << std::pair(id(k), notes);
    }
    // New last names that move the contact to the start, the middle and the end of the list.
    const char *const newLast[] = {"Aaberg", "Mittermayr", "Zyrtek"};
    for (int k = 3; k < 6; ++k) {
        const QString first = QStringLiteral("Renée%1").arg(round), last = QString::fromUtf8(newLast[k - 3]);
        sql << QStringLiteral("UPDATE Contacts SET FName = '%1', LName = '%2' WHERE ProfileID = %3;").arg(first, last).arg(id(k));
        changes.renamed << std::pair(id(k), QStringLiteral("%1 - %2 %3").arg(id(k)).arg(first, last));
    }
    const char *const addedLast[] = {"Øster", "de la Cruz"};
    for (int k = 6; k < 8; ++k) {
        const QString first = QStringLiteral("Neu%1x%2").arg(round).arg(k), last = QString::fromUtf8(addedLast[k - 6]);
        sql << QStringLiteral("INSERT INTO Contacts (FName, LName, Phone1, City, Notes) VALUES ('%1', '%2', '+41 1', 'Zürich', 'new');")
                   .arg(first, last);
        changes.added << first + QLatin1Char(' ') + last;
    }
    for (int k = 8; k < 10; ++k) {
        sql << QStringLiteral("DELETE FROM Contacts WHERE ProfileID = %1;").arg(id(k));
        changes.removed << id(k);
    }
    sql << QStringLiteral("COMMIT;");
    changes.sql = sql.join(QLatin1Char('\n')) + QLatin1Char('\n');
    return changes;
}

// Another program commits the changes: the sqlite3 shell, waited for without running this
// program's event loop, so the desk's own look for changes does not come first.
void commitElsewhere(const QString &database, const Changes &changes)
{
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), database});
    shell.write(changes.sql.toUtf8());
    shell.closeWriteChannel();
    if (!shell.waitForFinished(-1) || shell.exitStatus() != QProcess::NormalExit || shell.exitCode() != 0)
        fail(QStringLiteral("the sqlite3 shell failed: %1").arg(QString::fromUtf8(shell.readAllStandardError())));
}

QStringList entries(frmMain &frame)
{
    const QAbstractItemModel *model = frame.contactList()->findChild<QListView *>(QStringLiteral("List1"))->model();
    QStringList shown;
    shown.reserve(model->rowCount());
    for (int row = 0; row < model->rowCount(); ++row)
        shown << model->index(row, 0).data().toString();
    return shown;
}

QString notesOf(frmMain &frame, qint64 id)
{
    if (!frame.ContactTable->MoveToId(id))
        fail(QStringLiteral("contact %1 is not in the record set").arg(id));
    return frame.ContactTable->Fields(QStringLiteral("Notes")).toString();
}

// The list after the follow shows the changes.
void checkFollowed(const QStringList &shown, int before, const Changes &changes)
{
    if (shown.size() != before)
        fail(QStringLiteral("the list shows %1 contacts after the follow, not %2").arg(shown.size()).arg(before));
    for (const auto &[id, entry] : changes.renamed) {
        if (!shown.contains(entry))
            fail(QStringLiteral("the renamed contact is not listed as %1").arg(entry));
    }
    for (const QString &name : changes.added) {
        if (std::none_of(shown.begin(), shown.end(), [&name](const QString &e) { return e.endsWith(QLatin1String(" - ") + name); }))
            fail(QStringLiteral("the new contact %1 is not listed").arg(name));
    }
    for (const qint64 id : changes.removed) {
        const QString start = QString::number(id) + QLatin1String(" - ");
        if (std::any_of(shown.begin(), shown.end(), [&start](const QString &e) { return e.startsWith(start); }))
            fail(QStringLiteral("the removed contact %1 is still listed").arg(id));
    }
}

// What one round took, in milliseconds.
struct Round
{
    double follow = 0;
    double refresh = 0;   // of the follow, the record set's part
    double reopen = 0;
    double load = 0;      // the reopen and the fill of the list
    bool reread = false;  // the follow read everything again
};

// Another program changes 10 contacts; the desk follows, and then loads everything again. The
// follow is checked against the load.
Round followRound(frmMain &frame, const QString &database, int number)
{
    const Changes changes = changesOfRound(number);
    QStringList before;
    for (const auto &[id, notes] : changes.noted)
        before << notesOf(frame, id);   // now held whole, as a detail window leaves a contact
    const int listed = int(entries(frame).size());
    commitElsewhere(database, changes);

    Round round;
    QElapsedTimer clock;
    clock.start();
    try {
        const std::optional<QVector<RowChange>> steps = frame.ContactTable->Refresh();
        round.refresh = clock.nsecsElapsed() / 1e6;
        if (steps) {
            frame.contactList()->ApplyChanges(*steps);
        } else {
            // What the frame does when the record set cannot tell which rows changed.
            round.reread = true;
            frame.ContactTable = frame.DB.OpenRecordset(QLatin1String(ContactListQuery));
            frame.LoadProfiles();
        }
    } catch (const Failure &failure) {
        fail(QStringLiteral("the follow failed: %1").arg(failure.text()));
    }
    round.follow = clock.nsecsElapsed() / 1e6;
    const QStringList followed = entries(frame);
    checkFollowed(followed, listed, changes);
    for (qsizetype k = 0; k < changes.noted.size(); ++k) {
        const auto &[id, notes] = changes.noted[k];
        const QString now = notesOf(frame, id);
        if (now != notes)
            fail(QStringLiteral("contact %1 reads \"%2\" after the follow (before: \"%3\")").arg(id).arg(now, before[k]));
    }
    QCoreApplication::processEvents();   // the list paints what changed

    clock.start();
    frame.ContactTable = frame.DB.OpenRecordset(QLatin1String(ContactListQuery));
    round.reopen = clock.nsecsElapsed() / 1e6;
    frame.LoadProfiles();
    round.load = clock.nsecsElapsed() / 1e6;
    const QStringList loaded = entries(frame);
    if (loaded != followed) {
        qsizetype at = 0;
        while (at < std::min(loaded.size(), followed.size()) && loaded[at] == followed[at])
            ++at;
        fail(QStringLiteral("the followed list differs from the loaded one at entry %1: \"%2\", loaded \"%3\"")
                 .arg(at)
                 .arg(followed.value(at), loaded.value(at)));
    }
    QCoreApplication::processEvents();
    return round;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = runsFromArguments(argc, argv, 9);
    printEachLineAtOnce();

    // The desk: a program directory with 100,000 contacts and the frame started on it, its list shown.
    QTemporaryDir dir;
    const QString programDir = dir.filePath(QStringLiteral("desk"));
    const QString database = QDir(programDir).filePath(QLatin1String(ProductInfo::DatabaseFile));
    makeProgramDirectory(programDir, Contacts);
    FakeDesktop desktop;
    frmMain frame(programDir, desktop.desktop());
    if (!frame.MDIForm_Load())
        fail(QStringLiteral("the desk did not start: %1").arg(desktop.prompts.messages.value(0).text));
    frame.show();
    if (!QTest::qWaitForWindowExposed(&frame) || entries(frame).size() != Contacts)
        fail(QStringLiteral("the desk does not list %1 contacts").arg(Contacts));
    QCoreApplication::processEvents();

    std::vector<double> follows, loads, reopens, fills;
    int reread = 0;
    for (int number = 0; number <= rounds; ++number) {
        const Round round = followRound(frame, database, number);
        std::printf("  round %d: follow %.1f ms (refresh %.1f + list %.1f)%s, load %.1f ms (reopen %.1f + fill %.1f)\n",
                    number, round.follow, round.refresh, round.follow - round.refresh,
                    round.reread ? " (everything read again)" : "", round.load, round.reopen, round.load - round.reopen);
        if (number == 0)
            continue;   // the first finds the caches cold
        follows.push_back(round.follow);
        loads.push_back(round.load);
        reopens.push_back(round.reopen);
        fills.push_back(round.load - round.reopen);
        reread += round.reread ? 1 : 0;
    }

    std::printf("follow median %.1f ms (read everything again in %d of %d rounds); load median %.1f ms (reopen %.1f, "
                "fill %.1f)\n",
                median(follows), reread, rounds, median(loads), median(reopens), median(fills));
    std::printf("sqlite_follow_10 vs the list's fill alone %.3f\n", median(follows) / median(fills));
    std::printf("figure sqlite_follow_10_vs_load_100k %.3f goal <=0.1\n", median(follows) / median(loads));
    return 0;
}
