#pragma once

#include <memory>
#include <QHash>
#include <QPoint>
#include <QVariant>
#include <QWidget>

#include "details/OpenProfile.h"

struct Failure;
namespace Ui { class frmContact; }

// The detail window of one contact: its 24 fields on the pages "General", "Picture" and "Details",
// the save back into the record, the picture with its full-size viewer, and the e-mail and web links.
class frmContact : public QWidget
{
    Q_OBJECT

public:
    explicit frmContact(const DetailContext &context, QWidget *parent = nullptr);
    ~frmContact() override;

    // Writes every box the user changed and did not empty into the record the window shows, found by
    // its ProfileID (" " for an empty picture path), then refills the contact list. Where the
    // database keeps pictures for every desk, a changed picture path that names a file stores that
    // file's bytes there with the record, as an import does, and the path becomes "~" and the file's
    // name, so every desk shows the picture. A record changed
    // or renamed elsewhere since it was shown is not written (ChangedElsewhere), nor one removed
    // elsewhere (RecordVanished). A save that cannot be done, or
    // a list that cannot be refilled, is shown to the user; returns whether the record was stored.
    bool UpdateMe();
    // Opens a new picture viewer with the picture this window holds.
    void OpenPic();

    void cmdOK_Click();
    void cmdCancel_Click();
    void cmdSoftware_Click();
    void cmdImg_Click();
    void Command3_Click();
    void txtEmail_DblClick();
    void txtURL_DblClick();
    void txtPic_Change();

    // The contact key of the record the window was opened for; it stays while the window is open,
    // whatever the name boxes say.
    QString tag;
    // The record the boxes were filled from and its version then (null: no record was shown): the
    // save stores nothing when the record changed elsewhere since.
    qint64 contactId = -1;
    QVariant version;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend void OpenProfile(const QString &key, const DetailContext &context);

    // The text of a field's box (ContactField::control) to store: a one-line box's text as it holds
    // it (line breaks and control characters too, which it shows as blanks), the notes box's with
    // line breaks of the form the stored notes had.
    QString boxText(const char *control) const;
    QString rawBoxText(const char *control) const;
    // Whether the box holds anything else than what the loader put into it.
    bool boxEdited(const char *control) const;
    void setBoxText(const char *control, const QString &text);
    // Refills the contact list; throws Failure when it cannot.
    void refillList();
    void reportError(const QString &words, const Failure &failure);
    void placePageControls();
    void unload();

    std::unique_ptr<Ui::frmContact> ui;
    DetailContext m_context;
    QString m_notesLineBreak;
    QHash<QString, QString> m_loaded;   // box name -> its text as filled by the loader
    QPoint m_pageOffset;   // where the pages begin in the window, as far as their controls know
};
