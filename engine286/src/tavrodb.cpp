/*
 * Opens a tavro database, choosing its home folder and default file.
 */
#include "tavrodb.h"

#include <filesystem>
#include <system_error>

#include "utf8path.h"

bool tavroDatabase::open(const char* dbName, const char* fileName, unsigned lockTimeout, unsigned commitDelay) {
  if (homeDirectory.empty()) {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::current_path(error);
    // The first open takes the working folder as home and refuses a network file system.
    if (error || dbOnNetworkFileSystem(utf8Of(folder))) return false;
    homeDirectory = utf8Of(folder);
  }
  name = dbName;
  // Kept in a local so that its c_str stays valid during the call: "sales" opens sales.mem.
  const std::string defaultFile = name + ".mem";
  return dbDatabase::open(dbName, fileName != nullptr ? fileName : defaultFile.c_str(), lockTimeout, commitDelay);
}
