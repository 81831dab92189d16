#pragma once

#include <memory>
#include <QWidget>

class Database;
class Prompts;
class Recordset;
namespace Ui { class frmContList; }

// The borderless panel that lists every contact under its contact key, in the order of the shared
// record set (by last name), with Edit and Delete.
class frmContList : public QWidget
{
    Q_OBJECT

public:
    // Opens the shared record set over the contacts into `contactTable` (the main window's member)
    // and fills the list. Throws Failure when the record set cannot be opened.
    frmContList(Database &db, std::unique_ptr<Recordset> &contactTable, Prompts &prompts, QWidget *parent = nullptr);
    ~frmContList() override;

    // Rebuilds the list from the shared record set. Throws Failure when it cannot be built (the list
    // is then empty).
    void LoadProfiles();

signals:
    // Edit or a double-click on an entry: open that contact.
    void OpenProfile(const QString &key);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
    void Label3_Click();
    void Label4_Click();
    void List1_DblClick();
    QString selectedKey() const;   // empty when nothing is selected

    std::unique_ptr<Ui::frmContList> ui;
    Database &m_db;
    std::unique_ptr<Recordset> &m_contactTable;
    Prompts &m_prompts;
    bool m_leftDoubleClick = false;   // the list's latest double-click was one of the left button
};
