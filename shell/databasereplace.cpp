#include "databasereplace.h"

#include "systemfile.h"

// The database keeps its mapping of the old file, which lives on unnamed
// until the program ends.
bool replaceDatabaseFile(dbDatabase&, const std::string& restored, const std::string& databaseFile) {
  return replaceFile(restored, databaseFile);
}
