#include <QApplication>

#include "app/frmMain.h"
#include "platform/QtDesktop.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QtPrompts prompts;
    QtShell shell;
    QtAppExit appExit;

    frmMain frame(QCoreApplication::applicationDirPath(), Desktop{prompts, shell, appExit});
    if (!frame.MDIForm_Load())
        return 1;
    frame.show();
    return app.exec();
}
