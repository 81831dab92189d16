// Prepares a program directory: an empty contact database and the settings file, each only where
// none exists yet. Prints what it did; exits non-zero when something could not be created.

#include <cstdio>
#include <QCoreApplication>

#include "app/ProgramSetup.h"
#include "pictures/ProgramFiles.h"
#include "ServerSetup.h"

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 1 && args[1].startsWith(QLatin1String("--")))
        return runServerSetup(args.mid(1));
    if (args.size() != 2) {
        say(QStringLiteral("usage: %1 PROGRAM-DIRECTORY\n       %1 --server CONNECTION [--copy-from PROGRAM-DIRECTORY] [--grant ROLE]")
                .arg(QLatin1String(ProgramFiles::SetupTool)));
        return 2;
    }
    return ProgramSetup::prepare(args[1], say) ? 0 : 1;
}
