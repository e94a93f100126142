// Storage rates of the engine beside SQLite on the same records, in one run:
// bulk inserts, bulk updates that change record sizes, small transactions of
// one update each (commit cost), reading every record, and bulk removals.
// SQLite runs with journal_mode=WAL and synchronous=FULL, both files in the
// same folder. Every line alternates the two stores and sums their times,
// so that the machine's changing load weighs on both alike.
//
//   bench_storage [records] [folder]
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "database.h"

namespace {

// The engine's record type: three numbers and two C strings that view points into a Values entry,
// so an item is only good while that entry lives unchanged.
class BenchItem {
 public:
  db_int4 code = 0;
  db_int4 quantity = 0;
  db_int8 price = 0;
  const char* name = "";
  const char* note = "";

  // Lists the five fields to the engine; the dbDescriptor this yields packs an item in
  // updateRecord and unpacks a row in readAll.
  TYPE_DESCRIPTOR((FIELD(code), FIELD(quantity), FIELD(price), FIELD(name), FIELD(note)));
};

// The records both stores hold: short names, notes of varying length.
struct Values {
  int code;
  int quantity;
  long long price;
  std::string name;
  std::string note;
};

// Builds n records from a fixed seed, so every store and every run sees the same data. Names take
// 8 to 23 letters and notes noteLength/2 to noteLength/2 + noteLength - 1, so 32 to 95 letters for
// 64 and 80 to 239 for 160, which is why the update set makes records grow. Prices are a 32-bit
// draw times 100, well inside long long.
std::vector<Values> makeValues(size_t n, unsigned seed, size_t noteLength) {
  std::mt19937 rng(seed);
  auto text = [&](size_t length) {
    std::string s(length, 'a');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
  };
  std::vector<Values> values;
  values.reserve(n);
  for (size_t i = 0; i < n; i++) {
    values.push_back({static_cast<int>(rng() % 1000000), static_cast<int>(rng() % 1000),
                      static_cast<long long>(rng()) * 100, text(8 + rng() % 16), text(noteLength / 2 + rng() % noteLength)});
  }
  return values;
}

// Borrows the strings' buffers instead of copying them; the vectors in main outlive every insert
// and update, and that keeps these pointers good.
BenchItem view(const Values& v) {
  BenchItem item;
  item.code = v.code;
  item.quantity = v.quantity;
  item.price = v.price;
  item.name = v.name.c_str();
  item.note = v.note.c_str();
  return item;
}

// Wall time on the steady clock, which does not jump when the system clock is set.
double seconds(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Any failure in either store ends the whole run here, so no timed step ever goes on after an
// error.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "bench_storage: %s\n", what);
  std::exit(1);
}

// ---------------------------------------------------------------------------

class EngineStore {
 public:
  explicit EngineStore(const std::string& path) : db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1) {
    if (!db.open("bench", path.c_str())) die("cannot open the engine's database");
  }
  ~EngineStore() { db.close(); }

  // Inserts in the vector's order and keeps each oid, so ids[i] is the record built from
  // values[i]. update and removeAll rely on that, so this must run first in a store's life. One
  // commit covers the whole batch.
  void insertAll(const std::vector<Values>& values) {
    for (const Values& v : values) {
      BenchItem item = view(v);
      ids.push_back(db.insert(item).getOid());
    }
    db.commit();
  }
  void update(size_t i, const Values& v) {
    BenchItem item = view(v);
    // Rewrites the whole record under its kept oid; with the longer notes of the update set the
    // record no longer fits its old space.
    db.updateRecord(ids[i], &BenchItem::dbDescriptor, &item);
  }
  void commit() { db.commit(); }
  // Walks the table's row chain from firstRow through each record header's next field and folds
  // every row's numbers and string lengths into the same sum SqliteStore::readAll computes, inside
  // a shared-lock transaction that commit ends.
  long long readAll() {
    db.beginTransaction(dbDatabase::dbSharedLock);
    long long sum = 0;
    // The table's own row, found by the descriptor's tableId, holds the head of the chain.
    const auto* table = reinterpret_cast<const dbTable*>(db.getRow(BenchItem::dbDescriptor.tableId));
    for (oid_t id = table->firstRow; id != 0;) {
      const db_byte* row = db.getRow(id);
      BenchItem item;
      BenchItem::dbDescriptor.unpack(&item, row);
      sum += item.code + item.quantity + item.price + static_cast<long long>(std::strlen(item.name) + std::strlen(item.note));
      id = reinterpret_cast<const dbRecord*>(row)->next;
    }
    db.commit();
    return sum;
  }
  // Removes by the kept oids, all in one transaction.
  void removeAll() {
    for (oid_t id : ids) db.removeRecord(&BenchItem::dbDescriptor, id);
    db.commit();
  }

 private:
  dbDatabase db;
  std::vector<oid_t> ids;
};

// The same operations on SQLite, through four statements prepared once and reset after each use.
class SqliteStore {
 public:
  explicit SqliteStore(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die("cannot open the SQLite database");
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    // id is the rowid alias, so sqlite3_last_insert_rowid gives the key that update and removeAll
    // later bind.
    exec("CREATE TABLE item(id INTEGER PRIMARY KEY, code INTEGER, quantity INTEGER, price INTEGER, name TEXT, note TEXT)");
    insertStmt = prepare("INSERT INTO item(code, quantity, price, name, note) VALUES(?, ?, ?, ?, ?)");
    updateStmt = prepare("UPDATE item SET code=?, quantity=?, price=?, name=?, note=? WHERE id=?");
    selectStmt = prepare("SELECT code, quantity, price, name, note FROM item");
    deleteStmt = prepare("DELETE FROM item WHERE id=?");
  }
  ~SqliteStore() {
    for (sqlite3_stmt* s : {insertStmt, updateStmt, selectStmt, deleteStmt}) sqlite3_finalize(s);
    sqlite3_close(db);
  }

  // One explicit transaction around the batch, matching the engine's single commit; ids[i] again
  // belongs to values[i].
  void insertAll(const std::vector<Values>& values) {
    exec("BEGIN");
    for (const Values& v : values) {
      bindValues(insertStmt, v);
      step(insertStmt);
      ids.push_back(sqlite3_last_insert_rowid(db));
    }
    exec("COMMIT");
  }
  // update opens no transaction of its own, so main brackets it with begin and commit, one pair
  // per batch or per small transaction.
  void begin() { exec("BEGIN"); }
  void update(size_t i, const Values& v) {
    bindValues(updateStmt, v);
    // Parameter 6 is the WHERE id; bindings stay in place across the reset in step until
    // bindValues replaces them.
    sqlite3_bind_int64(updateStmt, 6, ids[i]);
    step(updateStmt);
  }
  void commit() { exec("COMMIT"); }
  long long readAll() {
    exec("BEGIN");
    long long sum = 0;
    // Columns 0 to 4 are summed exactly as EngineStore::readAll sums its fields, so equal contents
    // give equal sums.
    while (sqlite3_step(selectStmt) == SQLITE_ROW) {
      sum += sqlite3_column_int(selectStmt, 0) + sqlite3_column_int(selectStmt, 1) + sqlite3_column_int64(selectStmt, 2);
      sum += static_cast<long long>(std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(selectStmt, 3))));
      sum += static_cast<long long>(std::strlen(reinterpret_cast<const char*>(sqlite3_column_text(selectStmt, 4))));
    }
    // Resetting lets the next pass run the query again from its first row.
    sqlite3_reset(selectStmt);
    exec("COMMIT");
    return sum;
  }
  void removeAll() {
    exec("BEGIN");
    for (long long id : ids) {
      sqlite3_bind_int64(deleteStmt, 1, id);
      step(deleteStmt);
    }
    exec("COMMIT");
  }

 private:
  void exec(const char* sql) {
    char* error = nullptr;
    // sqlite3_exec's own message is preferred; without one, the statement itself names the failing
    // step.
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) die(error ? error : sql);
  }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    return stmt;
  }
  // SQLITE_STATIC makes SQLite use these pointers without copying, so the strings must stay alive
  // and unchanged until the statement is stepped; the Values vectors in main do.
  void bindValues(sqlite3_stmt* stmt, const Values& v) {
    sqlite3_bind_int(stmt, 1, v.code);
    sqlite3_bind_int(stmt, 2, v.quantity);
    sqlite3_bind_int64(stmt, 3, v.price);
    sqlite3_bind_text(stmt, 4, v.name.c_str(), static_cast<int>(v.name.size()), SQLITE_STATIC);
    sqlite3_bind_text(stmt, 5, v.note.c_str(), static_cast<int>(v.note.size()), SQLITE_STATIC);
  }
  // Every statement stepped here returns no rows, so anything but SQLITE_DONE is an error; the
  // reset readies the statement for its next bind.
  void step(sqlite3_stmt* stmt) {
    if (sqlite3_step(stmt) != SQLITE_DONE) die(sqlite3_errmsg(db));
    sqlite3_reset(stmt);
  }

  sqlite3* db = nullptr;
  sqlite3_stmt* insertStmt = nullptr;
  sqlite3_stmt* updateStmt = nullptr;
  sqlite3_stmt* selectStmt = nullptr;
  sqlite3_stmt* deleteStmt = nullptr;
  std::vector<long long> ids;
};

// Seconds each store spent on one line, summed over the rounds.
struct LineTimes {
  double ours = 0;
  double theirs = 0;
};

void printLine(const char* what, double operations, const LineTimes& t) {
  const double ours = operations / t.ours;
  const double theirs = operations / t.theirs;
  std::printf("%-48s %14.0f %14.0f %8.2f\n", what, ours, theirs, ours / theirs);
}

// Times `ours` and `theirs` once each, the one that goes first changing
// from round to round, so that a change in the machine's load or the disk's
// latency weighs on both stores alike.
void timeBoth(int round, LineTimes& t, const std::function<void()>& ours, const std::function<void()>& theirs) {
  // Even rounds time the engine first and odd rounds SQLite first.
  if (round % 2 == 0) {
    t.ours += seconds(ours);
    t.theirs += seconds(theirs);
  } else {
    t.theirs += seconds(theirs);
    t.ours += seconds(ours);
  }
}

}  // namespace

REGISTER(BenchItem);

int main(int argc, char** argv) {
  // Defaults: 20,000 records, in a fresh folder under the system's temporary folder.
  const size_t n = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 20000;
  std::filesystem::path parent = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
  std::string pattern = (parent / "tavro-bench-XXXXXX").string();
  // mkdtemp replaces XXXXXX in place with a unique name and creates the folder, so separate runs
  // never share files.
  if (mkdtemp(pattern.data()) == nullptr) die("cannot make a scratch folder");
  const std::filesystem::path folder = pattern;
  // At most 1000 one-update transactions; with fewer records, one per record.
  const size_t smallTransactions = std::min<size_t>(1000, n);
  const int readPasses = 20;
  // The bulk lines run on fresh files in each round (file growth included);
  // the small transactions and the reads run in blocks that alternate.
  constexpr int kRounds = 3;
  constexpr size_t kBlock = 50;

  // Three seeds give three different data sets: the inserts, the growing updates, and the single
  // updates.
  const std::vector<Values> inserted = makeValues(n, 1, 64);
  const std::vector<Values> updated = makeValues(n, 2, 160);  // longer notes: records move
  const std::vector<Values> single = makeValues(smallTransactions, 3, 64);
  long long checksum = 0;
  LineTimes insert, update, commit, read, remove;
  for (int round = 0; round < kRounds; round++) {
    // Each round gets its own subfolder, so the bulk lines always start on new files; both stores
    // close when they leave scope at the end of the round.
    const std::filesystem::path files = folder / std::to_string(round);
    std::filesystem::create_directory(files);
    EngineStore ours((files / "bench.fdb").string());
    SqliteStore sqlite((files / "bench.sqlite").string());

    timeBoth(round, insert, [&] { ours.insertAll(inserted); }, [&] { sqlite.insertAll(inserted); });
    timeBoth(
        round, update,
        [&] {
          for (size_t i = 0; i < n; i++) ours.update(i, updated[i]);
          ours.commit();
        },
        [&] {
          sqlite.begin();
          for (size_t i = 0; i < n; i++) sqlite.update(i, updated[i]);
          sqlite.commit();
        });
    // Only the last round times small transactions and reads, so their totals cover one round and
    // are not multiplied by kRounds in the output.
    if (round == kRounds - 1) {
      // The block index decides which store goes first; with 1000 transactions and blocks of 50
      // there are 20 blocks.
      for (size_t block = 0; block < smallTransactions; block += kBlock) {
        const size_t end = std::min(smallTransactions, block + kBlock);
        timeBoth(
            static_cast<int>(block / kBlock), commit,
            [&] {
              for (size_t i = block; i < end; i++) {
                // The stride spreads the updates over the table: with n = 20,000 it is 20,
                // touching records 0, 20, ... 19,980.
                ours.update(i * (n / smallTransactions), single[i]);
                ours.commit();
              }
            },
            [&] {
              for (size_t i = block; i < end; i++) {
                sqlite.begin();
                sqlite.update(i * (n / smallTransactions), single[i]);
                sqlite.commit();
              }
            });
      }
      for (int pass = 0; pass < readPasses; pass++) {
        // The engine's sum is added and SQLite's subtracted, so equal contents leave checksum at
        // zero after every pass.
        timeBoth(pass, read, [&] { checksum += ours.readAll(); }, [&] { checksum -= sqlite.readAll(); });
      }
    }
    // Removal runs in every round and empties both stores before they close.
    timeBoth(round, remove, [&] { ours.removeAll(); }, [&] { sqlite.removeAll(); });
  }

  std::printf("%zu records of 3 numbers and 2 strings, in %s; bulk lines over %d rounds on fresh files\n", n,
              folder.c_str(), kRounds);
  std::printf("%-48s %14s %14s %8s\n", "operations per second", "engine", "sqlite", "ratio");
  char line[96];
  std::snprintf(line, sizeof line, "insert, %zu in one transaction", n);
  printLine(line, double(n) * kRounds, insert);
  std::snprintf(line, sizeof line, "update (records grow), %zu in one transaction", n);
  printLine(line, double(n) * kRounds, update);
  std::snprintf(line, sizeof line, "commit, %zu transactions of one update", smallTransactions);
  printLine(line, double(smallTransactions), commit);
  std::snprintf(line, sizeof line, "read every record (%d passes, records/s)", readPasses);
  printLine(line, double(n) * readPasses, read);
  std::snprintf(line, sizeof line, "remove, %zu in one transaction", n);
  printLine(line, double(n) * kRounds, remove);
  std::printf("(ratio: engine rate / sqlite rate)\n");
  if (checksum != 0) std::printf("the two stores read different records!\n");
  // The error_code overload reports failure instead of throwing, so leftover files do not change
  // the exit status.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
