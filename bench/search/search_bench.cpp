// Name searches of 1, 2 and 4 characters over the same product names in
// the engine (the pages' Big5 `like`, answered by the character index) and
// in SQLite: an FTS5 table with the trigram tokenizer searched with LIKE
// (through its trigrams from three characters on; its trigrams find
// nothing for shorter terms, which scan the FTS5 table instead), and a
// plain table searched with LIKE. SQLite holds the names in UTF-8, the engine in Big5.
// Each gives what it finds as it keeps it: SQLite the row ids, in their
// order, the engine the records' object ids, in theirs, without reading
// the records. Every search is checked to find the same products on all
// three, and the engine's character-aware scan (the same `like` with an
// ESCAPE clause, which the index leaves to the scan) is shown beside them.
//
//   search_bench [FOLDER] [NAMES...]    default: a temporary folder, 100000 1000000
//
// The databases of each size are kept in FOLDER under the size and the
// names' seed, and the next run on FOLDER reuses them (filling them is not
// what is measured); a run in a temporary folder removes them.
//
// Prints one line per size and term length: the median and 99th
// percentile in milliseconds of each, and the ratios of SQLite's medians
// to ours. The terms of a line take turns: ours, FTS5, LIKE, scan.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "big5.h"
#include "boundquery.h"
#include "names.h"
#include "schema.h"
#include "tavrocursor.h"
#include "tavrodb.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kTermsPerLine = 30;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, error);
    std::exit(1);
  }
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, sqlite3_errmsg(db));
    std::exit(1);
  }
  return statement;
}

// The names in SQLite, row i + 1 holding name i: a plain table and an
// FTS5 trigram table.
void fillSqlite(const fs::path& file, const std::vector<std::string>& names) {
  fs::remove(file);
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  exec(db, "PRAGMA journal_mode=OFF");
  exec(db, "PRAGMA synchronous=OFF");
  exec(db, "BEGIN");
  exec(db, "CREATE TABLE product(name TEXT)");
  exec(db, "CREATE VIRTUAL TABLE product_fts USING fts5(name, tokenize='trigram')");
  sqlite3_stmt* plain = prepare(db, "INSERT INTO product(rowid, name) VALUES (?, ?)");
  sqlite3_stmt* fts = prepare(db, "INSERT INTO product_fts(rowid, name) VALUES (?, ?)");
  for (size_t i = 0; i < names.size(); i++) {
    for (sqlite3_stmt* insert : {plain, fts}) {
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
      sqlite3_bind_text(insert, 2, names[i].data(), static_cast<int>(names[i].size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(plain);
  sqlite3_finalize(fts);
  exec(db, "COMMIT");
  sqlite3_close(db);
}

// The rows (name numbers + 1) a LIKE statement finds.
std::vector<long long> sqliteRows(sqlite3_stmt* statement, const std::string& pattern) {
  sqlite3_reset(statement);
  sqlite3_bind_text(statement, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_STATIC);
  std::vector<long long> rows;
  while (sqlite3_step(statement) == SQLITE_ROW) rows.push_back(sqlite3_column_int64(statement, 0));
  return rows;
}

// The products in the engine, product i with id i + 1 (the row number of
// SQLite) and name i in Big5.
void fillEngine(const fs::path& file, const std::vector<std::string>& names) {
  fs::remove(file);
  tavroDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  if (!db.open("search", file.c_str())) std::exit(1);
  for (size_t i = 0; i < names.size(); i++) {
    const std::string id = std::to_string(i + 1);
    const std::string name = utf8ToBig5(names[i]).value();
    Product product;
    product.id = id.c_str();
    product.name = name.c_str();
    db.insert(product);
    if (i % 100000 == 99999) db.commit();
  }
  db.commit();
  db.close();
}

// The records ours finds for `term` (Big5), through the index or scanned:
// their object ids, as the selection holds them.
std::vector<oid_t> engineIds(const std::string& term, bool scan) {
  BoundQuery q;
  q.text("name like ").containing(term.c_str());
  if (scan) q.text(" escape ''");
  dbAnyCursor products(*dbTableOf<Product>(), dbCursorForRead, nullptr);
  products.setPrefetch(false);
  std::vector<oid_t> ids;
  for (bool more = products.select(q, dbCursorForRead) != 0; more; more = products.gotoNext()) {
    ids.push_back(products.currentId());
  }
  return ids;
}

// The SQLite row of each product, by object id (0: no product).
std::vector<long long> rowsByObjectId() {
  tavroCursor<Product> products;
  std::vector<long long> rows;
  for (bool more = products.select() != 0; more; more = products.nextAndFetch() != nullptr) {
    const oid_t id = products.currentId().getOid();
    if (id >= rows.size()) rows.resize(id + 1);
    rows[id] = std::atoll(products->id);
  }
  return rows;
}

std::vector<long long> sorted(std::vector<long long> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<long long> rowsOf(const std::vector<oid_t>& ids, const std::vector<long long>& rowByObjectId) {
  std::vector<long long> rows;
  for (oid_t id : ids) rows.push_back(rowByObjectId[id]);
  return sorted(rows);
}

// The two databases of `names`, kept in `folder` under their count and
// seed. Made when missing (under a temporary name until whole), else
// reused; says which.
struct Databases {
  fs::path engine, sqlite;
};

Databases keptDatabases(const fs::path& folder, const std::vector<std::string>& names) {
  const std::string stem = "search-" + std::to_string(names.size()) + "-seed" + std::to_string(kNameSeed);
  const Databases kept{folder / (stem + ".mem"), folder / (stem + ".sqlite")};
  if (fs::exists(kept.engine) && fs::exists(kept.sqlite)) {
    std::printf("%zu names: reusing %s.mem and .sqlite, filled by an earlier run (filling is not measured)\n",
                names.size(), stem.c_str());
    return kept;
  }
  const fs::path engineMade = folder / (stem + ".mem.part");
  const fs::path sqliteMade = folder / (stem + ".sqlite.part");
  Clock::time_point start = Clock::now();
  fillEngine(engineMade, names);
  const double engineFill = millisecondsSince(start) / 1000;
  start = Clock::now();
  fillSqlite(sqliteMade, names);
  const double sqliteFill = millisecondsSince(start) / 1000;
  fs::rename(engineMade, kept.engine);
  fs::rename(sqliteMade, kept.sqlite);
  std::printf("%zu names: filled in %.1f s (ours, with the index) and %.1f s (SQLite, both tables), kept as %s.*\n",
              names.size(), engineFill, sqliteFill, stem.c_str());
  return kept;
}

struct Timings {
  std::vector<double> ms;
  double median() { return percentile(0.5); }
  double p99() { return percentile(0.99); }
  double percentile(double p) {
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<size_t>(p * static_cast<double>(ms.size())))];
  }
};

template <class F>
auto timed(Timings& timings, F search) {
  const Clock::time_point start = Clock::now();
  auto rows = search();
  timings.ms.push_back(millisecondsSince(start));
  return rows;
}

// One size: both databases, then one line per term length.
void runSize(const fs::path& folder, size_t count) {
  const std::vector<std::string> names = generateNames(count);
  const Databases kept = keptDatabases(folder, names);
  tavroDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  if (!db.open("search", kept.engine.c_str())) std::exit(1);
  sqlite3* sqlite = nullptr;
  if (sqlite3_open(kept.sqlite.c_str(), &sqlite) != SQLITE_OK) std::exit(1);
  const std::vector<long long> rowByObjectId = rowsByObjectId();
  db.commit();
  // Trigrams answer only terms of three characters or more (a shorter
  // LIKE on the FTS5 table finds nothing): shorter ones scan its table.
  sqlite3_stmt* ftsTrigrams = prepare(sqlite, "SELECT rowid FROM product_fts WHERE name LIKE ?");
  sqlite3_stmt* ftsScan = prepare(sqlite, "SELECT rowid FROM product_fts WHERE +name LIKE ?");
  sqlite3_stmt* like = prepare(sqlite, "SELECT rowid FROM product WHERE name LIKE ?");
  for (size_t length : {1, 2, 4}) {
    sqlite3_stmt* fts = length >= 3 ? ftsTrigrams : ftsScan;
    Timings ours, ftsTimes, likeTimes, scanTimes;
    size_t found = 0;
    for (const std::string& term : searchTerms(names, length, kTermsPerLine)) {
      const std::string big5Term = utf8ToBig5(term).value();
      const std::string pattern = "%" + term + "%";
      const auto a = rowsOf(timed(ours, [&] { return engineIds(big5Term, false); }), rowByObjectId);
      db.commit();
      const auto b = sorted(timed(ftsTimes, [&] { return sqliteRows(fts, pattern); }));
      const auto c = sorted(timed(likeTimes, [&] { return sqliteRows(like, pattern); }));
      const auto d = rowsOf(timed(scanTimes, [&] { return engineIds(big5Term, true); }), rowByObjectId);
      db.commit();
      if (a != b || a != c || a != d) {
        std::fprintf(stderr, "'%s' finds %zu (ours), %zu (FTS5), %zu (LIKE), %zu (scan)\n", term.c_str(), a.size(),
                     b.size(), c.size(), d.size());
        std::exit(1);
      }
      found += a.size();
    }
    std::printf("%9zu %2zu char %9.1f %9.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.3f %8.1f %8.1f\n", count, length,
                static_cast<double>(found) / kTermsPerLine, ours.median(), ours.p99(), ftsTimes.median(),
                ftsTimes.p99(), likeTimes.median(), likeTimes.p99(), scanTimes.median(),
                ftsTimes.median() / ours.median(), likeTimes.median() / ours.median());
    std::fflush(stdout);
  }
  sqlite3_finalize(ftsTrigrams);
  sqlite3_finalize(ftsScan);
  sqlite3_finalize(like);
  sqlite3_close(sqlite);
  db.close();
}

}  // namespace

int main(int argc, char** argv) {
  const bool ownFolder = argc < 2;
  const fs::path folder = ownFolder ? fs::temp_directory_path() / ("search_bench." + std::to_string(getpid()))
                                    : fs::path(argv[1]);
  fs::create_directories(folder);
  std::vector<size_t> sizes;
  for (int i = 2; i < argc; i++) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {100000, 1000000};
  std::printf("%9s %7s %9s %9s %8s %8s %8s %8s %8s %8s %8s %8s\n", "names", "term", "found", "ours ms", "p99",
              "FTS5 ms", "p99", "LIKE ms", "p99", "scan ms", "FTS5/us", "LIKE/us");
  std::printf("%9s %7s %9s %9s %8s %8s %8s %8s %8s %8s %8s %8s\n", "", "", "(mean)", "(median)", "", "(median)", "",
              "(median)", "", "(median)", "", "");
  for (size_t count : sizes) runSize(folder, count);
  if (ownFolder) fs::remove_all(folder);
  return 0;
}
