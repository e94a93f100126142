/*
 * Rebuilds table and field descriptors from the table descriptions stored in a database file, so
 * any table can be read without the program's classes. StoredSchema reads the Metatable and every
 * table it lists under a shared lock. It then builds each descriptor through a callback that reads
 * the static building pointer. A second pass copies the stored layout and links each table to the
 * database. readStoredTable wraps all of this: it opens the file for reading, finds the table by
 * name, runs the caller's reader and closes the database.
 */
#include "stored_schema.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "utf8path.h"

// Copied out because a stored entry may not be aligned for dbField.
dbField StoredTable::entry(size_t i) const {
  dbField e;
  std::memcpy(&e, entryAddress(i), sizeof e);
  return e;
}

// Static because describeBuilding is passed as a bare function with no argument: the constructor
// sets this before each descriptor is made.
StoredTable* StoredSchema::building = nullptr;
// A deque keeps the address of each stored string as it grows, so the descriptors can hold
// names.back().c_str().
std::deque<std::string> StoredSchema::names;

StoredSchema::StoredSchema(dbDatabase& db) {
  db.beginTransaction(dbDatabase::dbSharedLock);
  auto describe = [&](oid_t id) {
    tables.push_back(std::make_unique<StoredTable>(reinterpret_cast<const dbTable*>(db.getRow(id)), id));
  };
  describe(MetatableId);
  // The Metatable's rows are the table records, linked through next until 0.
  for (oid_t id = tables[0]->stored->firstRow; id != 0; id = reinterpret_cast<const dbRecord*>(db.getRow(id))->next) {
    describe(id);
  }
  for (auto& table : tables) {
    building = table.get();
    table->descriptor = std::make_unique<dbTableDescriptor>(table->name(), &db, 0, &describeBuilding);
  }
  building = nullptr;
  // A second pass runs once every descriptor exists, so find can resolve a reference to any table,
  // including ones described later.
  for (auto& table : tables) {
    adoptStoredLayout(*table);
    db.linkTable(table->descriptor.get(), table->id);
  }
}

dbTableDescriptor* StoredSchema::find(const char* name) {
  for (auto& table : tables) {
    if (std::strcmp(table->name(), name) == 0) return table->descriptor.get();
  }
  return nullptr;
}

dbFieldDescriptor::List StoredSchema::describeBuilding() {
  size_t i = 0;
  return describeLevel(*building, i, "");
}

// Stored entries are flat, with a structure's members named "outer.member". A level takes entries
// while they begin with prefix: prefix "addr." takes "addr.city" and stops at "phone".
dbFieldDescriptor::List StoredSchema::describeLevel(const StoredTable& table, size_t& i, const std::string& prefix) {
  dbFieldDescriptor::List level;
  while (i < table.fieldCount()) {
    const char* longName = table.entryText(i, table.entry(i).name);
    if (std::strncmp(longName, prefix.c_str(), prefix.size()) != 0) break;
    level.push_back(describeEntry(table, i, longName + prefix.size()));
  }
  return level;
}

// Consumes the entry at i and, for a structure or array, the entries of its members, leaving i at
// the next sibling.
std::unique_ptr<dbFieldDescriptor> StoredSchema::describeEntry(const StoredTable& table, size_t& i, const char* name) {
  const dbField e = table.entry(i);
  const char* longName = table.entryText(i, e.name);
  names.emplace_back(name);
  const size_t size = static_cast<size_t>(e.size);
  // The stored offset doubles as the member's place in a class that does
  // not exist: members of one level then never overlap.
  auto fd = std::make_unique<dbFieldDescriptor>(names.back().c_str(), static_cast<size_t>(e.offset),
                                                e.type == dbField::tpStructure ? 0 : size, 0, e.type, size, 1);
  i += 1;
  if (e.type == dbField::tpStructure) {
    fd->adoptComponents(describeLevel(table, i, std::string(longName) + "."));
  } else if (e.type == dbField::tpArray) {
    dbFieldDescriptor::List element;
    // An array's element is the single entry right after it, named "[]".
    element.push_back(describeEntry(table, i, "[]"));
    fd->adoptComponents(std::move(element));
  }
  return fd;
}

void StoredSchema::adoptStoredLayout(StoredTable& table) {
  dbTableDescriptor* descriptor = table.descriptor.get();
  size_t i = 0;
  // The i-th descriptor on the firstField chain is paired with the i-th stored entry.
  for (dbFieldDescriptor* fd = descriptor->firstField; fd != nullptr; fd = fd->nextField, i++) {
    const dbField e = table.entry(i);
    fd->dbsOffs = static_cast<size_t>(e.offset);
    fd->dbsSize = static_cast<size_t>(e.size);
    fd->hashTable = e.hashTable;
    fd->tTree = e.tTree;
    const char* refTable = table.entryText(i, e.tableName);
    // An empty table name means the field is not a reference.
    if (*refTable != '\0') fd->refTable = find(refTable);
  }
  descriptor->fixedSize = table.stored->fixedSize;
}


namespace {

// Once set, it stays set for the rest of the run, so an error at any point fails the command.
bool reported = false;
std::string lastMessage;
void noteError(int, const char* message, int) {
  reported = true;
  lastMessage = message != nullptr ? message : "";
}

}  // namespace

bool errorReported() { return reported; }

bool openForReading(dbDatabase& db, const std::string& path) {
  if (!std::filesystem::exists(utf8Path(path))) {
    std::fprintf(stderr, "tavro-db: %s does not exist\n", path.c_str());
    return false;
  }
  db.errorHandler = &noteError;
  // A file its program did not close is still opened; openForReading then reports that its
  // committed copy is read.
  db.readDirtyFiles = true;
  const std::string name = utf8Of(utf8Path(path).stem());
  if (!db.open(name.c_str(), path.c_str())) {
    // Matched on the exact message text noteError saved, to add advice for a file that is in use.
    if (lastMessage == "Database file is in use by a running program") {
      std::fprintf(stderr,
                   "tavro-db: %s is open in a running program, which may change it at any moment: stop the program "
                   "(or read one of its backups) to read it\n",
                   path.c_str());
    }
    return false;
  }
  if (db.readsCommittedCopy()) {
    std::fprintf(stderr,
                 "tavro-db: %s was not closed by its program: reading its last committed state (the file is not "
                 "changed)\n",
                 path.c_str());
  }
  return true;
}

int readStoredTable(const std::string& path, const char* tableName,
                    const std::function<int(dbDatabase& db, dbTableDescriptor& table)>& read) {
  dbDatabase db(dbDatabase::dbConcurrentRead, 1048576, 4194304, 65536, 1);
  if (!openForReading(db, path)) return 1;
  StoredSchema schema(db);  // outlives the database's use of its descriptors
  int status = 1;
  // An unknown table name prints a message and leaves status at 1.
  if (dbTableDescriptor* table = schema.find(tableName); table == nullptr) {
    std::fprintf(stderr, "tavro-db: no table %s in %s\n", tableName, path.c_str());
  } else {
    status = read(db, *table);
  }
  db.close();
  return status;
}
