// One start of the program as a user sees it: the frame's own start-up opens the database beside
// the program, fills the contact list and shows it. Ends as soon as the list has been painted,
// printing the number of entries and the peak resident memory, without tearing anything down.
//
// startup_probe PROGRAM-DIRECTORY

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <QApplication>
#include <QListView>
#include <QTest>

#include "../tests/support/FakeDesktop.h"
#include "app/frmMain.h"
#include "list/frmContList.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: startup_probe PROGRAM-DIRECTORY\n");
        return 2;
    }
    FakeDesktop desktop;
    frmMain frame(QString::fromLocal8Bit(argv[1]), desktop.desktop());
    if (!frame.MDIForm_Load()) {
        std::fprintf(stderr, "the frame did not start: %s\n",
                     desktop.prompts.messages.isEmpty() ? "" : qPrintable(desktop.prompts.messages.first().text));
        return 1;
    }
    frame.show();
    auto *list = frame.contactList()->findChild<QListView *>(QStringLiteral("List1"));
    if (!list || !QTest::qWaitForWindowExposed(&frame) || !list->isVisible()) {
        std::fprintf(stderr, "the contact list was not shown\n");
        return 1;
    }
    // The paint the exposure asked for.
    QCoreApplication::processEvents();

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("listed %d peak_kib %ld\n", list->model()->rowCount(), usage.ru_maxrss);
    std::fflush(stdout);
    // The figure is the start; closing 100,000 entries down is not part of it.
    std::_Exit(0);
}
