#pragma once

#include <functional>
#include <QString>

#include <QVector>

#include "store/Recordset.h"

class Database;
class QMdiArea;
class Prompts;
class SharedPictureFiles;
class Shell;

// What the detail windows need of the frame that holds them.
struct DetailContext
{
    QMdiArea *area = nullptr;                      // the frame's window area
    std::function<Recordset *()> contactTable;     // the shared record set
    Database *database = nullptr;                  // where pictures kept for every desk come from
    SharedPictureFiles *sharedPictures = nullptr;  // which files here hold them; may be null
    std::function<void()> loadProfiles;            // refills the contact list; may throw Failure or std::bad_alloc
    std::function<void(const QVector<RowChange> &)> showChanges;   // the list follows what a read again changed
    QString programDir;
    QString webSite;
    Prompts *prompts = nullptr;
    Shell *shell = nullptr;
};

// Brings the open detail window of this contact forward, or opens a new one filled from its record.
void OpenProfile(const QString &key, const DetailContext &context);

