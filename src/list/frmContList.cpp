#include "list/frmContList.h"

#include <cerrno>
#include <new>
#include <QMouseEvent>
#include <QStringList>

#include "list/DragForm.h"
#include "platform/Desktop.h"
#include "store/ContactFields.h"
#include "store/Database.h"
#include "store/Failure.h"
#include "store/Recordset.h"
#include "ui_frmContList.h"

frmContList::frmContList(Database &db, std::unique_ptr<Recordset> &contactTable, Prompts &prompts, QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::frmContList>())
    , m_db(db)
    , m_contactTable(contactTable)
    , m_prompts(prompts)
{
    ui->setupUi(this);

    QPalette panel = palette();
    panel.setColor(QPalette::Window, QColor(128, 255, 255));
    setPalette(panel);
    QPalette strip = ui->Label1->palette();
    strip.setColor(QPalette::Window, QColor(0, 0, 192));
    strip.setColor(QPalette::WindowText, Qt::white);
    ui->Label1->setPalette(strip);
    for (QLabel *command : {ui->Label3, ui->Label4}) {
        QPalette text = command->palette();
        text.setColor(QPalette::WindowText, Qt::white);
        command->setPalette(text);
        command->adjustSize();   // a command label is as wide as its text
        command->installEventFilter(this);
    }
    ui->Label1->installEventFilter(this);
    QPalette list = ui->List1->palette();
    list.setColor(QPalette::Base, Qt::white);
    ui->List1->setPalette(list);

    // The list reports a double-click of any button; the filter notes which one it was.
    ui->List1->viewport()->installEventFilter(this);
    connect(ui->List1, &QListWidget::itemDoubleClicked, this, [this] {
        if (m_leftDoubleClick)
            List1_DblClick();
    });

    Form_Load();
}

frmContList::~frmContList() = default;

void frmContList::Form_Load()
{
    m_contactTable = m_db.OpenRecordset(QLatin1String(ContactListQuery));
    LoadProfiles();
}

void frmContList::LoadProfiles()
{
    Recordset &records = *m_contactTable;
    try {
        ui->List1->clear();
        if (records.RecordCount() == 0)
            return;
        QStringList keys;
        keys.reserve(records.RecordCount());
        for (records.MoveFirst(); !records.Eof(); records.MoveNext())
            keys << ContactKey(records);
        // One batch insert: the list stays unsorted, in the record set's order.
        ui->List1->addItems(keys);
    } catch (const std::bad_alloc &) {
        // No half list that would look like lost contacts.
        ui->List1->clear();
        throw Failure{ENOMEM, QStringLiteral("Not enough memory to list the contacts")};
    }
    ui->List1->setCurrentRow(-1);
}

QString frmContList::selectedKey() const
{
    const QList<QListWidgetItem *> selected = ui->List1->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

void frmContList::Label3_Click()
{
    List1_DblClick();
}

void frmContList::List1_DblClick()
{
    if (ui->List1->selectedItems().isEmpty())
        return;
    emit OpenProfile(selectedKey());
}

void frmContList::Label4_Click()
{
    if (ui->List1->selectedItems().isEmpty())
        return;
    const QString key = selectedKey();
    try {
        const Prompts::Answer answer = m_prompts.message(this, QStringLiteral("Delete: ") + key + QLatin1Char('?'),
                                                         QStringLiteral("Delete"), Prompts::Buttons::YesNo,
                                                         Prompts::Icon::Question);
        if (answer == Prompts::Answer::Yes) {
            Recordset &records = *m_contactTable;
            // Past the last record ContactKey throws: a vanished entry ends in the message below.
            for (records.MoveFirst(); ContactKey(records) != key; records.MoveNext()) {
            }
            records.Delete();
        }
    } catch (const Failure &failure) {
        // A contact changed or removed elsewhere since the list read it is not deleted: the user is told why.
        const bool elsewhere = failure.number == FailureNumber::ChangedElsewhere || failure.number == FailureNumber::RecordVanished;
        m_prompts.message(this, QStringLiteral("Error Deleting: ") + key + (elsewhere ? QStringLiteral("\n\n") + failure.text() : QString()),
                          QStringLiteral("Error"), Prompts::Buttons::Ok, Prompts::Icon::Critical);
        return;
    }
    try {
        LoadProfiles();
    } catch (const Failure &failure) {
        m_prompts.message(this, QStringLiteral("Error listing profiles: ") + failure.text(), QStringLiteral("Error"),
                          Prompts::Buttons::Ok, Prompts::Icon::Critical);
    }
}

void frmContList::mousePressEvent(QMouseEvent *event)
{
    // The bare background moves the panel, whichever button is pressed.
    DragForm(this, event->globalPosition());
}

bool frmContList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->List1->viewport()) {
        if (event->type() == QEvent::MouseButtonDblClick)
            m_leftDoubleClick = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
        return QWidget::eventFilter(watched, event);
    }
    // The second press of a double-click arrives as a double-click of its own.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        // The title strip moves the panel with the left button only; presses on a label never reach
        // the background.
        auto *press = static_cast<QMouseEvent *>(event);
        if (watched == ui->Label1 && press->button() == Qt::LeftButton)
            DragForm(this, press->globalPosition());
        return true;
    }
    // A label used as a button acts on a left click released over it.
    if (event->type() == QEvent::MouseButtonRelease && (watched == ui->Label3 || watched == ui->Label4)) {
        auto *release = static_cast<QMouseEvent *>(event);
        auto *label = static_cast<QWidget *>(watched);
        if (release->button() == Qt::LeftButton && label->rect().contains(release->position().toPoint())) {
            if (watched == ui->Label3)
                Label3_Click();
            else
                Label4_Click();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
