// The tables of a database file described from the file itself, and the
// read-only open that tavro-db's reading commands share.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "database.h"

// A stored table description and the descriptor built from it.
class StoredTable {
 public:
  StoredTable(const dbTable* stored, oid_t id) : stored(stored), id(id) {}

  const char* name() const { return text(stored->name); }
  size_t fieldCount() const { return stored->fields.size; }
  dbField entry(size_t i) const;
  const char* entryText(size_t i, const dbVarying& v) const {
    return reinterpret_cast<const char*>(entryAddress(i)) + v.offs;
  }

  const dbTable* stored;
  oid_t id;
  std::unique_ptr<dbTableDescriptor> descriptor;

 private:
  const char* text(const dbVarying& v) const { return reinterpret_cast<const char*>(stored) + v.offs; }
  const db_byte* entryAddress(size_t i) const {
    return reinterpret_cast<const db_byte*>(stored) + stored->fields.offs + i * sizeof(dbField);
  }
};

// Descriptors of every stored table of an open database, so that any table
// of any database file can be read, the Metatable included, without the
// program's classes. Begins a shared transaction; outlives the database's
// use of its descriptors.
class StoredSchema {
 public:
  explicit StoredSchema(dbDatabase& db);
  dbTableDescriptor* find(const char* name);

 private:
  // The describe function of the table being built (descriptors take a
  // plain function): the fields of `building`.
  static dbFieldDescriptor::List describeBuilding();
  // The descriptors of the entries from `i` on whose long names are
  // `prefix` + one more name; `i` ends after the level.
  static dbFieldDescriptor::List describeLevel(const StoredTable& table, size_t& i, const std::string& prefix);
  static std::unique_ptr<dbFieldDescriptor> describeEntry(const StoredTable& table, size_t& i, const char* name);
  // Takes over what the stored entries say of the layout and the indices.
  void adoptStoredLayout(StoredTable& table);

  static StoredTable* building;
  static std::deque<std::string> names;  // interned without copying: live for the process
  std::vector<std::unique_ptr<StoredTable>> tables;
};

// A value of a stored record, which may lie at any byte.
template <class T>
T loadStored(const db_byte* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Opens the file at path for reading, never changing it. A file left dirty
// by a program that ended without closing it is read in its last committed
// state, and standard error says so; a file that a running program has open
// is refused with a message that says so. False after a message on standard
// error; errorReported() then tells whether the engine reported an error
// later on (a query it could not compile, say).
bool openForReading(dbDatabase& db, const std::string& path);
bool errorReported();

// Opens the file at path as openForReading does, runs read on its table
// called tableName and closes the file. The exit status of a reading
// command: read's, or 1 after a message on standard error when the file
// does not open or holds no such table.
int readStoredTable(const std::string& path, const char* tableName,
                    const std::function<int(dbDatabase& db, dbTableDescriptor& table)>& read);
