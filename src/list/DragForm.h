#pragma once

#include <QPointF>

class QWidget;

// Moves the window that holds `form` (its MDI sub-window, or the top-level window) with the mouse
// from the press at `globalPressPos` until the button is released.
void DragForm(QWidget *form, QPointF globalPressPos);
