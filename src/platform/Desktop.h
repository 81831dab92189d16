#pragma once

#include <QString>
#include <QUrl>

class QWidget;

// The program's seam to the desktop: message boxes and file dialogs, the shell's "open", and
// ending the process. The program uses the Qt implementations; tests hand in scripted fakes.

class Prompts
{
public:
    enum class Buttons { Ok, YesNo };
    enum class Icon { None, Question, Critical, Information };
    enum class Answer { Ok, Yes, No };

    virtual ~Prompts() = default;
    virtual Answer message(QWidget *parent, const QString &text, const QString &title, Buttons buttons,
                           Icon icon) = 0;
    // Shows a file-open dialog; `filter` is "description|pattern|description|pattern". Returns the
    // chosen path (possibly empty). A cancel throws Failure{FailureNumber::Cancelled, ...}.
    virtual QString openFile(QWidget *parent, const QString &title, const QString &filter,
                             const QString &startPath) = 0;
    // Shows a file-save dialog; `filter` as for openFile. Returns the chosen path (possibly empty).
    // It does not ask before an existing file is chosen: the caller asks. A cancel throws
    // Failure{FailureNumber::Cancelled, ...}.
    virtual QString saveFile(QWidget *parent, const QString &title, const QString &filter,
                             const QString &startPath) = 0;
};

class Shell
{
public:
    virtual ~Shell() = default;
    // Hands a target to the desktop. Only http and https web addresses with a host and mailto
    // addresses are passed on; anything else is dropped. Returns whether it was passed on.
    virtual bool open(QWidget *owner, const QUrl &target) = 0;
};

class AppExit
{
public:
    virtual ~AppExit() = default;
    // Ends the process at once: no window is unloaded, nothing is saved.
    virtual void exitNow(int status) = 0;
};

struct Desktop
{
    Prompts &prompts;
    Shell &shell;
    AppExit &appExit;
};

// A window title that shows `text` as written: Qt reads "[*]" in a title as the place of its
// "modified" mark and drops it, so a name from outside that holds it is escaped.
QString plainWindowTitle(const QString &text);

// Whether the desktop may be handed this target: http/https with a host, or mailto.
bool isShellTarget(const QUrl &target);
// A web address typed by a user or read from a profile: no scheme means http ("host:8080/x" has
// none); any other scheme, mailto included, or no host gives an invalid QUrl.
QUrl webAddress(const QString &text);
// "mailto:" with the address percent-encoded in the path, so no text can add a header.
QUrl mailAddress(const QString &address);
// "Profiles (*.xxp)|*.xxp" -> "Profiles (*.xxp)", the form QFileDialog takes.
QString qtFileFilter(const QString &filter);
