#include <QApplication>
#include <QTimer>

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
    // Files handed over on the command line (as the file manager does) are imported once the list shows.
    const QStringList files = app.arguments().mid(1);
    if (!files.isEmpty())
        QTimer::singleShot(0, &frame, [&frame, files] { frame.importFiles(files); });
    return app.exec();
}
