#pragma once

class QMdiArea;
class QMdiSubWindow;
class QWidget;

// Puts `form` into the frame's window area as a child window with a fixed single border: a title
// bar with the program's icon and a close box, no minimize or maximize box, and a size that follows
// the form's fixed size. The window is deleted when closed and is not shown yet.
QMdiSubWindow *addFixedChild(QMdiArea *area, QWidget *form);
