// The schema: stored table descriptions built from, compared with and
// converted to the program's table descriptors, and the schema load at open.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <limits>
#include <vector>

#include "charindex.h"
#include "class.h"
#include "database.h"
#include "hashtab.h"
#include "ttree.h"

namespace {

// Both helpers turn a missing name into the empty string, so a stored description always carries
// three texts per field, and comparisons with stored texts never receive null.
const char* referencedTableName(const dbFieldDescriptor& fd) { return fd.refTable != nullptr ? fd.refTable->name : ""; }
const char* inverseName(const dbFieldDescriptor& fd) { return fd.inverseRefName != nullptr ? fd.inverseRefName : ""; }

// The stored field entries of a table description, with their names.
class StoredFields {
 public:
  explicit StoredFields(const dbTable* table)
      : base(reinterpret_cast<const db_byte*>(table)), first(table->fields.offs), count(table->fields.size) {}

  size_t size() const { return count; }
  // Entries are copied out with memcpy because they sit at byte offsets inside the stored record.
  // A change to the copy reaches the record only when it is written back at entryOffset(i), as
  // match does.
  dbField entry(size_t i) const {
    dbField e;
    std::memcpy(&e, base + entryOffset(i), sizeof e);
    return e;
  }
  // A field's texts are stored relative to its own entry, not to the table, which is why the
  // entry's offset is added; storeInDatabase writes them that way.
  const char* text(size_t i, const dbVarying& name) const {
    return reinterpret_cast<const char*>(base + entryOffset(i) + name.offs);
  }
  size_t entryOffset(size_t i) const { return first + i * sizeof(dbField); }

 private:
  const db_byte* base;
  size_t first;
  size_t count;
};

// Whether a stored field of `old` type can be converted to `fd`.
bool convertible(const dbFieldDescriptor& fd, int oldType, const char* oldTableName) {
  auto numeric = [](int type) { return type >= dbField::tpBool && type <= dbField::tpReal8; };
  // A reference converts only into a reference to the table of the same name. Numbers convert
  // among each other in any combination, since readNumber and writeNumber cover them all. Every
  // other type must stay the same.
  if (fd.type == dbField::tpReference || oldType == dbField::tpReference) {
    return fd.type == oldType && std::strcmp(referencedTableName(fd), oldTableName) == 0;
  }
  if (numeric(fd.type) || numeric(oldType)) return numeric(fd.type) && numeric(oldType);
  if (fd.type == dbField::tpString || oldType == dbField::tpString) return fd.type == oldType;
  return fd.type == oldType;
}

// A stored number read as the widest integer or real of its kind.
struct OldNumber {
  bool isReal = false;
  db_int8 integer = 0;
  real8 real = 0;
};

// Each kind is widened without loss: integers into db_int8, reals into real8. A bool is read
// through db_nat1, so a stored byte 0xFF becomes 255 rather than -1. The default case serves
// tpReal8 by reading eight bytes as a real8.
OldNumber readNumber(const db_byte* at, int type) {
  OldNumber n;
  switch (type) {
    case dbField::tpBool:
    case dbField::tpInt1: {
      db_int1 v;
      std::memcpy(&v, at, 1);
      n.integer = type == dbField::tpBool ? static_cast<db_nat1>(v) : v;
      break;
    }
    case dbField::tpInt2: {
      db_int2 v;
      std::memcpy(&v, at, 2);
      n.integer = v;
      break;
    }
    case dbField::tpInt4: {
      db_int4 v;
      std::memcpy(&v, at, 4);
      n.integer = v;
      break;
    }
    case dbField::tpInt8:
      std::memcpy(&n.integer, at, 8);
      break;
    case dbField::tpReal4: {
      real4 v;
      std::memcpy(&v, at, 4);
      n.isReal = true;
      n.real = v;
      break;
    }
    default:
      std::memcpy(&n.real, at, 8);
      n.isReal = true;
      break;
  }
  return n;
}

// A real truncated toward zero into an integer of `bytes` bytes; values out
// of the target's range (and NaN) are clamped instead of being undefined.
db_int8 truncateReal(real8 value, size_t bytes) {
  // For bytes 2, max is 2^15 - 1 = 32767 and min is -32768, so 40000.7 becomes 32767 and -3.9
  // becomes -3. The eight-byte maximum comes from numeric_limits because shifting 1 left by 63
  // would overflow db_int8.
  db_int8 max = bytes == 8 ? std::numeric_limits<db_int8>::max() : (db_int8{1} << (bytes * 8 - 1)) - 1;
  db_int8 min = -max - 1;
  if (std::isnan(value)) return 0;
  // real8 of the 64-bit maximum rounds up to 2^63, so the >= test clamps it before a cast that
  // would otherwise be out of range.
  if (value >= static_cast<real8>(max)) return max;
  if (value <= static_cast<real8>(min)) return min;
  return static_cast<db_int8>(std::trunc(value));
}

// The integer width is 2 to the power of the type's distance from tpInt1, and a real is clamped to
// it before the narrowing casts below. A real becomes a bool by being nonzero, so 0.5 stores 1,
// and so does NaN. Non-numeric target types are left untouched.
void writeNumber(db_byte* at, int type, const OldNumber& n) {
  auto store = [at](auto v) { std::memcpy(at, &v, sizeof v); };
  bool toInteger = type >= dbField::tpInt1 && type <= dbField::tpInt8;
  db_int8 integer = n.isReal && toInteger ? truncateReal(n.real, size_t{1} << (type - dbField::tpInt1)) : n.integer;
  switch (type) {
    case dbField::tpBool:
      store(static_cast<db_nat1>(n.isReal ? n.real != 0 : n.integer != 0));
      break;
    case dbField::tpInt1:
      store(static_cast<db_int1>(integer));
      break;
    case dbField::tpInt2:
      store(static_cast<db_int2>(integer));
      break;
    case dbField::tpInt4:
      store(static_cast<db_int4>(integer));
      break;
    case dbField::tpInt8:
      store(integer);
      break;
    case dbField::tpReal4:
      store(static_cast<real4>(n.isReal ? n.real : static_cast<real8>(n.integer)));
      break;
    case dbField::tpReal8:
      store(n.isReal ? n.real : static_cast<real8>(n.integer));
      break;
    default:
      break;
  }
}

// Converts one field holding no strings or arrays from its old stored form.
// A field without an old counterpart keeps the zero bytes it was given.
void convertFixedField(const dbFieldDescriptor& fd, db_byte* to, const db_byte* from) {
  // oldDbsType is tpUnknown when match found no stored field of this name. None of the branches
  // write then, and the zeros convertRecord cleared stay. Raw binary copies the shorter of both
  // sizes: a grown field keeps its old bytes plus a zero tail, and a shrunk one loses its end.
  int oldType = fd.oldDbsType;
  if (fd.type == dbField::tpRawBinary) {
    if (oldType == dbField::tpRawBinary) std::memcpy(to, from, std::min(fd.oldDbsSize, fd.dbsSize));
  } else if (fd.type == dbField::tpReference) {
    if (oldType == dbField::tpReference) std::memcpy(to, from, sizeof(oid_t));
  } else if (oldType >= dbField::tpBool && oldType <= dbField::tpReal8) {
    writeNumber(to, fd.type, readNumber(from, oldType));
  }
}

// Converts one level of an old record into the new layout. With `record`
// null only the length is computed. `newBase`/`oldBase` are the offsets of
// the level's container (the record, or an array element) in either record;
// `v` is the next free byte of the new variable part. Returns the new `v`.
size_t convertLevel(const dbFieldDescriptor* level, db_byte* record, const db_byte* old, size_t newBase,
                    size_t oldBase, size_t v) {
  // With record null this is the measuring pass that convertedRecordSize runs. convertRecord
  // repeats the same walk from the same v, so the writing pass fills exactly the size the record
  // was resized to.
  dbForEachDataMember(level, [&](const dbFieldDescriptor& fd) {
    db_byte* to = record != nullptr ? record + newBase + fd.dbsOffs : nullptr;
    const db_byte* from = old + oldBase + fd.oldDbsOffs;
    switch (fd.type) {
      case dbField::tpStructure:
        // A structure's components are placed by offsets within the same container, so they are
        // converted with the structure's own bases.
        v = convertLevel(fd.components, record, old, newBase, oldBase, v);
        break;
      case dbField::tpString: {
        // A string new to the record gets the empty text: one NUL byte.
        const db_byte* chars = reinterpret_cast<const db_byte*>("");
        size_t length = 1;
        if (fd.oldDbsType == dbField::tpString) {
          dbVarying was = dbReadVarying(from);
          // The old varying offset counts from the old container, just as the new one written
          // below counts from newBase.
          chars = old + oldBase + was.offs;
          length = was.size;
        }
        if (record != nullptr) {
          // Strings are appended at v in field order, so both passes lay out the variable part
          // identically.
          dbWriteVarying(to, length, v - newBase);
          std::memcpy(record + v, chars, length);
        }
        v += length;
        break;
      }
      case dbField::tpArray: {
        const dbFieldDescriptor* elem = fd.components;
        size_t n = 0;
        size_t oldStart = 0;
        if (fd.oldDbsType == dbField::tpArray) {
          dbVarying was = dbReadVarying(from);
          n = was.size;
          oldStart = oldBase + was.offs;
        }
        // Elements start at v rounded up to their alignment; all fixed elements come first, then
        // each element's variable data in turn. Example: v 37, alignment 8, three 12-byte elements
        // gives start 40. The memset zeroes bytes 37 to 75, and v moves to 76 before the elements'
        // own strings and arrays are appended.
        size_t start = dbAlignUp(v, elem->alignment);
        if (record != nullptr) {
          // The padding and the elements are zeroed here because convertRecord cleared only the
          // fixed part of the record.
          std::memset(record + v, 0, start - v + n * elem->dbsSize);
          dbWriteVarying(to, n, start - newBase);
        }
        v = start + n * elem->dbsSize;
        for (size_t i = 0; i < n; i++) {
          // Each element is converted as a container of its own: new at start + i * dbsSize, old
          // at oldStart + i * oldDbsSize. A changed element layout therefore converts the way
          // record fields do.
          v = convertLevel(elem, record, old, start + i * elem->dbsSize, oldStart + i * elem->oldDbsSize, v);
        }
        break;
      }
      default:
        if (record != nullptr) convertFixedField(fd, to, from);
        break;
    }
  });
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// Stored descriptions

size_t dbTableDescriptor::storedDescriptionSize() const {
  // Matches storeInDatabase byte for byte: the header, one entry per field, the table name with
  // its NUL, and per field three texts whose three NULs make the + 3.
  size_t size = sizeof(dbTable) + nFields * sizeof(dbField) + std::strlen(name) + 1;
  for (const dbFieldDescriptor* fd = firstField; fd != nullptr; fd = fd->nextField) {
    size += std::strlen(fd->longName) + 3 + std::strlen(inverseName(*fd)) + std::strlen(referencedTableName(*fd));
  }
  return size;
}

void dbTableDescriptor::storeInDatabase(dbTable* table) const {
  auto* base = reinterpret_cast<db_byte*>(table);
  // Texts follow the header and the entries in the order written: the table name, then for each
  // field its name, referenced table and inverse name. The table name's offset counts from the
  // table, and field texts count from their entry. Row counters are not set here; addNewTable and
  // updateTableDescriptor set them after this call.
  size_t offs = sizeof(dbTable) + nFields * sizeof(dbField);
  auto putText = [&](dbVarying& ref, const char* text, size_t relativeTo) {
    size_t length = std::strlen(text) + 1;
    ref = {static_cast<db_nat4>(length), static_cast<db_nat4>(offs - relativeTo)};
    std::memcpy(base + offs, text, length);
    offs += length;
  };
  putText(table->name, name, 0);
  table->fields = {static_cast<db_nat4>(nFields), static_cast<db_nat4>(sizeof(dbTable))};
  table->fixedSize = static_cast<db_nat4>(fixedSize);
  table->nColumns = static_cast<db_nat4>(nColumns);
  size_t entryOffs = sizeof(dbTable);
  for (const dbFieldDescriptor* fd = firstField; fd != nullptr; fd = fd->nextField, entryOffs += sizeof(dbField)) {
    // Value-initialized, so every member not set below is zero, then copied into place whole.
    dbField entry{};
    putText(entry.name, fd->longName, entryOffs);
    putText(entry.tableName, referencedTableName(*fd), entryOffs);
    putText(entry.inverse, inverseName(*fd), entryOffs);
    entry.type = fd->type;
    entry.offset = static_cast<db_int4>(fd->dbsOffs);
    entry.size = static_cast<db_int4>(fd->dbsSize);
    entry.hashTable = fd->hashTable;
    entry.tTree = fd->tTree;
    std::memcpy(base + entryOffs, &entry, sizeof entry);
  }
}

bool dbTableDescriptor::equal(const dbTable* table) {
  // Fields are compared by position, so a class whose fields were only reordered counts as unequal
  // and goes through match.
  if (table->nColumns != nColumns || table->fields.size != nFields || table->fixedSize != fixedSize) return false;
  StoredFields stored(table);
  size_t i = 0;
  for (const dbFieldDescriptor* fd = firstField; fd != nullptr; fd = fd->nextField, i++) {
    dbField e = stored.entry(i);
    // The size matters too: a raw binary field may grow in place.
    if (std::strcmp(stored.text(i, e.name), fd->longName) != 0 ||
        std::strcmp(stored.text(i, e.tableName), referencedTableName(*fd)) != 0 ||
        std::strcmp(stored.text(i, e.inverse), inverseName(*fd)) != 0 || e.offset != static_cast<db_int4>(fd->dbsOffs) ||
        e.type != fd->type || e.size != static_cast<db_int4>(fd->dbsSize)) {
      return false;
    }
  }
  // Index ids are taken into the descriptors only after every field compared equal, so an unequal
  // result leaves the descriptors as they were.
  i = 0;
  for (dbFieldDescriptor* fd = firstField; fd != nullptr; fd = fd->nextField, i++) {
    dbField e = stored.entry(i);
    fd->hashTable = e.hashTable;
    fd->tTree = e.tTree;
  }
  return true;
}

const char* dbTableDescriptor::match(dbTable* table, bool allowColumnDrop, bool& formatChanged) {
  StoredFields stored(table);
  std::vector<bool> matched(stored.size(), false);
  // The format counts as changed when the field count differs, when a field is new, or when a
  // matched field's type, offset or size differs. Matched fields keep their stored layout in
  // oldDbsType, oldDbsOffs and oldDbsSize for convertLevel.
  formatChanged = stored.size() != nFields;
  for (dbFieldDescriptor* fd = firstField; fd != nullptr; fd = fd->nextField) {
    // tpUnknown marks a field with no stored counterpart; conversion gives it zeros or an empty
    // value.
    fd->oldDbsType = dbField::tpUnknown;
    size_t i = 0;
    while (i < stored.size() && std::strcmp(stored.text(i, stored.entry(i).name), fd->longName) != 0) i++;
    if (i == stored.size()) {
      formatChanged = true;
      continue;
    }
    dbField e = stored.entry(i);
    // The first field that cannot be converted ends matching, leaving the fields visited before it
    // with the old layout already set.
    if (!convertible(*fd, e.type, stored.text(i, e.tableName))) return "field can be converted to new format";
    matched[i] = true;
    fd->oldDbsType = e.type;
    fd->oldDbsOffs = e.offset;
    fd->oldDbsSize = e.size;
    if (e.type != fd->type || e.offset != static_cast<db_int4>(fd->dbsOffs) ||
        e.size != static_cast<db_int4>(fd->dbsSize)) {
      formatChanged = true;
    }
    // An index survives only when the type is unchanged. Clearing its id in the stored entry keeps
    // updateTableDescriptor, which drops every id still named there, from dropping this one.
    if (e.type == fd->type) {
      // The index survives the conversion: keep it out of the drop that
      // rewriting the description does.
      if ((fd->indexFlags & HASHED) && e.hashTable != 0) {
        fd->hashTable = e.hashTable;
        e.hashTable = 0;
      }
      if ((fd->indexFlags & INDEXED) && e.tTree != 0) {
        fd->tTree = e.tTree;
        e.tTree = 0;
      }
      // Written back into `table`, which for reformatTable is a copy of the description.
      std::memcpy(reinterpret_cast<db_byte*>(table) + stored.entryOffset(i), &e, sizeof e);
    }
  }
  // Any stored field left unmatched is a column the class no longer has.
  if (!allowColumnDrop && std::find(matched.begin(), matched.end(), false) != matched.end()) {
    return "field can be removed only from empty table";
  }
  return nullptr;
}

// v starts at fixedSize because the variable part follows the fixed part of the record.
size_t dbTableDescriptor::convertedRecordSize(const db_byte* old) const {
  return convertLevel(columns, nullptr, old, 0, 0, fixedSize);
}

void dbTableDescriptor::convertRecord(db_byte* record, const db_byte* old) const {
  // The dbRecord header at the start is left alone. The rest of the fixed part is zeroed so that
  // fields without old values read zero.
  std::memset(record + sizeof(dbRecord), 0, fixedSize - sizeof(dbRecord));
  convertLevel(columns, record, old, 0, 0, fixedSize);
}

// Flags are set from the ids found on file, so addIndices keeps an index that is present in the
// file even when the class does not ask for it.
void dbTableDescriptor::setFlagsFromIndices() {
  for (dbFieldDescriptor* fd = firstField; fd != nullptr; fd = fd->nextField) {
    if (fd->tTree != 0) fd->indexFlags |= INDEXED;
    if (fd->hashTable != 0) fd->indexFlags |= HASHED;
  }
}

// ---------------------------------------------------------------------------
// Schema load

namespace {

// Read-only and concurrent-read access never change the file.
bool writableMode(dbDatabase::dbAccessType type) {
  return type != dbDatabase::dbReadOnly && type != dbDatabase::dbConcurrentRead;
}

// Brings the stored entries' index ids in line with the fields, dropping the
// structures no field names any more.
void syncStoredIndices(dbDatabase& db, dbTableDescriptor* table) {
  // Entries are walked in descriptor order, which is the order storeInDatabase wrote them.
  // Replaced ids are only collected in the loop and dropped after it, once every entry names its
  // new structure.
  std::vector<oid_t> oldHashTables, oldTtrees;
  auto* stored = reinterpret_cast<dbTable*>(db.writableRecord(table->tableId));
  auto* entry = reinterpret_cast<db_byte*>(stored) + stored->fields.offs;
  for (const dbFieldDescriptor* fd = table->firstField; fd != nullptr; fd = fd->nextField, entry += sizeof(dbField)) {
    dbField e;
    std::memcpy(&e, entry, sizeof e);
    if (e.hashTable != fd->hashTable && e.hashTable != 0) oldHashTables.push_back(e.hashTable);
    if (e.tTree != fd->tTree && e.tTree != 0) oldTtrees.push_back(e.tTree);
    e.hashTable = fd->hashTable;
    e.tTree = fd->tTree;
    std::memcpy(entry, &e, sizeof e);
  }
  for (oid_t id : oldHashTables) dbHashTable::drop(db, id);
  for (oid_t id : oldTtrees) dbTtree::drop(db, id);
}

// The table name's offset counts from the start of the stored table.
const char* storedTableName(const db_byte* row) {
  const auto* table = reinterpret_cast<const dbTable*>(row);
  return reinterpret_cast<const char*>(row + table->name.offs);
}

}  // namespace

bool dbDatabase::loadScheme(bool alter) {
  // Without `alter` another user holds the file, which is then never
  // changed here: tables are neither added nor indexed, as in a read-only mode.
  const bool writable = writableMode(accessType) && alter;
  if (!beginTransaction(writable ? dbExclusiveLock : dbSharedLock)) return false;
  // The metatable header is copied by value, so the row list searched below stays as it was when
  // loading began, even as tables are added or rows are resized.
  const dbTable metatable = *reinterpret_cast<const dbTable*>(getRow(MetatableId));
  oid_t position = metatable.firstRow;

  // A null message reports nothing further, for failures reported already, as in reformatTable.
  auto fail = [this](const char* message) {
    if (message != nullptr) handleError(ErrOpen, message);
    rollback();
    unlinkTables();
    return false;
  };

  for (dbTableDescriptor* table = dbTableDescriptor::chain; table != nullptr; table = table->next) {
    // A descriptor bound to another database is skipped; one with no database or with this one is
    // loaded.
    if (table->db != nullptr && table->db != this) continue;
    for (dbFieldDescriptor* fd = table->firstField; fd != nullptr; fd = fd->nextField) {
      // Index ids and the Updated mark start cleared; equal, match and addIndices set the ids
      // again.
      fd->hashTable = 0;
      fd->tTree = 0;
      fd->attr &= ~Updated;
    }
    oid_t found = 0;
    // The search resumes where the previous table's search stopped and visits at most nRows rows,
    // wrapping from lastRow to firstRow. With stored rows A, B, C and tables declared A, B, C,
    // each table is found on the first probe.
    for (size_t n = metatable.nRows; n != 0 && found == 0; n--) {
      const db_byte* row = getRow(position);
      if (std::strcmp(storedTableName(row), table->name) == 0) found = position;
      // Tables added meanwhile follow the old last row: they are not searched.
      position = position == metatable.lastRow ? metatable.firstRow : reinterpret_cast<const dbRecord*>(row)->next;
    }
    if (found != 0) {
      // An equal description is linked as it is, with its index ids already copied by equal.
      if (table->equal(reinterpret_cast<const dbTable*>(getRow(found)))) {
        linkTable(table, found);
      } else {
        if (!writable) return fail("Incompatible class definition in application");
        if (!beginTransaction(dbExclusiveLock)) return fail(nullptr);
        modified = true;
        // An empty table only gets its description rewritten; a table with rows has each row
        // converted.
        if (reinterpret_cast<const dbTable*>(getRow(found))->nRows == 0) {
          updateTableDescriptor(table, found);
        } else if (!reformatTable(found, table)) {
          return fail(nullptr);
        }
      }
      // The flags follow every index id the descriptor now holds from the file.
      table->setFlagsFromIndices();
    } else {
      if (!writable) return fail("New table definition can not be added to read only database");
      addNewTable(table);
      modified = true;
    }
    // Runs for found and new tables alike. A new table's ids are all zero, so its requested
    // indices are created here, empty.
    if (writable && !addIndices(alter, table)) return fail("Failed to alter indices with active applications");
  }
  // Runs after every table has been loaded, over the linked tables.
  checkInverseReferences();
  commit();
  return true;
}

// Only indices whose key table is present in the file are built, and what was built is committed.
void dbDatabase::buildCharacterIndices() {
  for (dbTableDescriptor* table = tables; table != nullptr; table = table->nextDbTable) {
    for (dbCharacterIndex* index : table->characterIndices) {
      if (index->keyTable().tableId != 0) index->buildIfMissing(*this);
    }
  }
  commit();
}

void dbDatabase::linkTable(dbTableDescriptor* table, oid_t tableId) {
  // A descriptor is linked to one database at a time; tableId stays nonzero until unlinkTables.
  if (table->tableId != 0) dbAssertionFailed("Table can be used only in one database", __FILE__, __LINE__);
  table->tableId = tableId;
  table->db = this;
  // Each table goes to the head of the list, so `tables` runs in reverse order of linking.
  table->nextDbTable = tables;
  tables = table;
}

void dbDatabase::unlinkTables() {
  for (dbTableDescriptor* table = tables; table != nullptr; table = table->nextDbTable) {
    table->tableId = 0;
    // A descriptor with fixedDatabase keeps its database, so loadScheme in another database skips
    // it.
    if (!table->fixedDatabase) table->db = nullptr;
  }
  tables = nullptr;
}

void dbDatabase::addNewTable(dbTableDescriptor* table) {
  // The row is sized by storedDescriptionSize, and storeInDatabase then fills it exactly.
  oid_t tableId = createRow(MetatableId, table->storedDescriptionSize());
  linkTable(table, tableId);
  auto* stored = reinterpret_cast<dbTable*>(writableRecord(tableId));
  table->storeInDatabase(stored);
  stored->nRows = 0;
  stored->firstRow = 0;
  stored->lastRow = 0;
}

void dbDatabase::updateTableDescriptor(dbTableDescriptor* table, oid_t tableId) {
  linkTable(table, tableId);
  // The counters and index ids are read before any drop or resize, while `old` is still the
  // record's address. All ids still named there are dropped; ids that match moved into descriptors
  // were cleared in the stored entries and survive.
  const auto* old = reinterpret_cast<const dbTable*>(getRow(tableId));
  const db_nat4 nRows = old->nRows;
  const oid_t firstRow = old->firstRow;
  const oid_t lastRow = old->lastRow;
  std::vector<oid_t> hashTables, tTrees;
  StoredFields stored(old);
  for (size_t i = 0; i < stored.size(); i++) {
    dbField e = stored.entry(i);
    if (e.hashTable != 0) hashTables.push_back(e.hashTable);
    if (e.tTree != 0) tTrees.push_back(e.tTree);
  }
  for (oid_t id : hashTables) dbHashTable::drop(*this, id);
  for (oid_t id : tTrees) dbTtree::drop(*this, id);
  // Resized to the new description's size, then written whole; the saved counters are restored
  // after it.
  auto* description = reinterpret_cast<dbTable*>(resizeRecord(tableId, table->storedDescriptionSize()));
  table->storeInDatabase(description);
  description->nRows = nRows;
  description->firstRow = firstRow;
  description->lastRow = lastRow;
}

bool dbDatabase::reformatTable(oid_t tableId, dbTableDescriptor* table) {
  // Matched on a copy, so that a refused change leaves the file untouched.
  const db_byte* row = getRow(tableId);
  // The copy spans the whole record, as its header's size gives it.
  std::vector<db_byte> description(row, row + reinterpret_cast<const dbRecord*>(row)->size);
  auto* stored = reinterpret_cast<dbTable*>(description.data());
  bool formatChanged = false;
  if (const char* error = table->match(stored, allowColumnDrop, formatChanged)) {
    handleError(ErrOpen, error);
    return false;
  }
  // The copy is written back only after match accepts it, with surviving index ids cleared, so
  // updateTableDescriptor drops only the indices that did not survive.
  std::memcpy(writableRecord(tableId), description.data(), description.size());
  oid_t rowId = stored->firstRow;
  updateTableDescriptor(table, tableId);
  // The description is rewritten even when the row layout is unchanged, since something outside
  // that layout differed.
  if (!formatChanged) return true;
  // Each row is copied first: it may be resized in place, and growing the
  // file moves every address.
  std::vector<db_byte> old;
  while (rowId != 0) {
    const db_byte* row = getRow(rowId);
    old.assign(row, row + reinterpret_cast<const dbRecord*>(row)->size);
    // Each converted row keeps its place in the list; the loop ends at the row whose next is 0.
    oid_t next = reinterpret_cast<const dbRecord*>(old.data())->next;
    db_byte* record = resizeRecord(rowId, table->convertedRecordSize(old.data()));
    table->convertRecord(record, old.data());
    rowId = next;
  }
  return true;
}

bool dbDatabase::addIndices(bool alter, dbTableDescriptor* table) {
  bool changed = false;
  std::vector<dbFieldDescriptor*> newHashTables, newTtrees;
  // nRows sizes each new hash table and is passed to every hash insert.
  const size_t nRows = reinterpret_cast<const dbTable*>(getRow(table->tableId))->nRows;
  for (dbFieldDescriptor* fd = table->firstField; fd != nullptr; fd = fd->nextField) {
    if (fd->type == dbField::tpStructure) continue;
    bool wantsHash = (fd->indexFlags & HASHED) != 0;
    bool wantsTree = (fd->indexFlags & INDEXED) != 0;
    if (wantsHash != (fd->hashTable != 0) || wantsTree != (fd->tTree != 0)) {
      // Another user of the file may be reading the indices as they are.
      if (!alter) return false;
      changed = true;
    }
    if (wantsHash && fd->hashTable == 0) {
      fd->hashTable = dbHashTable::create(*this, nRows);
      newHashTables.push_back(fd);
    } else if (!wantsHash) {
      fd->hashTable = 0;
    }
    if (wantsTree && fd->tTree == 0) {
      fd->tTree = dbTtree::create(*this);
      newTtrees.push_back(fd);
    } else if (!wantsTree) {
      fd->tTree = 0;
    }
  }
  // New indices are filled in one pass over the row list, each row inserted into every new index.
  if (!newHashTables.empty() || !newTtrees.empty()) {
    oid_t rowId = reinterpret_cast<const dbTable*>(getRow(table->tableId))->firstRow;
    while (rowId != 0) {
      for (dbFieldDescriptor* fd : newHashTables) {
        dbHashTable::insert(*this, fd->hashTable, rowId, fd->type, fd->dbsSize, fd->dbsOffs, nRows);
      }
      for (dbFieldDescriptor* fd : newTtrees) {
        dbTtree::insert(*this, fd->tTree, rowId, fd->type, fd->dbsSize, fd->comparator, fd->dbsOffs);
      }
      rowId = reinterpret_cast<const dbRecord*>(getRow(rowId))->next;
    }
  }
  // Stored entries are rewritten only when some index was added or removed.
  if (changed) syncStoredIndices(*this, table);
  return true;
}

void dbDatabase::checkInverseReferences() {
  for (dbTableDescriptor* table = tables; table != nullptr; table = table->nextDbTable) {
    for (dbFieldDescriptor* fd = table->inverseFields; fd != nullptr; fd = fd->nextInverseField) {
      fd->inverseRef = nullptr;
      // For an array of references, the target table is that of its element.
      dbTableDescriptor* target = fd->type == dbField::tpArray ? fd->components->refTable : fd->refTable;
      dbFieldDescriptor* inverse = target != nullptr ? target->findSymbol(fd->inverseRefName) : nullptr;
      std::string message;
      if (inverse == nullptr) {
        message = std::string("Failed to locate inverse reference field ") + (target != nullptr ? target->name : "") +
                  "." + fd->inverseRefName + " for field " + table->name + "." + fd->longName;
      } else if (inverse->inverseRefName != fd->name) {
        message = std::string("Inverse references for field ") + table->name + "." + fd->longName + " is " +
                  target->name + "." + fd->inverseRefName + ", but its inverse reference is " + inverseName(*inverse);
      } else {
        fd->inverseRef = inverse;
        continue;
      }
      // A field that fails keeps inverseRef null, and the loop goes on to report the remaining
      // fields.
      handleError(ErrInverseReference, message.c_str());
    }
  }
}
