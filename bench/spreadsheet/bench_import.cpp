// The product import without HTTP (a file of 100,000 products is larger
// than an upload may be), for run.sh:
//
//   bench_import empty FOLDER
//       Removes every product of FOLDER/Brakvellion.mem (and the history),
//       so that an import of the exported file inserts every line.
//   bench_import FOLDER FILE
//       Imports FILE into FOLDER/Brakvellion.mem as storeImport does (the
//       encoding recognised, lookup names as they are, ids refused when
//       used), commits, and prints the seconds of each step: read and plan,
//       store, commit, and their total.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "csvreader.h"
#include "productimport.h"
#include "page.h"
#include "tavrodb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <class T>
void removeAll() {
  tavroCursor<T> records(dbCursorForUpdate);
  if (records.select() != 0) records.removeAllSelected();
}

int empty(tavroDatabase& db) {
  removeAll<Product>();
  removeAll<HistoryEntry>();
  db.commit();
  return 0;
}

int import(tavroDatabase& db, const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Clock::time_point start = Clock::now();
  db.lock();
  const ImportPlan plan = planImport(bytes, detectCsvEncoding(bytes), {}, catalogueForImport());
  const double planned = secondsSince(start);
  if (!plan.storable()) {
    std::fprintf(stderr, "the file has %zu problems\n", plan.problems.size());
    return 1;
  }
  start = Clock::now();
  const ImportCounts counts = storeImportPlan(plan, {});
  const double stored = secondsSince(start);
  start = Clock::now();
  db.commit();
  const double committed = secondsSince(start);
  std::printf("%zu products: plan %.3f s, store %.3f s, commit %.3f s, total %.3f s\n", counts.inserted, planned,
              stored, committed, planned + stored + committed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool emptying = argc == 3 && std::string(argv[1]) == "empty";
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s empty FOLDER | FOLDER FILE\n", argv[0]);
    return 2;
  }
  if (!loadTexts().empty()) return 1;
  const fs::path file = emptying ? fs::path() : fs::absolute(argv[2]);
  fs::current_path(emptying ? argv[2] : argv[1]);
  tavroDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  if (!db.open("Brakvellion")) return 1;
  setPageDatabase(&db);
  const int status = emptying ? empty(db) : import(db, file);
  db.close();
  return status;
}
