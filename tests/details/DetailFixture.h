#pragma once

#include <QList>
#include <QStringList>

#include "FakeDesktop.h"
#include "ProgramDir.h"
#include "app/frmMain.h"
#include "details/OpenProfile.h"

class QMdiSubWindow;
class QWidget;

// The main frame over a throw-away program directory, shown and active, and the context it hands
// to its detail windows. `refills` counts the refills of the contact list the detail windows ask for.
class DetailFixture
{
public:
    DetailFixture();

    // Opens the database (rows inserted before are in the shared record set) and shows the frame.
    void start();
    // Opens a contact as the list's Edit does; returns the detail window captioned with the key.
    QWidget *open(const QString &key);
    QMdiSubWindow *windowCaptioned(const QString &caption) const;
    QList<QMdiSubWindow *> windows() const;
    QStringList listEntries();

    static QString key(qlonglong id, const QString &first, const QString &last);

    ProgramDir dir;
    FakeDesktop desktop;
    frmMain frame;
    DetailContext context;
    int refills = 0;
};

// A control of a window by its name; ends the test run when there is none, as the form is broken.
template <class T = QWidget>
T *control(const QWidget *form, const char *name)
{
    T *found = form->findChild<T *>(QLatin1String(name));
    if (!found)
        qFatal("no control %s", name);
    return found;
}

// The text of a text box, one line or several.
QString boxText(const QWidget *form, const char *name);
void setBoxText(QWidget *form, const char *name, const QString &text);

// Writes a picture of this size in this format ("bmp", "jpg", "png") and returns its path.
QString writePicture(const QString &path, const QSize &size, const char *format);
// A bitmap header that claims `side` x `side` pixels over a few bytes of run-length data.
QByteArray hugeBitmap(int side);
