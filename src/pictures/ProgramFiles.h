#pragma once

#include <QtGlobal>

#include "store/ServerSchema.h"

// The files that the program, SQLite and Qt read or write in the program directory, by name: no
// picture may take one of these names (CheckPictureName).
namespace ProgramFiles {

inline constexpr const char *Database = "Vezedaz.mdb";
inline constexpr const char *Settings = "Amoravia.ini";
inline constexpr const char *Program = "amoravia";
inline constexpr const char *SetupTool = ServerSetupProgram;   // the store names it in a message too

struct OwnFile
{
    const char *name;
    const char *what;
    // Who creates further files whose names begin with this one ("SQLite creates" ...), or null
    // when nothing does.
    const char *companionsMadeBy;
};

// Every such file. SQLite keeps the journal, the write-ahead log and its index beside the database
// under the database's name and a suffix, and the setup tool builds the database under a longer
// name; QSettings keeps its lock and temporary files beside the settings the same way. Qt reads
// its configuration beside the program at every start.
inline constexpr OwnFile OwnFiles[] = {
    {Database, "the contact database", "SQLite and the setup tool create"},
    {Settings, "the settings file", "Qt creates"},
    {"qt.conf", "Qt's configuration file", nullptr},
    {"qt" QT_STRINGIFY(QT_VERSION_MAJOR) ".conf", "Qt's configuration file", nullptr},
    {Program, "the program", nullptr},
    {SetupTool, "the setup tool", nullptr},
};

} // namespace ProgramFiles
