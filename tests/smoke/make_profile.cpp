// Writes an enciphered profile file for the real-window test:
// make_profile OUT SETTINGS-FILE PICTURE-NAME PICTURE-FILE FIELD0 FIELD1 ... (missing fields are
// empty). The key is the one the setup step wrote into the program's settings.

#include <cstdio>
#include <QByteArrayList>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#include "import/CryptBytes.h"
#include "text/Windows1252.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fputs("usage: make_profile OUT SETTINGS-FILE PICTURE-NAME PICTURE-FILE FIELD...\n", stderr);
        return 2;
    }
    const QString key = QSettings(args[2], QSettings::IniFormat).value(QStringLiteral("Profiles/Key")).toString();
    QFile picture(args[4]);
    if (key.isEmpty() || !picture.open(QIODevice::ReadOnly)) {
        std::fputs("cannot read the key or the picture\n", stderr);
        return 1;
    }

    QByteArrayList fields;
    for (qsizetype i = 5; i < args.size(); ++i)
        fields << toWindows1252(args[i]);
    while (fields.size() < 24)
        fields << QByteArray();
    fields[9] = toWindows1252(args[3]);
    QByteArray bytes = fields.join('|') + '|' + picture.readAll() + "XXP";
    CryptBytes(bytes, key);

    QFile out(args[1]);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        std::fputs("cannot write the profile\n", stderr);
        return 1;
    }
    return 0;
}
