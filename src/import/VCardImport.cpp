#include "import/VCardImport.h"

#include <cerrno>
#include <new>
#include <QDir>
#include <QFile>

#include "import/ProfileFormat.h"
#include "store/ContactFields.h"
#include "store/Failure.h"
#include "vcard/VCard.h"

#include <string_view>

namespace {

constexpr std::size_t FNameColumn = ContactColumn("FName"), LNameColumn = ContactColumn("LName");

// A file of many broken cards would otherwise stack up a message box for each.
constexpr int MessagesPerFile = 10;

QString fullName(const VCardContact &contact)
{
    return (contact.fields[FNameColumn] + QLatin1Char(' ') + contact.fields[LNameColumn]).trimmed();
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
            ReportImportFailure(m_context, failure, m_note);
            return false;
        } catch (const std::bad_alloc &) {
            ReportImportFailure(m_context, Failure{FailureNumber::FileTooLarge, QStringLiteral("Not enough memory to import the file")}, m_note);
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
                    ReportImportFailure(m_context, Failure{VCardFailure::NotAVCardFile, problem.description}, m_note);
                } else {
                    reportCard(Failure{VCardFailure::CardRefused, problem.description});
                }
                continue;
            }
            store(contact, reachedStore);
        }
        if (m_unreported > 0) {
            ReportImportFailure(m_context,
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
            ReportImportFailure(m_context, failure, m_note);
        } else {
            ++m_unreported;
        }
    }

    // The picture first, then the record; a record that cannot be stored takes its picture along.
    void store(VCardContact &contact, bool &reachedStore)
    {
        const QString name = describeCard(contact.card, contact.line, fullName(contact));
        try {
            QString pictureName;
            if (!contact.photo.isEmpty()) {
                const QString base = fullName(contact).isEmpty() ? QStringLiteral("vCard") : fullName(contact);
                pictureName = base + QLatin1Char('.') + pictureExtension(pictureMediaType(contact.photo));
            }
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
