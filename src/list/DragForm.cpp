#include "list/DragForm.h"

#include <QEvent>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

namespace {

// Follows the mouse while the window holds the grab; removes itself on the release.
class WindowDrag : public QObject
{
public:
    WindowDrag(QWidget *window, QPointF globalPressPos)
        : QObject(window)
        , m_window(window)
        , m_pressPos(globalPressPos)
        , m_startPos(window->pos())
    {
        window->installEventFilter(this);
        window->grabMouse();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseMove: {
            const auto *move = static_cast<QMouseEvent *>(event);
            m_window->move(m_startPos + (move->globalPosition() - m_pressPos).toPoint());
            return true;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
                finish();
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            return true;
        case QEvent::Hide:
            finish();
            return false;
        default:
            return false;
        }
    }

private:
    void finish()
    {
        m_window->releaseMouse();
        m_window->removeEventFilter(this);
        deleteLater();
    }

    QWidget *m_window;
    QPointF m_pressPos;
    QPoint m_startPos;
};

QWidget *movableWindow(QWidget *form)
{
    for (QWidget *w = form; w; w = w->parentWidget()) {
        if (qobject_cast<QMdiSubWindow *>(w) || w->isWindow())
            return w;
    }
    return form;
}

} // namespace

void DragForm(QWidget *form, QPointF globalPressPos)
{
    // Whoever holds the mouse gives it up first, so the window alone follows it.
    if (QWidget *grabber = QWidget::mouseGrabber())
        grabber->releaseMouse();
    new WindowDrag(movableWindow(form), globalPressPos);
}
