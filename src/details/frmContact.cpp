#include "details/frmContact.h"

#include <cerrno>
#include <new>
#include <optional>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPixmap>
#include <QTabBar>
#include <QTextDocument>

#include "details/MdiChild.h"
#include "details/PictureRules.h"
#include "details/frmPic.h"
#include "pictures/PictureFiles.h"
#include "pictures/PicturePath.h"
#include "platform/Desktop.h"
#include "store/ContactFields.h"
#include "store/Database.h"
#include "store/Failure.h"
#include "store/Recordset.h"
#include "ui_frmContact.h"

frmContact::frmContact(const DetailContext &context, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::frmContact>())
    , m_context(context)
    // Profiles come from Windows: notes that had no line break yet get Windows line breaks.
    , m_notesLineBreak(QStringLiteral("\r\n"))
{
    ui->setupUi(this);
    // Designer keeps whole points only.
    QFont face = font();
    face.setPointSizeF(8.25);
    setFont(face);
    // A caption that the desktop's font draws wider than its designed box grows to the right
    // rather than being cut off.
    for (QLabel *label : findChildren<QLabel *>()) {
        if (label != ui->Picture1 && label->sizeHint().width() > label->width())
            label->resize(label->sizeHint().width(), label->height());
    }
    // The pages' top row of controls stands at 480 twips, and a page begins below its tabs: tabs
    // 32 px high keep that row whole (the designed 520 twips would cut off its top 3 px).
    ui->SSTab1->tabBar()->setStyleSheet(QStringLiteral("QTabBar::tab { height: 32px; }"));

    ui->tabGeneral->parentWidget()->installEventFilter(this);
    ui->txtEmail->installEventFilter(this);
    ui->txtURL->installEventFilter(this);

    connect(ui->cmdOK, &QPushButton::clicked, this, &frmContact::cmdOK_Click);
    connect(ui->cmdCancel, &QPushButton::clicked, this, &frmContact::cmdCancel_Click);
    connect(ui->cmdSoftware, &QPushButton::clicked, this, &frmContact::cmdSoftware_Click);
    connect(ui->cmdImg, &QPushButton::clicked, this, &frmContact::cmdImg_Click);
    connect(ui->Command3, &QPushButton::clicked, this, &frmContact::Command3_Click);
    // Every change, typed or set, but not setting the text it already has.
    connect(ui->txtPic, &QLineEdit::textChanged, this, &frmContact::txtPic_Change);
}

frmContact::~frmContact() = default;

QString frmContact::rawBoxText(const char *control) const
{
    QWidget *box = findChild<QWidget *>(QLatin1String(control));
    if (auto *line = qobject_cast<QLineEdit *>(box))
        return line->text();
    if (auto *notes = qobject_cast<QPlainTextEdit *>(box)) {
        // toPlainText() would also turn no-break spaces into blanks.
        return notes->document()->toRawText();
    }
    return {};
}

QString frmContact::boxText(const char *control) const
{
    QString text = rawBoxText(control);
    // A one-line box shows line breaks and control characters as blanks but keeps them, one for
    // one: its text is what was stored with the user's change.
    if (qobject_cast<QLineEdit *>(findChild<QWidget *>(QLatin1String(control))))
        return text;
    text.replace(QChar::ParagraphSeparator, m_notesLineBreak);
    text.replace(QChar::LineSeparator, m_notesLineBreak);
    return text;
}

bool frmContact::boxEdited(const char *control) const
{
    return rawBoxText(control) != m_loaded.value(QLatin1String(control));
}

void frmContact::setBoxText(const char *control, const QString &text)
{
    QWidget *box = findChild<QWidget *>(QLatin1String(control));
    if (auto *line = qobject_cast<QLineEdit *>(box)) {
        line->setText(text);
    } else if (auto *notes = qobject_cast<QPlainTextEdit *>(box)) {
        if (text.contains(QLatin1Char('\n')))
            m_notesLineBreak = text.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
        notes->setPlainText(text);
    }
    m_loaded.insert(QLatin1String(control), rawBoxText(control));
}

namespace {

// A picture the user chose, to be kept on the server for every desk.
struct ChosenPicture
{
    QString name;
    QByteArray bytes;
};

// The picture file a changed picture path names, read whole, when the database keeps pictures for
// every desk; none for a path that names no file, which is stored as it stands.
std::optional<ChosenPicture> chosenPicture(const QString &text, const DetailContext &context)
{
    if (!context.database || !context.database->sharesPictures() || isNoPicture(text))
        return std::nullopt;
    const QString path = picturePath(text, context.programDir);
    if (!normalFileExists(path))
        return std::nullopt;
    ChosenPicture chosen{QFileInfo(path).fileName(), {}};
    CheckPictureName(chosen.name);
    QFile file(path);
    const auto cannotRead = [&] {
        return Failure{int(file.error()),
                       QStringLiteral("Cannot read the picture %1: %2").arg(QDir::toNativeSeparators(path), file.errorString())};
    };
    if (!file.open(QIODevice::ReadOnly))
        throw cannotRead();
    chosen.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw cannotRead();
    return chosen;
}

} // namespace

bool frmContact::UpdateMe()
{
    bool stored = false;
    try {
        Recordset *records = m_context.contactTable();
        if (!records)
            throw Failure{FailureNumber::DatabaseClosed, QStringLiteral("The contact database is not open")};
        // Found by its ProfileID: a contact renamed elsewhere is still the one shown, and the version
        // tells that it changed.
        if (version.isNull() || !records->MoveToId(contactId))
            throw Failure{FailureNumber::RecordVanished, QStringLiteral("The record is no longer in the database")};
        const std::optional<ChosenPicture> chosen =
            boxEdited("txtPic") ? chosenPicture(rawBoxText("txtPic"), m_context) : std::nullopt;
        records->Edit(version);
        for (const ContactField &field : ContactFields) {
            // A box the user left as it was filled is not written, so the field keeps its stored
            // bytes: a box holds bytes that are not UTF-8, and the notes' line breaks, otherwise than
            // they are stored.
            QString text = boxEdited(field.control) ? boxText(field.control) : QString();
            if (text.isEmpty()) {
                // An untouched or emptied box keeps the stored value; only an empty picture path
                // means "no picture".
                if (qstrcmp(field.name, "pic") != 0 || !rawBoxText(field.control).isEmpty())
                    continue;
                text = QStringLiteral(" ");
            } else if (chosen && qstrcmp(field.name, "pic") == 0) {
                text = QLatin1Char('~') + chosen->name;
            }
            try {
                records->Collect(QLatin1String(field.name), text);
            } catch (const Failure &) {
                // A column the table lacks is skipped; the other fields are still written.
            }
        }
        // A record set that fails has stored nothing, so the window stays with what was typed. A
        // chosen picture is stored with the record, or neither is.
        std::function<void()> storePicture;
        if (chosen)
            storePicture = [&] { m_context.database->storePicture(contactId, chosen->name, chosen->bytes); };
        records->Update(storePicture);
        stored = true;
    } catch (const Failure &failure) {
        reportError(QStringLiteral("Error saving profile: "), failure);
    } catch (const std::bad_alloc &) {
        reportError(QStringLiteral("Error saving profile: "),
                    Failure{ENOMEM, QStringLiteral("Not enough memory to save the profile")});
    }
    // Whatever the refill meets, the save stands as it went.
    try {
        refillList();
    } catch (const Failure &failure) {
        reportError(QStringLiteral("Error listing profiles: "), failure);
    }
    return stored;
}

void frmContact::refillList()
{
    try {
        m_context.loadProfiles();
    } catch (const std::bad_alloc &) {
        throw Failure{ENOMEM, QStringLiteral("Not enough memory to list the contacts")};
    }
}

void frmContact::reportError(const QString &words, const Failure &failure)
{
    m_context.prompts->message(this, words + failure.text(), QStringLiteral("Error"), Prompts::Buttons::Ok,
                               Prompts::Icon::Critical);
}

void frmContact::unload()
{
    if (auto *window = qobject_cast<QMdiSubWindow *>(parentWidget()))
        window->close();
    else
        close();
}

void frmContact::cmdOK_Click()
{
    try {
        refillList();
    } catch (const Failure &) {
        // The save refills the list once more and reports what that refill meets.
    }
    // A failed save keeps the window open, so nothing typed is lost.
    if (UpdateMe())
        unload();
}

void frmContact::cmdCancel_Click()
{
    unload();
}

void frmContact::cmdSoftware_Click()
{
    m_context.shell->open(this, webAddress(m_context.webSite));
}

void frmContact::cmdImg_Click()
{
    OpenPic();
}

void frmContact::txtEmail_DblClick()
{
    const QString text = ui->txtEmail->text();
    if (text.contains(QLatin1Char('@')) && text.contains(QLatin1Char('.')))
        m_context.shell->open(this, mailAddress(text));
}

void frmContact::txtURL_DblClick()
{
    // Only a web address leaves the program: no local file, no other scheme.
    const QUrl target = webAddress(ui->txtURL->text());
    if (target.isValid())
        m_context.shell->open(this, target);
}

void frmContact::Command3_Click()
{
    QString file;
    try {
        file = m_context.prompts->openFile(this, QString(), QStringLiteral("Bitmaps (*.bmp)|*.bmp|JPG Files (*.jpg)|*.jpg|"),
                                           QString());
    } catch (const Failure &) {
        return;   // cancelled: the path stays
    }
    if (!file.isEmpty())
        ui->txtPic->setText(file);
}

void frmContact::txtPic_Change()
{
    const QString text = ui->txtPic->text();
    if (isNoPicture(text))
        ui->Picture1->hide();
    if (!text.contains(QLatin1Char('.')))
        return;
    const QString path = picturePath(text, m_context.programDir);
    if (path.contains(QChar::Null))
        return;   // no file can have this name: the page stays as it is
    if (normalFileExists(path)) {
        const QImage picture = loadPicture(path);
        if (picture.isNull())
            return;   // not a picture: the previous one stays, shown or hidden as it was
        ui->Picture1->setPixmap(QPixmap::fromImage(picture));
        ui->Picture1->resize(picture.size());
        ui->Picture1->show();
    } else {
        // The picture stays in Picture1, hidden.
        ui->Picture1->hide();
    }
    // Picture1's own visibility, not whether its page is the one in front.
    ui->cmdImg->setVisible(!ui->Picture1->isHidden());
}

void frmContact::OpenPic()
{
    auto *viewer = new frmPic;
    viewer->setPicture(ui->Picture1->pixmap());
    viewer->setWindowTitle(
        plainWindowTitle(ui->txtFName->text() + QLatin1Char(' ') + ui->txtLName->text() + QLatin1String("'s picture")));
    addFixedChild(m_context.area, viewer)->show();
}

void frmContact::placePageControls()
{
    // The controls on the pages are designed in the window's own coordinates, with the tab control
    // at the window's top left. The pages begin below the tabs, as far down as the style puts them,
    // so the controls move up by that much once it is known.
    QWidget *pages = ui->tabGeneral->parentWidget();
    const QPoint offset = pages->mapTo(this, QPoint(0, 0));
    const QPoint shift = offset - m_pageOffset;
    if (shift.isNull())
        return;
    for (QWidget *page : {ui->tabGeneral, ui->tabPicture, ui->tabDetails}) {
        for (QWidget *control : page->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            control->move(control->pos() - shift);
    }
    m_pageOffset = offset;
}

bool frmContact::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        if (watched == ui->txtEmail)
            txtEmail_DblClick();
        else if (watched == ui->txtURL)
            txtURL_DblClick();
    } else if (event->type() == QEvent::Move && watched == ui->tabGeneral->parentWidget()) {
        placePageControls();
    }
    return QWidget::eventFilter(watched, event);
}
