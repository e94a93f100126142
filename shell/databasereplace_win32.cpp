#include "databasereplace.h"

#include <cerrno>

#include "database.h"
#include "systemfile.h"

// Windows refuses to replace a file that is mapped: the database lets go of
// it first, and the workers wait for the lock until the program ends.
bool replaceDatabaseFile(dbDatabase& db, const std::string& restored, const std::string& databaseFile) {
  if (!db.releaseFile()) {
    errno = EBUSY;
    return false;
  }
  return replaceFile(restored, databaseFile);
}
