/*
 * Implements selections and cursors. A dbSelection keeps the ids a select produced in a list of
 * fixed-size segments, and its read position is a segment iterator plus an index into that
 * segment. A dbAnyCursor either walks such a selection or, in all-records mode, follows the next
 * and prev links stored in each record header, starting from the table's first or last row. A
 * select first resets the cursor. It then calls beginSelect, which takes the transaction lock and
 * links the cursor into its thread context. Next it fills the selection through add, goes to the
 * first id and fetches it. The engine later reaches the cursor through the onRecord callbacks, and
 * tavroAnyCursor::seek positions it by ordinal.
 */
#include "cursor.h"

#include "tavrocursor.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// dbSelection

void dbSelection::add(oid_t id) {
  // A new segment opens only when there is none or the last one is full, so the 1025th id goes to
  // rows[0] of a second segment.
  if (segments.empty() || segments.back().nRows == segmentSize) segments.emplace_back();
  segment& last = segments.back();
  last.rows[last.nRows++] = id;
  nRows += 1;
}

// After the list is emptied, the old iterator points at nothing, so `curr` is set back to end(),
// which means "no position".
void dbSelection::clear() {
  segments.clear();
  curr = segments.end();
  pos = 0;
  nRows = 0;
}

bool dbSelection::first() {
  if (segments.empty()) return false;
  curr = segments.begin();
  pos = 0;
  return true;
}

bool dbSelection::last() {
  if (segments.empty()) return false;
  curr = std::prev(segments.end());
  // Segments in the list always hold at least one id: add fills a segment before appending, and
  // removeCurrent erases one that empties. That makes nRows - 1 a valid index here.
  pos = curr->nRows - 1;
  return true;
}

bool dbSelection::next() {
  if (!positioned()) return false;
  if (pos + 1 < curr->nRows) {
    pos += 1;
    return true;
  }
  auto following = std::next(curr);
  if (following == segments.end()) return false;
  curr = following;
  pos = 0;
  return true;
}

bool dbSelection::prev() {
  if (!positioned()) return false;
  if (pos > 0) {
    pos -= 1;
    return true;
  }
  if (curr == segments.begin()) return false;
  curr = std::prev(curr);
  pos = curr->nRows - 1;
  return true;
}

// n is counted across segments. With segments of 1024 and 300 ids, n = 1100 skips the first
// segment (n becomes 76) and stops at index 76 of the second.
bool dbSelection::seek(size_t n) {
  for (auto s = segments.begin(); s != segments.end(); ++s) {
    if (n < s->nRows) {
      curr = s;
      pos = n;
      return true;
    }
    n -= s->nRows;
  }
  curr = segments.end();
  return false;
}

// Precondition: the selection is positioned. The ids after `pos` shift one place left within the
// segment. The selection-wide nRows is left unchanged on purpose.
bool dbSelection::removeCurrent() {
  segment& s = *curr;
  std::copy(s.rows.begin() + pos + 1, s.rows.begin() + s.nRows, s.rows.begin() + pos);
  s.nRows -= 1;
  if (s.nRows == 0) {
    // erase returns the segment after the removed one, and that segment's first id becomes
    // current.
    auto following = segments.erase(curr);
    if (following != segments.end()) {
      curr = following;
      pos = 0;
      return true;
    }
    if (segments.empty()) {
      curr = segments.end();
      return false;
    }
    // The emptied segment was the last one, so the position moves to the final id of the segment
    // before it.
    curr = std::prev(following);
    pos = curr->nRows - 1;
    return true;
  }
  // For example, with 5 ids and pos 4, removal leaves 4 ids and pos 4, which is past the end, so
  // pos steps back to 3.
  if (pos == s.nRows) pos -= 1;  // the removed id ended its segment
  return true;
}

// Only the first nRows entries of each fixed array are real ids. The rest of the array is never
// read.
std::vector<oid_t> dbSelection::toVector() const {
  std::vector<oid_t> ids;
  ids.reserve(nRows);
  for (const segment& s : segments) ids.insert(ids.end(), s.rows.begin(), s.rows.begin() + s.nRows);
  return ids;
}

// Writes back in segment order, and each segment takes as many ids as it now holds. Segment counts
// and the position stay as they were, so `ids` must hold at least as many ids as the segments do.
void dbSelection::assign(const std::vector<oid_t>& ids) {
  auto from = ids.begin();
  for (segment& s : segments) {
    std::copy(from, from + s.nRows, s.rows.begin());
    from += s.nRows;
  }
}

// The selection is rebuilt through clear and add, so any previous read position is lost.
void dbSelection::keepFirst(size_t n) {
  if (n >= nRows) return;
  std::vector<oid_t> ids = toVector();
  ids.resize(n);
  clear();
  for (oid_t id : ids) add(id);
}

// The round trip through a vector keeps the segment layout, so the current index now names a
// different id.
void dbSelection::reverse() {
  std::vector<oid_t> ids = toVector();
  std::reverse(ids.begin(), ids.end());
  assign(ids);
}

// ---------------------------------------------------------------------------
// dbAnyCursor

dbAnyCursor::dbAnyCursor(dbTableDescriptor& table, dbCursorType type, void* record)
    : db(table.db), table(&table), type(type), defaultType(type), record(record) {}

dbAnyCursor::~dbAnyCursor() = default;

// A cursor built before its table was attached takes the database here. The assertion ends the
// process when the table has no database or a tableId of 0. The cursor type is left untouched.
void dbAnyCursor::reset() {
  if (db == nullptr) {
    if (table->db == nullptr || table->tableId == 0) {
      dbAssertionFailed("cursor associated with online database table", "engine286/src/cursor", __LINE__);
    }
    db = table->db;
  }
  unlink();
  selection.clear();
  matched = 0;
  eliminateDuplicates = false;
  allRecords = false;
  firstId = lastId = 0;
  allRecordsCount = 0;
  currId = 0;
  updateInProgress = false;
}

// An update cursor takes the exclusive lock and a read cursor the shared one. Linking afterwards
// lets the engine's notifications and the transaction end reach this cursor.
void dbAnyCursor::beginSelect() {
  dbDatabaseThreadContext* ctx = db->getThreadContext();
  dbAssert(db->isOpen() && ctx != nullptr);
  db->beginTransaction(type == dbCursorForUpdate ? dbDatabase::dbExclusiveLock : dbDatabase::dbSharedLock);
  ctx->cursors.link(this);
}

void dbAnyCursor::prefetchCurrent() {
  if (currId != 0 && prefetch) fetch();
}

size_t dbAnyCursor::select(const char* condition, dbCursorType cursorType, size_t base) {
  dbQuery query(condition);
  return select(query, cursorType, base);
}

// Restores defaultType, because an earlier select(query, type) may have changed `type`.
size_t dbAnyCursor::select() {
  type = defaultType;
  reset();
  selectAllRecords();
  gotoFirst();
  prefetchCurrent();
  return nRows();
}

// First row, last row and count are read once from the stored table header. Later moves follow the
// row links in the records themselves.
void dbAnyCursor::selectAllRecords() {
  beginSelect();
  const auto* stored = reinterpret_cast<const dbTable*>(db->getRow(table->tableId));
  allRecords = true;
  firstId = stored->firstRow;
  lastId = stored->lastRow;
  allRecordsCount = stored->nRows;
}

// The id must be nonzero. After reset and beginSelect, the selection holds only this id.
void dbAnyCursor::at(oid_t id) {
  const struct {
    oid_t oid;
  } ref{id};
  dbCursorAssert(ref.oid != 0);
  reset();
  beginSelect();
  add(id);
  gotoFirst();
  prefetchCurrent();
}

// Returns false when neither the cursor nor its table has a database. The check walks every row of
// the table, so its cost grows with the table.
bool dbAnyCursor::isRecordId(oid_t id) {
  if (db == nullptr) db = table->db;
  if (db == nullptr) return false;
  db->beginTransaction(type == dbCursorForUpdate ? dbDatabase::dbExclusiveLock : dbDatabase::dbSharedLock);
  if (!db->isLiveRecord(id)) return false;
  // A live record of another table (a table description, say) would be
  // unpacked as one of ours: only a row of this table will do.
  const auto* stored = reinterpret_cast<const dbTable*>(db->getRow(table->tableId));
  for (oid_t row = stored->firstRow; row != 0; row = reinterpret_cast<const dbRecord*>(db->getRow(row))->next) {
    if (row == id) return true;
  }
  return false;
}

// Without a current record, or at an end of the row list, this returns false and currId stays as
// it was.
bool dbAnyCursor::followRowLink(bool forward) {
  if (currId == 0) return false;
  const auto* header = reinterpret_cast<const dbRecord*>(db->getRow(currId));
  oid_t to = forward ? header->next : header->prev;
  if (to == 0) return false;
  currId = to;
  return true;
}

bool dbAnyCursor::gotoFirst() {
  if (allRecords) {
    currId = firstId;
    return currId != 0;
  }
  if (!selection.first()) return false;
  currId = selection.current();
  return true;
}

bool dbAnyCursor::gotoLast() {
  if (allRecords) {
    currId = lastId;
    return currId != 0;
  }
  if (!selection.last()) return false;
  currId = selection.current();
  return true;
}

bool dbAnyCursor::gotoNext() {
  if (allRecords) return followRowLink(true);
  if (!selection.next()) return false;
  currId = selection.current();
  return true;
}

bool dbAnyCursor::gotoPrev() {
  if (allRecords) return followRowLink(false);
  if (!selection.prev()) return false;
  currId = selection.current();
  return true;
}

// Asserts that the current id is a live record. With a null record object nothing is unpacked.
void dbAnyCursor::fetch() {
  dbCursorAssert(db->isLiveRecord(currId));
  if (record != nullptr) table->unpack(record, db->getRow(currId));
}

void dbAnyCursor::update() {
  dbCursorAssert(type == dbCursorForUpdate && currId != 0);
  // The flag keeps onRecordUpdated from refetching over the object while it is being written back.
  updateInProgress = true;
  db->updateRecord(currId, table, record);
  updateInProgress = false;
}

void dbAnyCursor::remove() {
  // The new current id is worked out before removeRecord, while the removed record's links can
  // still be read.
  oid_t removedId = currId;
  dbCursorAssert(type == dbCursorForUpdate && removedId != 0);
  updateInProgress = true;
  if (allRecords) {
    const auto* header = reinterpret_cast<const dbRecord*>(db->getRow(removedId));
    const oid_t next = header->next;
    // The removed row ended the row list. If it was also the first row, the table is now empty;
    // otherwise the row before it becomes current and last.
    if (next == 0) {
      if (removedId == firstId) {
        currId = firstId = lastId = 0;
      } else {
        currId = lastId = header->prev;
      }
    } else {
      currId = next;
      if (removedId == firstId) firstId = next;
    }
    if (allRecordsCount != 0) allRecordsCount -= 1;
  } else {
    // In selection mode, removeCurrent picks the neighbour. An unpositioned cursor, or an emptied
    // selection, leaves no current record.
    currId = selection.positioned() && selection.removeCurrent() ? selection.current() : 0;
  }
  db->removeRecord(table, removedId);
  updateInProgress = false;
  if (currId != 0) fetch();
}

// In selection mode, ids that are no longer live records are skipped. Without a selection, only
// the current record is removed.
void dbAnyCursor::removeAllSelected() {
  dbCursorAssert(type == dbCursorForUpdate);
  if (allRecords) {
    dbCursorAssert(db != nullptr);
    db->removeAllRecords(table);
  } else if (!selection.empty()) {
    for (oid_t id : selection.toVector()) {
      if (db->isLiveRecord(id)) db->removeRecord(table, id);
    }
  } else if (currId != 0) {
    db->removeRecord(table, currId);
    currId = 0;
  }
  reset();
}

// Example with limit 2 and counting on: a third new id raises matched to 3, is not stored, and
// returns true. With elimination on, an id already marked returns true without being counted.
bool dbAnyCursor::add(oid_t id) {
  if (selection.size() >= limit && !countingBeyondLimit) return false;
  if (eliminateDuplicates) {
    if (isMarked(id)) return true;
    mark(id);
  }
  matched += 1;
  if (selection.size() < limit) selection.add(id);
  return countingBeyondLimit || selection.size() < limit;
}

void dbAnyCursor::checkForDuplicates() {
  if (eliminateDuplicates || limit < 2) return;
  eliminateDuplicates = true;
  // One bit per used object index entry, rounded up to 32-bit words, so 100 entries need 4 words.
  // assign also zeroes any bits already set.
  const size_t words = (db->getWorkingIndexUsed() + 31) / 32;
  bitmap.assign(std::max(bitmap.size(), words), 0);
}

void dbAnyCursor::mark(oid_t id) {
  // Id 70 maps to bit 6 of word 2. The bitmap grows when an id lies beyond its prepared size.
  const size_t word = id / 32;
  if (word >= bitmap.size()) bitmap.resize(word + 1, 0);
  bitmap[word] |= db_nat4{1} << (id % 32);
}

bool dbAnyCursor::isMarked(oid_t id) const {
  const size_t word = id / 32;
  return word < bitmap.size() && (bitmap[word] & (db_nat4{1} << (id % 32))) != 0;
}

void dbAnyCursor::onRecordUpdated(oid_t id) {
  if (id == currId && !updateInProgress && record != nullptr) fetch();
}

void dbAnyCursor::onRecordRemoved(oid_t id) {
  // With currId set to 0, dbCursor::get asserts, and remove cannot fetch the gone record.
  if (id == currId) currId = 0;
}

void dbAnyCursor::adjustReferences(const db_byte* oldBase, size_t oldSize, ptrdiff_t shift) {
  if (currId != 0 && record != nullptr) table->adjustReferences(record, oldBase, oldSize, shift);
}

// ---------------------------------------------------------------------------
// tavroAnyCursor

bool tavroAnyCursor::seek(long n) {
  // In selection mode, the ordinal goes straight to dbSelection::seek, and `pos` records it. On
  // failure the selection loses its position.
  if (!allRecords) {
    if (n >= 0 && selection.seek(static_cast<size_t>(n))) {
      currId = selection.current();
      pos = static_cast<size_t>(n);
      return true;
    }
    selection.unposition();
    return false;
  }
  if (n < 0) return false;
  const size_t target = static_cast<size_t>(n);
  // In all-records mode, the cursor steps one record at a time from the ordinal in `pos` toward n.
  // It stops with false at an end of the row list, so the cost grows with the distance.
  while (pos < target) {
    if (!next()) return false;
  }
  while (pos > target) {
    if (!prev()) return false;
  }
  return currId != 0;
}
