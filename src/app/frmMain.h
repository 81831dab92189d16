#pragma once

#include <memory>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include "app/ProductSettings.h"
#include "details/OpenProfile.h"
#include "import/ImportCommand.h"
#include "pictures/SharedPictures.h"
#include "platform/Desktop.h"
#include "store/ContactUndo.h"
#include "store/Database.h"
#include "store/Recordset.h"

class QMdiArea;
class frmContList;
namespace Ui { class frmMain; }

// The program's frame: holds the contact list, the detail windows and the picture viewers, owns the
// open database and the one shared record set, and carries the menus.
class frmMain : public QMainWindow
{
    Q_OBJECT

public:
    frmMain(const QString &programDir, Desktop desktop, QWidget *parent = nullptr);
    ~frmMain() override;

    // Opens the contact database (the server that the settings name, else the file beside the
    // program) and shows the contact list. A failure is shown with the engine's number and message,
    // and false is returned: the program then ends.
    bool MDIForm_Load();

    // Refills the contact list, creating the list window again first if it was closed.
    void LoadProfiles();
    // The one contact list window, created on first use.
    frmContList *contactList();

    QMdiArea *mdiArea() const;
    const QString &programDir() const { return m_programDir; }
    const ProductSettings &settings() const { return m_settings; }

    // Imports files one after another, as a drop on the frame does: vCard files (.vcf) as vCards,
    // every other file as a profile. The list is refilled once, at the end.
    void importFiles(const QStringList &paths);

    // The contact list's context menu: export the contact with this key, or every contact (an empty
    // list of keys), to a vCard file the user chooses; import the vCard file the user chooses.
    void exportVCards(const QStringList &keys);
    void importVCards();

    void mnuImport_Click();
    void mnuExit_Click();
    void mnuNextVers_Click();
    void mnuFeedback_Click();
    void mnuGo_Click();

    Database DB;
    std::unique_ptr<Recordset> ContactTable;
    // The deletes and merges the user can take back, for as long as the program runs.
    ContactUndo Undo;

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void MDIForm_Unload();
    void openProfile(const QString &key);
    // Reads again the contacts that another desk or program changed, and only those, into the
    // shared record set and the list; everything when the database cannot tell which.
    void followChangesElsewhere();
    QString vCardFolder() const;   // the folder the vCard dialogs chose last
    void rememberVCardFolder(const QString &path);

    std::unique_ptr<Ui::frmMain> ui;
    QString m_programDir;
    Desktop m_desktop;
    ProductSettings m_settings;
    QPointer<frmContList> m_list;
    SharedPictureFiles m_sharedPictures;   // the server's pictures among the program directory's files
    DetailContext m_details;
    ImportContext m_import;
    QTimer m_changedElsewhere;   // coalesces a burst of changes made elsewhere into one read
    bool m_followFailed = false;  // the latest read of others' changes failed, and the user was told
};
