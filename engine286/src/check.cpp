/*
 * Checks a raw database image, a byte buffer of a given size, and returns a description of each
 * fault found; the list is empty when none is found. ImageChecker::run fixes the order of the
 * passes. The header and committed root come first. Then claims of allocation quanta are made for
 * the header page, the index arrays and every live object. After that come the free id list, the
 * stored bitmap against those claims, the table descriptions with their row lists, and last the
 * contents of every character key table. The claimed vector and the per-id rowOwner counts are
 * filled by earlier passes and read by later ones, so the passes cannot be reordered freely.
 */
#include "check.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <unordered_set>

#include "charindex.h"
#include "database.h"
#include "seal.h"

namespace {

// Formats up to three unsigned long values. snprintf cuts the text to 255 characters, and formats
// with fewer conversions ignore the unused arguments.
std::string format(const char* fmt, unsigned long a = 0, unsigned long b = 0, unsigned long c = 0) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

class ImageChecker {
 public:
  ImageChecker(const db_byte* image, size_t size) : base(image), size(size) {}

  std::vector<std::string> run() {
    // A bad header leaves no index to walk, so no later pass runs.
    if (!checkHeader()) return faults;
    // Fixed parts are claimed before objects, so that an object overlapping the header page or an
    // index array is reported.
    claimFixedParts();
    checkIndexEntries();
    checkFreeList();
    checkBitmap();
    checkTables();
    // Character keys are compared only in a file with no other fault, since that pass follows row
    // lists and field entries without checking them again.
    if (faults.empty()) checkCharacterIndices();
    return faults;
  }

 private:
  const db_byte* base;
  size_t size;
  std::vector<std::string> faults;
  const dbHeader* header = nullptr;
  int committedRoot = 0;  // the header's current root, unless its commit did not arrive whole
  const offs_t* index = nullptr;
  size_t used = 0;  // committed indexUsed
  std::vector<bool> claimed;       // per quantum
  std::vector<db_byte> rowOwner;   // per id: times found in a row list

  void fault(std::string text) { faults.push_back(std::move(text)); }

  // For example, an index of capacity 4 at an aligned offset needs 4 * sizeof(offs_t) bytes from
  // that offset to lie inside the image.
  bool arrayInside(offs_t offs, size_t capacity) const {
    return offs % dbAllocationQuantum == 0 && size_t(offs) + capacity * sizeof(offs_t) <= size;
  }

  bool checkHeader() {
    if (size < dbPageSize) {
      fault(format("file of %lu bytes is too short for a database", size));
      return false;
    }
    header = reinterpret_cast<const dbHeader*>(base);
    if (header->formatMajor != dbFormatMajor || header->formatMinor != dbFormatMinor || header->initialized != 1) {
      fault("not an initialised database file (format version or initialized flag)");
      return false;
    }
    // There are only two roots, so any other value cannot be used to pick one.
    if (header->currentRoot != 0 && header->currentRoot != 1) {
      fault(format("invalid root index %lu", static_cast<db_nat4>(header->currentRoot)));
      return false;
    }
    // Only a clean file's header size has to equal the image size, and this fault does not stop
    // the check.
    if (!header->dirty && header->size != size) {
      fault(format("clean file: header size %lu differs from file size %lu", header->size, size));
    }
    committedRoot = dbCommittedRoot(base, size);
    const dbHeader::dbRoot& root = header->root[committedRoot];
    if (!arrayInside(root.indexOffset, root.indexCapacity) || !arrayInside(root.shadowIndexOffset, root.shadowIndexCapacity)) {
      fault("committed root: index arrays lie outside the file");
      return false;
    }
    // Later passes read the reserved ids below FirstUserId, so used must reach it.
    if (root.indexUsed > root.indexCapacity || root.indexUsed < FirstUserId) {
      fault(format("committed root: %lu ids used of capacity %lu", root.indexUsed, root.indexCapacity));
      return false;
    }
    index = reinterpret_cast<const offs_t*>(base + root.indexOffset);
    used = root.indexUsed;
    claimed.assign(size / dbAllocationQuantum, false);
    // One counter per used id; no id at or above used is read later.
    rowOwner.assign(used, 0);
    return true;
  }

  // Marks [pos, pos + length) as taken by `what`; false on overlap or overrun.
  bool claim(size_t pos, size_t length, const std::string& what) {
    if (pos % dbAllocationQuantum != 0 || pos + length > size) {
      fault(what + format(" at offset %lu (length %lu) lies outside the file", pos, length));
      return false;
    }
    size_t first = pos / dbAllocationQuantum;
    // last is rounded up: with quantum Q, pos 2Q and length Q + 1 cover quanta 2 and 3.
    size_t last = (pos + length + dbAllocationQuantum - 1) / dbAllocationQuantum;
    bool overlap = false;
    // Every quantum is marked even on overlap, so the bitmap pass sees the whole object.
    for (size_t q = first; q < last; q++) {
      overlap = overlap || claimed[q];
      claimed[q] = true;
    }
    if (overlap) fault(what + format(" at offset %lu overlaps another object", pos));
    return !overlap;
  }

  void claimFixedParts() {
    const dbHeader::dbRoot& root = header->root[committedRoot];
    claim(0, dbPageSize, "header page");
    claim(root.indexOffset, size_t(root.indexCapacity) * sizeof(offs_t), "committed index");
    claim(root.shadowIndexOffset, size_t(root.shadowIndexCapacity) * sizeof(offs_t), "shadow index");
  }

  size_t objectLength(offs_t entry) const {
    size_t marker = entry & dbInternalObjectMarker;
    // Internal objects have a size fixed by their marker; only records carry their own size.
    if (marker != RecordMarker) return dbInternalObjectSize[marker];
    offs_t pos = entry & ~dbInternalObjectMarker;
    // A record header beyond the image gives length 0, which the caller reports as too short.
    if (size_t(pos) + sizeof(dbRecord) > size) return 0;
    return reinterpret_cast<const dbRecord*>(base + pos)->size;
  }

  void checkIndexEntries() {
    bool bitmapEnded = false;
    // Id 0 is skipped, and no id from used on is read.
    for (oid_t id = 1; id < used; id++) {
      offs_t entry = index[id];
      bool isFree = entry & dbFreeHandleMarker;
      // Bitmap page ids must hold pages up to the first free one and be free after it.
      if (id >= FirstBitmapId && id < FirstUserId) {
        if (isFree) {
          bitmapEnded = true;
          continue;
        }
        if (bitmapEnded || (entry & dbInternalObjectMarker) != PageObjectMarker) {
          fault(format("bitmap page id %lu: entry %#lx is not a page after the last bitmap page", id, entry));
        }
      }
      if (isFree) {
        if (id == MetatableId) fault("the Metatable (id 1) is free");
        continue;
      }
      size_t marker = entry & dbInternalObjectMarker;
      if (marker == dbInternalObjectMarker) {
        fault(format("id %lu: unknown object kind 7", id));
        continue;
      }
      size_t length = objectLength(entry);
      if (marker == RecordMarker && length < sizeof(dbRecord)) {
        fault(format("record %lu: length %lu is shorter than a record header", id, length));
        continue;
      }
      // The marker bits are masked off to get the object's offset.
      claim(entry & ~dbInternalObjectMarker, length, format("object %lu", id));
    }
  }

  void checkFreeList() {
    std::unordered_set<oid_t> onList;
    oid_t id = header->root[committedRoot].freeList;
    while (id != 0) {
      // Each free entry stores, without its marker, the next id of the chain. An id beyond used,
      // or one whose entry is live, ends the walk with one fault.
      if (id >= used || !(index[id] & dbFreeHandleMarker)) {
        fault(format("free list: id %lu is not a free id", id));
        return;
      }
      if (!onList.insert(id).second) {
        fault(format("free list: id %lu appears twice (cycle)", id));
        return;
      }
      id = index[id] & ~dbFreeHandleMarker;
    }
    // Only user ids must be on the free list; free reserved ids below FirstUserId are not checked
    // here.
    for (oid_t i = FirstUserId; i < used; i++) {
      if ((index[i] & dbFreeHandleMarker) && !onList.count(i)) fault(format("free id %lu is not on the free list", i));
    }
  }

  void checkBitmap() {
    size_t leaked = 0, unmarked = 0, firstLeaked = 0, firstUnmarked = 0;
    size_t covered = 0;
    // Bitmap pages run from FirstBitmapId up to the first free entry, and page k covers the quanta
    // from k * dbBitmapPageBits on.
    for (oid_t page = FirstBitmapId; page < FirstUserId && !(index[page] & dbFreeHandleMarker); page++) {
      offs_t pos = index[page] & ~dbInternalObjectMarker;
      if (size_t(pos) + dbPageSize > size) break;  // reported with the entries
      const db_byte* bitmap = base + pos;
      size_t firstQuantum = size_t(page - FirstBitmapId) * dbBitmapPageBits;
      for (size_t bit = 0; bit < dbBitmapPageBits; bit++) {
        size_t q = firstQuantum + bit;
        // Bit b is bit b % 8 of byte b / 8, low bit first.
        bool marked = (bitmap[bit / 8] >> (bit % 8)) & 1;
        // Quanta beyond the image count as not taken.
        bool taken = q < claimed.size() && claimed[q];
        if (marked && !taken) {
          // Only the count and the first offset of each kind of mismatch are reported, not every
          // quantum.
          if (leaked++ == 0) firstLeaked = q * dbAllocationQuantum;
        } else if (!marked && taken) {
          if (unmarked++ == 0) firstUnmarked = q * dbAllocationQuantum;
        }
      }
      covered = firstQuantum + dbBitmapPageBits;
    }
    if (leaked) fault(format("space leaked: %lu quanta marked used but owned by no object (first at offset %lu)", leaked, firstLeaked));
    if (unmarked) fault(format("space unmarked: %lu quanta of objects not marked in the bitmap (first at offset %lu)", unmarked, firstUnmarked));
    // With no bitmap page, covered stays 0, so any claimed quantum at all is reported; only the
    // first one is.
    for (size_t q = covered; q < claimed.size(); q++) {
      if (claimed[q]) {
        fault(format("object space at offset %lu lies beyond the bitmap", q * dbAllocationQuantum));
        break;
      }
    }
  }

  bool isRecord(oid_t id) const {
    // A record's entry has neither marker bit set, and its header must also fit in the image.
    return id != 0 && id < used && (index[id] & (dbFreeHandleMarker | dbInternalObjectMarker)) == 0 &&
           size_t(index[id]) + sizeof(dbRecord) <= size;
  }

  const dbRecord* record(oid_t id) const { return reinterpret_cast<const dbRecord*>(base + index[id]); }

  bool stringInside(const db_byte* start, size_t limit, const dbVarying& v) const {
    // The string needs at least its terminating byte, must end within limit, and must end in '\0',
    // so it can be read as C text.
    const db_byte* recordEnd = start + limit;
    return v.size >= 1 && v.offs + size_t(v.size) <= limit && start + v.offs + v.size <= recordEnd &&
           start[v.offs + v.size - 1] == 0;
  }

  // True when the table description `id` is well formed.
  bool checkDescription(oid_t id) {
    const auto* rec = record(id);
    const size_t length = rec->size;
    // Both the length against dbTable and the record against the image are checked before any
    // description field is read.
    if (length < sizeof(dbTable) || size_t(index[id]) + length > size) {
      fault(format("table %lu: description of %lu bytes is too short", id, length));
      return false;
    }
    const auto* table = reinterpret_cast<const dbTable*>(rec);
    const auto* bytes = reinterpret_cast<const db_byte*>(rec);
    if (!stringInside(bytes, length, table->name)) {
      fault(format("table %lu: name lies outside the description", id));
      return false;
    }
    // Field entries must start after the fixed dbTable part and fit in the description, and
    // nColumns cannot exceed the number of entries.
    if (table->fields.offs < sizeof(dbTable) || table->fields.offs + size_t(table->fields.size) * sizeof(dbField) > length ||
        table->fixedSize < sizeof(dbRecord) || table->nColumns > table->fields.size) {
      fault(format("table %lu: malformed field list, fixed size or column count", id));
      return false;
    }
    for (size_t i = 0; i < table->fields.size; i++) {
      size_t entryOffs = table->fields.offs + i * sizeof(dbField);
      dbField field;
      std::memcpy(&field, bytes + entryOffs, sizeof field);
      const db_byte* entry = bytes + entryOffs;
      // Varying offsets in a field entry count from the entry itself, so the room is measured from
      // there to the end of the description.
      size_t room = length - entryOffs;
      if (!stringInside(entry, room, field.name) || !stringInside(entry, room, field.tableName) ||
          !stringInside(entry, room, field.inverse) || field.type < 0 || field.type > dbField::tpUnknown) {
        fault(format("table %lu: field entry %lu is malformed", id, i));
        return false;
      }
    }
    return true;
  }

  void checkRows(oid_t tableId) {
    const auto* table = reinterpret_cast<const dbTable*>(record(tableId));
    const std::string where = "table " + std::to_string(tableId) + ": ";
    size_t count = 0;
    oid_t prev = 0;
    // The walk follows next links and stops at lastRow, at a row that is not a live record, or at
    // a row seen before.
    for (oid_t id = table->firstRow; id != 0; id = record(id)->next) {
      if (!isRecord(id)) {
        fault(where + format("row %lu is not a live record", id));
        return;
      }
      if (record(id)->prev != prev) fault(where + format("row %lu has prev %lu, not %lu", id, record(id)->prev, prev));
      // rowOwner counts list memberships over all tables, which also ends a list that loops back
      // on itself.
      if (++rowOwner[id] > 1) {
        fault(format("row %lu is in more than one row list", id));
        return;
      }
      count++;
      prev = id;
      // A next link past lastRow is not followed here; the check below reports it.
      if (id == table->lastRow) break;
    }
    if (prev != table->lastRow) fault(where + format("the list ends at %lu, lastRow is %lu", prev, table->lastRow));
    // A dirty file may still carry the in-place link to a row appended by a
    // transaction that never committed; opening it removes the link.
    if (prev != 0 && record(prev)->next != 0 && !header->dirty) {
      fault(where + format("last row %lu has a next row", prev));
    }
    if (count != table->nRows) fault(where + format("%lu rows in the list, nRows is %lu", count, table->nRows));
  }

  const char* storedText(const db_byte* start, const dbVarying& v) const {
    return reinterpret_cast<const char*>(start + v.offs);
  }

  // The well-formed tables by name (the row lists are sound: checkTables
  // found no fault).
  std::vector<std::pair<std::string, oid_t>> tablesByName() const {
    std::vector<std::pair<std::string, oid_t>> tables;
    const auto* metatable = reinterpret_cast<const dbTable*>(record(MetatableId));
    // Follows the Metatable list without bounds checks, relying on run to call this pass only when
    // no fault was found.
    for (oid_t id = metatable->firstRow; id != 0; id = record(id)->next) {
      const auto* table = reinterpret_cast<const dbTable*>(record(id));
      tables.emplace_back(storedText(reinterpret_cast<const db_byte*>(table), table->name), id);
      if (id == metatable->lastRow) break;
    }
    return tables;
  }

  // The stored entry of field `name` of table `id` when it has `type`.
  std::optional<dbField> storedField(oid_t id, const std::string& name, int type) const {
    const auto* bytes = reinterpret_cast<const db_byte*>(record(id));
    const auto* table = reinterpret_cast<const dbTable*>(bytes);
    for (size_t i = 0; i < table->fields.size; i++) {
      const db_byte* entry = bytes + table->fields.offs + i * sizeof(dbField);
      dbField field;
      std::memcpy(&field, entry, sizeof field);
      // The first entry matching both the type and the name is returned.
      if (field.type == type && name == storedText(entry, field.name)) return field;
    }
    return std::nullopt;
  }

  // The rows of table `id`, in list order.
  std::vector<oid_t> rowsOf(oid_t id) const {
    std::vector<oid_t> rows;
    const auto* table = reinterpret_cast<const dbTable*>(record(id));
    for (oid_t row = table->firstRow; row != 0; row = record(row)->next) {
      rows.push_back(row);
      if (row == table->lastRow) break;
    }
    return rows;
  }

  // Every key table "<table>.<field>.chars" holds exactly the grams of the
  // texts of its table's records (charindex.h).
  void checkCharacterIndices() {
    const auto tables = tablesByName();
    const std::string suffix = ".chars";
    for (const auto& [name, keysId] : tables) {
      // Only names longer than ".chars" and ending in it are key tables.
      if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
      const size_t dot = name.find('.');
      const std::string tableName = name.substr(0, dot);
      // The table name ends at the first dot, and the field name runs from there to the suffix:
      // "t.f.chars" gives table "t" and field "f".
      const std::string fieldName = name.substr(dot + 1, name.size() - suffix.size() - dot - 1);
      const auto indexed = std::find_if(tables.begin(), tables.end(), [&](const auto& t) { return t.first == tableName; });
      const std::optional<dbField> text =
          indexed == tables.end() ? std::nullopt : storedField(indexed->second, fieldName, dbField::tpString);
      // The key table must itself have the key and ids fields of dbCharacterKey, with those types.
      const std::optional<dbField> key = storedField(keysId, "key", dbField::tpInt8);
      const std::optional<dbField> ids = storedField(keysId, "ids", dbField::tpArray);
      if (!text || !key || !ids) {
        fault("character index " + name + ": no text field " + fieldName + " in table " + tableName +
              ", or no key and ids");
        continue;
      }
      std::vector<db_int8> stored;
      if (storedCharacterKeys(name, keysId, *key, *ids, stored)) {
        // The texts are compared only when every row's ids stayed within their ranges.
        checkCharacterKeys(name, indexed->second, *text, std::move(stored));
      }
    }
  }

  // The (gram, id) pairs of the key rows, as gram << 32 | id; false (a
  // fault) when a row's ids lie outside it, do not ascend, or leave the
  // range its key and the key before it give.
  bool storedCharacterKeys(const std::string& name, oid_t keysId, const dbField& key, const dbField& ids,
                           std::vector<db_int8>& pairs) {
    for (oid_t row : rowsOf(keysId)) {
      const auto* bytes = reinterpret_cast<const db_byte*>(record(row));
      const size_t length = record(row)->size;
      db_int8 value;
      dbVarying v;
      std::memcpy(&value, bytes + key.offset, sizeof value);
      std::memcpy(&v, bytes + ids.offset, sizeof v);
      // Both the varying header and the array it points to must lie within the record.
      if (size_t(ids.offset) + sizeof v > length || v.offs + size_t(v.size) * sizeof(oid_t) > length) {
        fault(name + format(": the ids of key row %lu lie outside it", row));
        return false;
      }
      for (size_t i = 0; i < v.size; i++) {
        oid_t id;
        std::memcpy(&id, bytes + v.offs + i * sizeof id, sizeof id);
        // The gram is the key's upper 32 bits; paired with each stored id, it gives the same
        // number dbCharacterKeyOf builds from a text.
        pairs.push_back(dbCharacterKeyOf(static_cast<db_nat4>(static_cast<db_nat8>(value) >> 32), id));
      }
    }
    // Sorted to match the expected list for set_difference.
    std::sort(pairs.begin(), pairs.end());
    return checkRowRanges(name, keysId, key, ids);
  }

  // Each row's ids ascend, stay at or below its key's id and above the key
  // of the gram's row before it (rows in key order).
  bool checkRowRanges(const std::string& name, oid_t keysId, const dbField& key, const dbField& ids) {
    std::vector<std::pair<db_int8, oid_t>> rows;
    for (oid_t row : rowsOf(keysId)) {
      db_int8 value;
      std::memcpy(&value, reinterpret_cast<const db_byte*>(record(row)) + key.offset, sizeof value);
      rows.emplace_back(value, row);
    }
    // Sorted by signed key, one gram's rows lie together in order of their id ranges.
    std::sort(rows.begin(), rows.end());
    for (size_t r = 0; r < rows.size(); r++) {
      const db_nat8 k = static_cast<db_nat8>(rows[r].first);
      const bool sameGram = r > 0 && static_cast<db_nat8>(rows[r - 1].first) >> 32 == k >> 32;
      // The gram's previous row bounds this row's ids from below by its key's low 32 bits; a
      // gram's first row has no lower bound on its first id.
      oid_t above = sameGram ? static_cast<oid_t>(rows[r - 1].first) : 0;
      const auto* bytes = reinterpret_cast<const db_byte*>(record(rows[r].second));
      dbVarying v;
      std::memcpy(&v, bytes + ids.offset, sizeof v);
      for (size_t i = 0; i < v.size; i++) {
        oid_t id;
        std::memcpy(&id, bytes + v.offs + i * sizeof id, sizeof id);
        // Ids must rise strictly, so a repeated id counts as out of order too.
        if ((i > 0 || sameGram) && id <= above) {
          fault(name + format(": key row %lu: id %lu out of order", rows[r].second, id));
          return false;
        }
        // For example, key (g, 100) allows ids up to 100.
        if (id > static_cast<oid_t>(k)) {
          fault(name + format(": key row %lu: id %lu above its key", rows[r].second, id));
          return false;
        }
        above = id;
      }
    }
    return true;
  }

  void checkCharacterKeys(const std::string& name, oid_t tableId, const dbField& text, std::vector<db_int8> stored) {
    std::vector<db_int8> expected;
    for (oid_t row : rowsOf(tableId)) {
      const auto* bytes = reinterpret_cast<const db_byte*>(record(row));
      dbVarying v;
      std::memcpy(&v, bytes + text.offset, sizeof v);
      // A text that does not end in '\0' inside its record cannot be split into grams, so the
      // comparison stops.
      if (size_t(text.offset) + sizeof v > record(row)->size || !stringInside(bytes, record(row)->size, v)) {
        fault(name + format(": the text of record %lu lies outside it", row));
        return;
      }
      // Expected pairs use the record id, the same form the stored pairs take.
      for (db_nat4 gram : dbCharacterGrams(storedText(bytes, v))) expected.push_back(dbCharacterKeyOf(gram, row));
    }
    std::sort(expected.begin(), expected.end());
    std::vector<db_int8> missing, extra;
    // Two differences: pairs that a text needs but no row holds, and pairs held that no text
    // needs.
    std::set_difference(expected.begin(), expected.end(), stored.begin(), stored.end(), std::back_inserter(missing));
    std::set_difference(stored.begin(), stored.end(), expected.begin(), expected.end(), std::back_inserter(extra));
    if (!missing.empty()) {
      // The first of each is printed as its record id (low 32 bits) and gram (high 32 bits).
      fault(name + format(": %lu keys missing (first of record %lu, gram %#lx)", missing.size(),
                          static_cast<db_nat4>(missing[0]), static_cast<db_nat8>(missing[0]) >> 32));
    }
    if (!extra.empty()) {
      fault(name + format(": %lu keys of no text (first of record %lu, gram %#lx)", extra.size(),
                          static_cast<db_nat4>(extra[0]), static_cast<db_nat8>(extra[0]) >> 32));
    }
  }

  void checkTables() {
    if (!isRecord(MetatableId)) {
      fault("the Metatable (id 1) is not a record");
      return;
    }
    // Without a well-formed Metatable description, its rows cannot be read as tables.
    if (!checkDescription(MetatableId)) return;
    checkRows(MetatableId);
    const auto* metatable = reinterpret_cast<const dbTable*>(record(MetatableId));
    size_t n = 0;
    // n limits the walk to nRows + 1 steps, so a looping list ends; a row that is not a record
    // also stops it.
    for (oid_t id = metatable->firstRow; id != 0 && isRecord(id) && n <= metatable->nRows; n++) {
      // A malformed description skips that table's row list, but the walk goes on.
      if (checkDescription(id)) checkRows(id);
      if (id == metatable->lastRow) break;
      id = record(id)->next;
    }
    // Every live user record must appear in some row list; checkRows filled rowOwner.
    for (oid_t id = FirstUserId; id < used; id++) {
      if (isRecord(id) && rowOwner[id] == 0) fault(format("record %lu is a row of no table", id));
    }
  }
};

}  // namespace

// A fresh checker for each call, so no state carries over between images.
std::vector<std::string> dbCheckImage(const db_byte* image, size_t size) { return ImageChecker(image, size).run(); }

std::vector<std::string> dbCheckDatabase(const dbDatabase& db) {
  // Checks the image the open database has mapped, at its mapped size.
  return dbCheckImage(db.getBase(), db.getMappedSize());
}
