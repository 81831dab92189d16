#include "details/OpenProfile.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include "details/MdiChild.h"
#include "details/frmContact.h"
#include "pictures/PicturePath.h"
#include "pictures/SharedPictures.h"
#include "platform/Desktop.h"
#include "store/ContactFields.h"
#include "store/Database.h"
#include "store/Failure.h"
#include "store/Recordset.h"
#include "ui_frmContact.h"

namespace {

// On a server desk the picture path shown is that of the file here with the server's picture of
// the contact, which is written here first where no file has it (SharedPictureFiles). When that
// cannot be (a refused name, an unreachable server, a file that cannot be written), the path stays
// as stored and nothing is said: the picture is then shown as on any other desk.
QString shownPicture(const Recordset &records, const QString &pic, const DetailContext &context)
{
    if (!context.database || !context.database->sharesPictures())
        return pic;
    try {
        SharedPictureFiles own(context.programDir);
        return (context.sharedPictures ? *context.sharedPictures : own)
            .shownPath(*context.database, records.Fields(QLatin1String(ContactKeyField)).toLongLong(), pic);
    } catch (const Failure &) {
        return pic;
    }
}

} // namespace

void OpenProfile(const QString &key, const DetailContext &context)
{
    const QString caption = plainWindowTitle(QStringLiteral("Profiles - ") + key);
    const QList<QMdiSubWindow *> windows = context.area->subWindowList();
    for (QMdiSubWindow *window : windows) {
        if (window->windowTitle() == caption) {
            context.area->setActiveSubWindow(window);
            return;
        }
    }

    Recordset *records = context.contactTable();
    // Each field's value, read before the window opens: a field that cannot be read now (the server
    // is away) is said, never shown as an empty box.
    QVector<QVariant> values;
    try {
        if (!records || records->RecordCount() == 0)
            return;
        // A key that no record has any more still opens a window, with empty boxes. A record found is
        // shown as the database holds it now, whatever the set read before.
        if (moveToContact(*records, key)) {
            const QVector<RowChange> steps = records->Reread();
            if (context.showChanges)
                context.showChanges(steps);
        }
        for (const ContactField &field : ContactFields) {
            if (records->Eof() || records->columnNames().contains(QLatin1String(field.name), Qt::CaseInsensitive))
                values << (records->Eof() ? QVariant() : records->Fields(QLatin1String(field.name)));
            else
                values << QVariant();   // a column the table lacks: its box stays empty
        }
        QVariant &pic = values[qsizetype(ContactColumn("pic"))];
        if (!records->Eof() && !pic.isNull())
            pic = shownPicture(*records, pic.toString(), context);
    } catch (const Failure &failure) {
        context.prompts->message(context.area, QStringLiteral("Error opening profile: ") + failure.text(),
                                 QStringLiteral("Error"), Prompts::Buttons::Ok, Prompts::Icon::Critical);
        return;
    }

    // From here on a step that fails is skipped: the window opens with whatever could be read.
    auto *form = new frmContact(context);
    QMdiSubWindow *window = addFixedChild(context.area, form);
    form->setWindowTitle(caption);

    auto fill = [&](const ContactField &field) {
        const QVariant &value = values[&field - ContactFields.data()];
        if (!value.isNull())
            form->setBoxText(field.control, value.toString());
    };
    // The web address comes last, after the picture button is decided.
    const ContactField *url = nullptr;
    for (const ContactField &field : ContactFields) {
        if (qstrcmp(field.name, "URL") == 0) {
            url = &field;
            continue;
        }
        fill(field);
        // The notes box goes to the front of the focus order, before the tabs. The order is a ring
        // closed by the last control as designed, so the front is right behind that one.
        if (qstrcmp(field.control, "txtNotes") == 0)
            QWidget::setTabOrder(form->ui->cmdSoftware, form->ui->txtNotes);
    }

    const QString picture = form->ui->txtPic->text();
    form->ui->cmdImg->setVisible(!isNoPicture(picture)
                                 && normalFileMatches(pictureLocation(picture, context.programDir)));

    if (url)
        fill(*url);
    // The save compares with the version these boxes were filled from.
    if (!records->Eof()) {
        form->contactId = records->Fields(QLatin1String(ContactKeyField)).toLongLong();
        form->version = records->Version();
    }

    form->tag = key;
    form->ui->SSTab1->setCurrentIndex(0);
    window->show();
    form->ui->txtNotes->setFocus();
}
