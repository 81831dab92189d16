// The client's side of the vobject peer test: "write FILE" writes the sample contacts as vCards
// and prints them as JSON; "read FILE" prints as JSON what the reader takes from a file.

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

#include "store/ContactFields.h"
#include "text/Windows1252.h"
#include "vcard/VCard.h"

namespace {

QJsonObject toJson(const VCardContact &contact)
{
    QJsonObject fields;
    for (std::size_t i = 0; i < ContactFields.size(); ++i)
        fields[QLatin1String(ContactFields[i].name)] = contact.fields[i];
    return QJsonObject{{"fields", fields}, {"photo", QString::fromLatin1(contact.photo.toBase64())}};
}

// Contacts as profiles bring them: Windows-1252 letters, the characters vCards escape, line
// breaks of both kinds, blanks at the ends, a phone without a first one, pictures of two kinds,
// birthdays as dates of both forms and as text.
QVector<VCardContact> samples()
{
    QVector<VCardContact> contacts(4);
    for (int n = 0; n < contacts.size(); ++n) {
        for (std::size_t i = 0; i < ContactFields.size(); ++i)
            contacts[n].fields[i] = QStringLiteral("%1 %2, with; \\ and \u20AC").arg(QLatin1String(ContactFields[i].name)).arg(n);
        contacts[n].fields[9] = QLatin1String("");
    }
    VCardContact &rene = contacts[0];
    rene.fields[0] = fromWindows1252("Ren\xE9 \x8A\x9A");
    rene.fields[1] = fromWindows1252("M\xFCller \x8C\x9C \x80");
    rene.fields[6] = QStringLiteral("first line\nsecond line, more; and \\ so on\n");
    rene.fields[8] = QStringLiteral("http://example.org/a,b;c");
    rene.fields[10] = QStringLiteral("19900101");
    rene.photo = QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x7C pixels \xFF\xD9", 23);
    VCardContact &eva = contacts[1];
    eva.fields[0] = QStringLiteral("  Eva ");
    eva.fields[2] = QLatin1String("");
    eva.fields[6] = QStringLiteral("Windows lines\r\nkept exactly\r\n");
    eva.fields[10] = QStringLiteral("1.1.1990");
    eva.photo = QByteArray("\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR", 16);
    VCardContact &empty = contacts[2];
    for (std::size_t i = 0; i < ContactFields.size(); ++i)
        empty.fields[i] = QLatin1String("");
    empty.fields[1] = QStringLiteral("Solo");
    // Birthdays as address books store them: ISO 8601's extended form, written as the date it is.
    VCardContact &born = contacts[3];
    born.fields[0] = QStringLiteral("Bo");
    born.fields[1] = QStringLiteral("Born");
    born.fields[10] = QStringLiteral("1980-03-22");
    return contacts;
}

void print(const QJsonDocument &document)
{
    const QByteArray json = document.toJson(QJsonDocument::Compact);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    std::fputc('\n', stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s write|read FILE\n", argv[0]);
        return 2;
    }
    const QByteArray mode = argv[1];
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (mode == "write") {
        QJsonArray written;
        QByteArray bytes;
        for (const VCardContact &contact : samples()) {
            bytes += writeVCard(contact);
            written.append(toJson(contact));
        }
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
        print(QJsonDocument(written));
        return 0;
    }
    if (mode == "read") {
        if (!file.open(QIODevice::ReadOnly))
            return 1;
        const VCardReadResult result = readVCards(file.readAll());
        QJsonArray contacts, problems;
        for (const VCardContact &contact : result.contacts)
            contacts.append(toJson(contact));
        for (const VCardProblem &problem : result.problems)
            problems.append(problem.description);
        print(QJsonDocument(QJsonObject{{"contacts", contacts}, {"problems", problems}}));
        return 0;
    }
    return 2;
}
