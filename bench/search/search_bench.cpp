// Name searches of 1, 2 and 4 characters over the same product names in
// the engine (the pages' Big5 `like`, answered by the character index) and
// in SQLite: an FTS5 table with the trigram tokenizer searched with LIKE
// (through its trigrams from three characters on; its trigrams find
// nothing for shorter terms, which scan the FTS5 table instead), and a
// plain table searched with LIKE. SQLite holds the names in UTF-8, the engine in Big5.
// Every search is checked to find the same products on all three, and the
// engine's character-aware scan (the same `like` with an ESCAPE clause,
// which the index leaves to the scan) is shown beside them.
//
//   search_bench [FOLDER] [NAMES...]    default: a temporary folder, 100000 1000000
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
sqlite3* fillSqlite(const fs::path& file, const std::vector<std::string>& names) {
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
  return db;
}

// The rows (name numbers + 1) a LIKE statement finds, ascending.
std::vector<long long> sqliteRows(sqlite3_stmt* statement, const std::string& pattern) {
  sqlite3_reset(statement);
  sqlite3_bind_text(statement, 1, pattern.data(), static_cast<int>(pattern.size()), SQLITE_STATIC);
  std::vector<long long> rows;
  while (sqlite3_step(statement) == SQLITE_ROW) rows.push_back(sqlite3_column_int64(statement, 0));
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The products in the engine, product i with id i + 1 (the row number of
// SQLite) and name i in Big5.
void fillEngine(tavroDatabase& db, const std::vector<std::string>& names) {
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
}

// The rows ours finds for `term` (Big5): through the index, or scanned.
std::vector<long long> engineRows(const std::string& term, bool scan) {
  BoundQuery q;
  q.text("name like ").containing(term.c_str());
  if (scan) q.text(" escape ''");
  tavroCursor<Product> products;
  std::vector<long long> rows;
  for (bool more = products.select(q) != 0; more; more = products.nextAndFetch() != nullptr) {
    rows.push_back(std::atoll(products->id));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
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
std::vector<long long> timed(Timings& timings, F search) {
  const Clock::time_point start = Clock::now();
  std::vector<long long> rows = search();
  timings.ms.push_back(millisecondsSince(start));
  return rows;
}

// One size: fills both, then one line per term length.
void runSize(const fs::path& folder, size_t count) {
  const std::vector<std::string> names = generateNames(count);
  const fs::path file = folder / "search.mem";
  fs::remove(file);
  tavroDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  if (!db.open("search", file.c_str())) std::exit(1);
  Clock::time_point start = Clock::now();
  fillEngine(db, names);
  const double engineFill = millisecondsSince(start) / 1000;
  start = Clock::now();
  sqlite3* sqlite = fillSqlite(folder / "search.sqlite", names);
  const double sqliteFill = millisecondsSince(start) / 1000;
  std::printf("%zu names: filled in %.1f s (ours, with the index) and %.1f s (SQLite, both tables)\n", count,
              engineFill, sqliteFill);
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
      const auto a = timed(ours, [&] { return engineRows(big5Term, false); });
      db.commit();
      const auto b = timed(ftsTimes, [&] { return sqliteRows(fts, pattern); });
      const auto c = timed(likeTimes, [&] { return sqliteRows(like, pattern); });
      const auto d = timed(scanTimes, [&] { return engineRows(big5Term, true); });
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
  fs::remove(file);
  fs::remove(folder / "search.sqlite");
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
