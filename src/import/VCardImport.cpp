#include "import/VCardImport.h"

#include <cerrno>
#include <new>
#include <QDir>
#include <QFile>

#include "pictures/PictureFiles.h"
#include "platform/Desktop.h"
#include "store/ContactFields.h"
#include "store/Failure.h"
#include "vcard/VCard.h"

#include <string_view>

namespace {

constexpr std::size_t FNameColumn = ContactColumn("FName"), LNameColumn = ContactColumn("LName");

// A file of many broken cards would otherwise stack up a message box for each.
constexpr int MessagesPerFile = 10;

// Room left for the "!" that a taken name gets in front, within the file system's 255 bytes.
constexpr qsizetype PictureNameBytes = 200;

QString fullName(const VCardContact &contact)
{
    return (contact.fields[FNameColumn] + QLatin1Char(' ') + contact.fields[LNameColumn]).trimmed();
}

// "Error importing vCards: <number> <description>", as the export's failures are "Error exporting
// vCards: ": a vCard file is not a profile. `note` (the file) follows when it is not empty.
void reportFailure(const ImportContext &context, const Failure &failure, const QString &note)
{
    QString text = QStringLiteral("Error importing vCards: ") + failure.text();
    if (!note.isEmpty())
        text += QStringLiteral("\n\n") + note;
    context.prompts->message(context.owner, text, QStringLiteral("Amoravia"), Prompts::Buttons::Ok, Prompts::Icon::None);
}

bool allowed(const QString &name)
{
    try {
        CheckPictureName(name);
        return true;
    } catch (const Failure &) {
        return false;
    }
}

// The picture's file name, made from the card's names, that the picture rules take: a name
// that cannot be a file ("Anna Smith/Jones", a line break, 300 letters) must not cost the contact.
// A directory separator, or a character that FAT (a portable copy on a memory stick) or the
// detail window's file pattern would read otherwise, becomes "-"; a control character a blank. No
// dot in front (the file would be hidden), and short enough for "!" in front. A name that is still
// refused (it begins with the name of the program's own files) gets "vCard " in front; a card
// without names is "vCard".
QString pictureNameFor(const VCardContact &contact)
{
    const QString extension = QLatin1Char('.') + pictureExtension(pictureMediaType(contact.photo));
    const QString name = fullName(contact);
    QString base;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            base += c;
            base += name[++i];
        } else if (c.category() == QChar::Other_Control || c.isSurrogate()) {
            base += QLatin1Char(' ');
        } else if (QStringView(u"/\\:*?\"<>|").contains(c)) {
            base += QLatin1Char('-');
        } else {
            base += c;
        }
    }
    base = base.simplified();
    qsizetype lead = 0;
    while (lead < base.size() && (base[lead] == QLatin1Char('.') || base[lead] == QLatin1Char(' ')))
        ++lead;
    base.remove(0, lead);
    // Cut short at a whole character, a surrogate pair together.
    const qsizetype room = PictureNameBytes - extension.size();
    qsizetype bytes = 0, keep = 0;
    while (keep < base.size()) {
        const bool pair = base[keep].isHighSurrogate();   // whole pairs only, from the loop above
        const char16_t unit = base[keep].unicode();
        const qsizetype width = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (bytes + width > room)
            break;
        bytes += width;
        keep += pair ? 2 : 1;
    }
    base = base.first(keep).trimmed();

    if (base.isEmpty())
        return QStringLiteral("vCard") + extension;
    if (allowed(base + extension))
        return base + extension;
    const QString marked = QStringLiteral("vCard ") + base;
    if (marked.toUtf8().size() + extension.size() <= PictureNameBytes && allowed(marked + extension))
        return marked + extension;
    return QStringLiteral("vCard") + extension;
}

class FileImport
{
public:
    FileImport(const ImportContext &context, const QString &note)
        : m_context(context)
        , m_note(note)
    {
    }

    // Returns whether the store step was reached, that is whether a record may have been added.
    bool run(const QString &path)
    {
        QByteArray bytes;
        try {
            bytes = ReadImportFile(path);
        } catch (const Failure &failure) {
            reportFailure(m_context, failure, m_note);
            return false;
        } catch (const std::bad_alloc &) {
            reportFailure(m_context, Failure{FailureNumber::FileTooLarge, QStringLiteral("Not enough memory to import the file")}, m_note);
            return false;
        }
        VCardReader reader(bytes);
        VCardContact contact;
        VCardProblem problem;
        bool reachedStore = false;
        for (;;) {
            const VCardReader::Step step = reader.next(contact, problem);
            if (step == VCardReader::Step::End)
                break;
            if (step == VCardReader::Step::Problem) {
                if (problem.card == 0) {
                    reportFailure(m_context, Failure{VCardFailure::NotAVCardFile, problem.description}, m_note);
                } else {
                    reportCard(Failure{VCardFailure::CardRefused, problem.description});
                }
                continue;
            }
            store(contact, reachedStore);
        }
        if (m_unreported > 0) {
            reportFailure(m_context,
                          Failure{VCardFailure::CardRefused,
                                  QStringLiteral("%1 more vCards of this file could not be imported").arg(m_unreported)},
                          m_note);
        }
        return reachedStore;
    }

private:
    void reportCard(const Failure &failure)
    {
        if (m_reported < MessagesPerFile) {
            ++m_reported;
            reportFailure(m_context, failure, m_note);
        } else {
            ++m_unreported;
        }
    }

    // The picture first, then the record; a record that cannot be stored takes its picture along.
    void store(VCardContact &contact, bool &reachedStore)
    {
        const QString name = describeCard(contact.card, contact.line, fullName(contact));
        try {
            const QString pictureName = contact.photo.isEmpty() ? QString() : pictureNameFor(contact);
            StoreContactWithPicture(m_context, contact.fields, pictureName, contact.photo, reachedStore);
        } catch (const Failure &failure) {
            reportCard(Failure{failure.number, name + QStringLiteral(": ") + failure.description});
        } catch (const std::bad_alloc &) {
            // Whether the record was stored is not known: its picture stays.
            reportCard(Failure{ENOMEM, name + QStringLiteral(": not enough memory to store the contact")});
        }
    }

    const ImportContext &m_context;
    QString m_note;
    int m_reported = 0;
    int m_unreported = 0;
};

} // namespace

void ImportVCardFiles(const QStringList &paths, const ImportContext &context)
{
    bool reachedStore = false;
    for (const QString &path : paths)
        reachedStore |= FileImport(context, QDir::toNativeSeparators(path)).run(path);
    if (reachedStore)
        RefillContactList(context);
}
