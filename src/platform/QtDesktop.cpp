#include "platform/QtDesktop.h"

#include <cstdio>
#include <cstdlib>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

#include "store/Failure.h"

Prompts::Answer QtPrompts::message(QWidget *parent, const QString &text, const QString &title, Buttons buttons,
                                   Icon icon)
{
    QMessageBox box(parent);
    box.setWindowTitle(title);
    // Messages repeat names and texts from profiles, files and the database: never markup, never
    // a link the desktop would open past the shell's rules.
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setText(text);
    switch (icon) {
    case Icon::None: box.setIcon(QMessageBox::NoIcon); break;
    case Icon::Question: box.setIcon(QMessageBox::Question); break;
    case Icon::Critical: box.setIcon(QMessageBox::Critical); break;
    case Icon::Information: box.setIcon(QMessageBox::Information); break;
    }
    if (buttons == Buttons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? Answer::Yes : Answer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return Answer::Ok;
}

namespace {

// Shows a file dialog set up by the caller, starting at `startPath`; the chosen path, or a Failure
// when the user cancels.
QString chosenFile(QFileDialog &dialog, const QString &startPath)
{
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!startPath.isEmpty())
        dialog.selectFile(startPath);
    if (dialog.exec() != QDialog::Accepted)
        throw Failure{FailureNumber::Cancelled, QStringLiteral("Cancel was selected")};
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

} // namespace

QString QtPrompts::openFile(QWidget *parent, const QString &title, const QString &filter, const QString &startPath)
{
    QFileDialog dialog(parent, title, startPath, qtFileFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    return chosenFile(dialog, startPath);
}

QString QtPrompts::saveFile(QWidget *parent, const QString &title, const QString &filter, const QString &startPath)
{
    QFileDialog dialog(parent, title, startPath, qtFileFilter(filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The caller asks before replacing a file, through the program's own message box.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    return chosenFile(dialog, startPath);
}

bool QtShell::open(QWidget *, const QUrl &target)
{
    if (!isShellTarget(target))
        return false;
    // The desktop's handler runs outside the program; its outcome is not reported.
    QDesktopServices::openUrl(target);
    return true;
}

void QtAppExit::exitNow(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}
