// seed_database FOLDER PORT: writes FOLDER/Brakvellion.mem as a first start
// seeds it, with a server that starts by itself on PORT, so that a browser
// test runs beside anything else listening on 8001.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "seed.h"
#include "tavrocursor.h"
#include "tavrodb.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: seed_database FOLDER PORT\n", stderr);
    return 2;
  }
  tavroDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  const std::string file = std::string(argv[1]) + "/Brakvellion.mem";
  if (!db.open("Brakvellion", file.c_str())) return 1;
  seedNewDatabase(db);
  tavroCursor<ServerSetup> setup(dbCursorForUpdate);
  setup.select();
  setup->port = std::atoi(argv[2]);
  setup->autoStart = true;
  setup.update();
  db.close();
  return 0;
}
