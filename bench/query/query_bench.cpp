// Query benchmark: the engine's selects against SQLite's on the same rows,
// measured side by side in one run, without and with the fitting index.
//
//   query_bench [rows...]      (default: 10000 100000)
//
// Queries: equality on a string field (hash table), a LIKE '%x%' scan, a
// range on an integer field (T-tree), ORDER BY a string field descending
// (T-tree). Each query walks its whole result in both systems, which take
// turns in blocks. Rates are queries per second; the ratio is the engine's
// rate over SQLite's.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cursor.h"

namespace {

// Both row types share one layout of a name and a number; only the key flags differ, so the two
// tables hold the same data and differ only in their indexes.
#define QUERY_BENCH_ROW(Name, NAME_FLAGS, NUM_FLAGS)                                      \
  struct Name {                                                                          \
    const char* name;                                                                    \
    db_int4 num;                                                                         \
    TYPE_DESCRIPTOR((KEY(name, NAME_FLAGS), KEY(num, NUM_FLAGS)));                       \
  }

QUERY_BENCH_ROW(PlainRow, 0, 0);
QUERY_BENCH_ROW(IndexedRow, HASHED | INDEXED, INDEXED);

// Every row type below is registered in this engine; main opens it on a file in a fresh temporary
// folder before any benchmark runs.
dbDatabase engine(dbDatabase::dbAllAccess, 16 * 1048576, 16 * 1048576, 1 << 20, 1);

}  // namespace

REGISTER_IN(PlainRow, &engine);
REGISTER_IN(IndexedRow, &engine);

namespace {

using Clock = std::chrono::steady_clock;

// Times the calls of query for each index from `from` up to `to`, so each call can pick its own
// key from its index.
double secondsOf(int from, int to, const std::function<void(int)>& query) {
  auto start = Clock::now();
  for (int i = from; i < to; i++) query(i);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Rates {
  double ours;
  double theirs;
};

// Runs each query `times` times, the two systems taking turns in blocks so
// that the machine's changing load weighs on both alike; returns queries
// per second of each.
Rates rates(int times, const std::function<void(int)>& ours, const std::function<void(int)>& theirs) {
  // There are at most ten blocks: 5000 queries run in blocks of 500, 30 in blocks of 3, and 5 in
  // blocks of 1, since a block is never under 1.
  const int block = std::max(1, times / 10);
  double oursSeconds = 0;
  double theirSeconds = 0;
  for (int from = 0; from < times; from += block) {
    const int to = std::min(times, from + block);
    oursSeconds += secondsOf(from, to, ours);
    theirSeconds += secondsOf(from, to, theirs);
  }
  return {times / oursSeconds, times / theirSeconds};
}

std::string nameOf(uint32_t k) {
  static const char* const syllables[] = {"ka", "lo", "mi", "xu", "te", "\xA4\xA4", "ra", "po"};
  std::string s;
  // Each of the six picks uses the low three bits of k and then shifts them off, so only the low
  // 18 bits of k matter. At most 8^6 = 262144 names exist, and random draws may repeat.
  for (int i = 0; i < 6; i++, k /= 8) s += syllables[k % 8];
  return s;
}

template <class T>
size_t engineCount(const char* condition) {
  dbAnyCursor cursor(*dbTableOf<T>(), dbCursorForRead, nullptr);
  size_t n = 0;
  // Walks every selected record so the engine's time covers the whole result, as the SQLite side
  // steps every row. Every timed engine query also ends with this commit.
  for (bool more = cursor.select(condition, dbCursorForRead) != 0; more; more = cursor.gotoNext()) n++;
  engine.commit();
  return n;
}

size_t sqliteCount(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
  size_t n = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    // Reads a column of each row so SQLite fetches it, matching the engine's walk over its
    // selection.
    sqlite3_column_int(stmt, 0);
    n++;
  }
  sqlite3_finalize(stmt);
  return n;
}

void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

void load(size_t rows, sqlite3* lite) {
  dbCursor<PlainRow> plain(dbCursorForUpdate);
  dbCursor<IndexedRow> indexed(dbCursorForUpdate);
  // Empties both engine tables, so a later size starts from no rows instead of adding to the
  // earlier one.
  for (dbAnyCursor* cursor : {static_cast<dbAnyCursor*>(&plain), static_cast<dbAnyCursor*>(&indexed)}) {
    cursor->select();
    cursor->removeAllSelected();
  }
  // BEGIN opens one transaction for all the inserts, closed by the COMMIT after the loop.
  exec(lite, "DELETE FROM plain; DELETE FROM indexed; BEGIN");
  sqlite3_stmt* insertPlain = nullptr;
  sqlite3_stmt* insertIndexed = nullptr;
  sqlite3_prepare_v2(lite, "INSERT INTO plain VALUES (?, ?)", -1, &insertPlain, nullptr);
  sqlite3_prepare_v2(lite, "INSERT INTO indexed VALUES (?, ?)", -1, &insertIndexed, nullptr);
  // Seed 1 makes the same rows on every run, and each row goes into all four tables with the same
  // name and number.
  std::mt19937 random(1);
  for (size_t i = 0; i < rows; i++) {
    std::string name = nameOf(random());
    int num = static_cast<int>(random() % 1000000);
    engine.insert(PlainRow{name.c_str(), num});
    engine.insert(IndexedRow{name.c_str(), num});
    for (sqlite3_stmt* insert : {insertPlain, insertIndexed}) {
      // Names are stored as blobs, so the queries below compare them with blob literals and cast
      // them to text for LIKE.
      sqlite3_bind_blob(insert, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 2, num);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
  }
  sqlite3_finalize(insertPlain);
  sqlite3_finalize(insertIndexed);
  exec(lite, "COMMIT");
  engine.commit();
}

// Writes each byte as two uppercase hex digits ("ka" gives 6B61) for SQLite's X'...' blob literal.
// The literal matches the blob-stored names and needs no quoting of the name's bytes.
std::string hexOf(const std::string& bytes) {
  std::string hex;
  char buf[3];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    hex += buf;
  }
  return hex;
}

void report(const char* query, size_t rows, const char* index, Rates r) {
  // The ratio is the engine's rate over SQLite's, so a value above 1 means the engine was faster.
  std::printf("%-26s %7zu rows  %-9s engine %10.1f/s  sqlite %10.1f/s  ratio %6.2f\n", query, rows, index, r.ours,
              r.theirs, r.ours / r.theirs);
}

void benchmark(size_t rows, sqlite3* lite) {
  load(rows, lite);
  std::mt19937 random(2);
  std::vector<std::string> keys;
  // Keys come from seed 2, not the load's seed 1, so a key need not be one of the loaded names and
  // an equality query may find nothing.
  for (int i = 0; i < 1000; i++) keys.push_back(nameOf(random()));
  // Unindexed queries walk the whole table, so the larger sizes run 5 of them and the smaller ones
  // 30.
  const int scans = rows >= 100000 ? 5 : 30;

  // The row passed in is default-constructed only to carry its type into engineCount.
  auto equality = [&](auto table, const char* sqlTable, int times, const char* index) {
    using T = decltype(table);
    Rates r = rates(
        times,
        [&](int i) {
          std::string condition = "name = '" + keys[i % keys.size()] + "'";
          engineCount<T>(condition.c_str());
        },
        [&](int i) {
          sqliteCount(lite, std::string("SELECT num FROM ") + sqlTable + " WHERE name = X'" +
                                hexOf(keys[i % keys.size()]) + "'");
        });
    report("name = 'k'", rows, index, r);
  };
  equality(PlainRow{}, "plain", scans, "no index");
  equality(IndexedRow{}, "indexed", 5000, "hash");

  report("name like '%xu%'", rows, "no index",
         rates(
             scans, [&](int) { engineCount<PlainRow>("name like '%xu%'"); },
             [&](int) { sqliteCount(lite, "SELECT num FROM plain WHERE CAST(name AS TEXT) LIKE '%xu%'"); }));

  auto range = [&](auto table, const char* sqlTable, int times, const char* index) {
    using T = decltype(table);
    Rates r = rates(
        times,
        [&](int i) {
          // The lower bound i * 977 % 990000 stays under 990000, so the upper bound, 10000 more,
          // stays under the 1000000 that numbers are drawn below. For example, i = 2 gives 1954 to
          // 11954, about 1% of the range.
          std::string condition = "num between " + std::to_string(i * 977 % 990000) + " and " +
                                  std::to_string(i * 977 % 990000 + 10000);
          engineCount<T>(condition.c_str());
        },
        [&](int i) {
          sqliteCount(lite, std::string("SELECT num FROM ") + sqlTable + " WHERE num BETWEEN " +
                                std::to_string(i * 977 % 990000) + " AND " + std::to_string(i * 977 % 990000 + 10000));
        });
    report("num between (1%)", rows, index, r);
  };
  range(PlainRow{}, "plain", scans, "no index");
  range(IndexedRow{}, "indexed", 500, "t-tree");

  auto order = [&](auto table, const char* sqlTable, const char* index) {
    using T = decltype(table);
    Rates r = rates(
        scans, [&](int) { engineCount<T>("order by name desc"); },
        [&](int) { sqliteCount(lite, std::string("SELECT num FROM ") + sqlTable + " ORDER BY name DESC"); });
    report("order by name desc", rows, index, r);
  };
  order(PlainRow{}, "plain", "no index");
  order(IndexedRow{}, "indexed", "t-tree");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> sizes;
  // strtoul reads each argument as a row count; with no arguments the two default sizes are used.
  for (int i = 1; i < argc; i++) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes = {10000, 100000};
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tavro-query-bench";
  // Removing the folder first means the engine never opens a file left by an earlier run.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  if (!engine.open("querybench", (folder / "querybench.fdb").c_str())) return 1;
  sqlite3* lite = nullptr;
  // SQLite runs in memory; its two tables mirror PlainRow and IndexedRow, and the indexed one has
  // an index on each field.
  sqlite3_open(":memory:", &lite);
  exec(lite, "CREATE TABLE plain (name BLOB, num INTEGER); CREATE TABLE indexed (name BLOB, num INTEGER);"
             "CREATE INDEX indexed_name ON indexed(name); CREATE INDEX indexed_num ON indexed(num)");
  for (size_t rows : sizes) benchmark(rows, lite);
  sqlite3_close(lite);
  engine.close();
  std::filesystem::remove_all(folder);
  return 0;
}
