#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>

#include "platform/Desktop.h"

// Scripted stand-ins for the desktop: nothing blocks on a dialog, nothing reaches a browser.

class FakePrompts : public Prompts
{
public:
    struct Message
    {
        QString text;
        QString title;
        Buttons buttons;
        Icon icon;
    };
    struct FileDialog
    {
        QString title;
        QString filter;
        QString startPath;
        bool save = false;
    };

    Answer message(QWidget *parent, const QString &text, const QString &title, Buttons buttons, Icon icon) override;
    QString openFile(QWidget *parent, const QString &title, const QString &filter, const QString &startPath) override;
    QString saveFile(QWidget *parent, const QString &title, const QString &filter, const QString &startPath) override;

    // Answers for Yes/No questions, taken in order; a question with none left is answered No.
    QList<Answer> answers;
    // Results of file dialogs (open and save alike), taken in order; a null QString (or none left)
    // is a cancel.
    QStringList files;

    QList<Message> messages;
    QList<FileDialog> dialogs;
};

class FakeShell : public Shell
{
public:
    bool open(QWidget *owner, const QUrl &target) override;

    QList<QUrl> requested;   // everything the program asked for
    QList<QUrl> opened;      // what would have reached the desktop
};

class FakeExit : public AppExit
{
public:
    void exitNow(int status) override;

    int calls = 0;
    int status = -1;
};

struct FakeDesktop
{
    FakePrompts prompts;
    FakeShell shell;
    FakeExit appExit;
    Desktop desktop() { return Desktop{prompts, shell, appExit}; }
};
