#pragma once

#include <functional>
#include <QString>

// Preparing the folder the program keeps its data in, shared by the setup tool and the start-up.
namespace ProgramSetup {

// Creates what a program directory lacks: an empty contact database and the settings file with the
// shipped values, each only where no file (nor link) of that name exists. Tells `say` what it did,
// a line at a time; false when something could not be created.
bool prepare(const QString &dir, const std::function<void(const QString &)> &say);

// Names the application so that the user's data folder is ~/.local/share/Amoravia; call before
// the application object exists.
void nameApplication();
// The user's data folder for the program.
QString userDataFolder();

// The program directory: the executable's own folder when it holds the database or the settings
// (a portable copy), else the user's data folder, made with a prepared database and settings when it
// does not exist yet. Throws Failure when the data folder is not a folder or cannot be made.
QString programDirectory(const QString &executableDir, const QString &dataFolder);

} // namespace ProgramSetup

namespace FailureNumber {
constexpr int DataFolderNotAFolder = 1201;   // a file or a link to nothing holds the data folder's name
constexpr int DataFolderNotMade = 1202;      // the data folder, its database or its settings could not be created
} // namespace FailureNumber
