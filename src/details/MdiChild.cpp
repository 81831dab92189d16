#include "details/MdiChild.h"

#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>

QMdiSubWindow *addFixedChild(QMdiArea *area, QWidget *form)
{
    QMdiSubWindow *window = area->addSubWindow(
        form, Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Neither the mouse nor tiling nor cascading may resize it.
    window->layout()->setSizeConstraint(QLayout::SetFixedSize);
    window->setWindowIcon(area->window()->windowIcon());
    return window;
}
