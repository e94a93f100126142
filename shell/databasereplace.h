// The last step of a restore: the checked copy takes the place of the file
// of the open database.
#pragma once

#include <string>

class dbDatabase;

// Gives `restored` the name `databaseFile` in one step (replaceFile). The
// caller holds db's write lock, with everything committed, and ends the
// program afterwards, whatever the outcome. Where the system cannot replace
// a file that is mapped or open, db first lets go of its file (keeping the
// lock); false, with errno, leaves the file under databaseFile as it was.
bool replaceDatabaseFile(dbDatabase& db, const std::string& restored, const std::string& databaseFile);
