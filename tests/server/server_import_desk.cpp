// One desk importing profile files into a contact server through the program's own import, as
// several desks of a site do at the same time:
//   server_import_desk CONNECTION PROGRAM-DIRECTORY PROFILE...
// Prints each message the import showed on a line of its own ("message: ..."), then "imported".
// With --show in place of the profiles, finds the picture of every contact as the detail window
// does when it opens the contact, and prints "shown ID PATH" for each (PATH as the window shows it).

#include <cstdio>
#include <memory>
#include <QApplication>

#include "FakeDesktop.h"
#include "ProfileFiles.h"
#include "import/ImportCommand.h"
#include "pictures/SharedPictures.h"
#include "store/ContactFields.h"
#include "store/Database.h"
#include "store/Failure.h"
#include "store/Recordset.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fputs("usage: server_import_desk CONNECTION PROGRAM-DIRECTORY {PROFILE...|--show}\n", stderr);
        return 2;
    }
    Database db;
    std::unique_ptr<Recordset> records;
    try {
        db.OpenServer(args[1]);
        records = db.OpenRecordset(QLatin1String(ContactListQuery));
    } catch (const Failure &failure) {
        std::printf("open failed: %s\n", qPrintable(failure.text()));
        return 1;
    }

    if (args[3] == QLatin1String("--show")) {
        SharedPictureFiles pictures(args[2]);
        try {
            for (records->MoveFirst(); !records->Eof(); records->MoveNext()) {
                const qlonglong id = records->Fields(QLatin1String(ContactKeyField)).toLongLong();
                std::printf("shown %lld %s\n", id, qPrintable(pictures.shownPath(db, id, records->Fields(QStringLiteral("pic")).toString())));
            }
        } catch (const Failure &failure) {
            std::printf("show failed: %s\n", qPrintable(failure.text()));
            return 1;
        }
        return 0;
    }

    FakeDesktop desktop;
    ImportContext context;
    context.prompts = &desktop.prompts;
    context.programDir = args[2];
    context.profileKey = TestProfileKey;
    context.settingsFile = args[2] + QStringLiteral("/Amoravia.ini");
    context.contactTable = [&records] { return records.get(); };
    context.database = &db;
    context.loadProfiles = [&] { records = db.OpenRecordset(QLatin1String(ContactListQuery)); };
    ImportProfileFiles(args.mid(3), context);

    for (const FakePrompts::Message &message : desktop.prompts.messages)
        std::printf("message: %s\n", qPrintable(QString(message.text).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    std::printf("imported\n");
    return 0;
}
