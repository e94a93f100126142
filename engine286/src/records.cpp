// Record operations under the calling thread's exclusive lock: insert,
// update, remove and remove-all, with inverse references and the refresh of
// the thread's cursors.
#include <algorithm>
#include <vector>

#include "database.h"

namespace {

// Only an array-typed field holds several references; any other inverse field is read as a single
// oid.
bool isReferenceArray(const dbFieldDescriptor* fd) { return fd->type == dbField::tpArray; }

// The varying header (element count and offset) is copied out byte by byte, so the record needs no
// alignment for dbVarying.
dbVarying storedVarying(const db_byte* record, const dbFieldDescriptor* fd) {
  dbVarying v;
  std::memcpy(&v, record + fd->dbsOffs, sizeof v);
  return v;
}

// The ids an inverse-reference field of a stored record holds.
std::vector<oid_t> storedReferences(const db_byte* record, const dbFieldDescriptor* fd) {
  // A single reference comes back as one id even when it is 0; every caller skips zero ids.
  if (!isReferenceArray(fd)) {
    oid_t id;
    std::memcpy(&id, record + fd->dbsOffs, sizeof id);
    return {id};
  }
  dbVarying v = storedVarying(record, fd);
  std::vector<oid_t> ids(v.size);
  // The copy is skipped for an empty array, so `ids.data()` is never used while the vector is
  // empty.
  if (v.size != 0) std::memcpy(ids.data(), record + v.offs, v.size * sizeof(oid_t));
  return ids;
}

// The ids the same field of an application object holds.
std::vector<oid_t> objectReferences(const void* object, const dbFieldDescriptor* fd) {
  const auto* at = static_cast<const db_byte*>(object) + fd->appOffs;
  if (!isReferenceArray(fd)) return {reinterpret_cast<const dbAnyReference*>(at)->getOid()};
  const auto* array = reinterpret_cast<const dbAnyArray*>(at);
  const auto* refs = static_cast<const dbAnyReference*>(array->base());
  std::vector<oid_t> ids;
  for (size_t i = 0; i < array->length(); i++) ids.push_back(refs[i].getOid());
  return ids;
}

bool contains(const std::vector<oid_t>& ids, oid_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

// ---------------------------------------------------------------------------
// Index maintenance: the hash tables and T-trees of a table's hashed and
// indexed fields (field lists `hashedFields` / `indexedFields`) join here.


// ---------------------------------------------------------------------------

void dbDatabase::refreshCursors(oid_t id, bool removed) {
  dbDatabaseThreadContext* ctx = getThreadContext();
  if (ctx == nullptr) return;
  // `next` is saved before the cursor is told, so the walk goes on even if that cursor unlinks
  // itself from the list.
  for (dbL2List* node = ctx->cursors.next; node != &ctx->cursors;) {
    dbL2List* next = node->next;
    auto* cursor = static_cast<dbOpenCursor*>(node);
    if (removed) {
      cursor->onRecordRemoved(id);
    } else {
      cursor->onRecordUpdated(id);
    }
    node = next;
  }
}

void dbDatabase::addInverseReference(dbFieldDescriptor* fd, oid_t source, oid_t target) {
  dbFieldDescriptor* inverse = fd->inverseRef;
  // Self-references and fields without an inverse field change nothing.
  if (source == target || inverse == nullptr) return;
  if (isReferenceArray(inverse)) {
    const auto* old = getRow(target);
    const size_t oldSize = reinterpret_cast<const dbRecord*>(old)->size;
    // The old row is copied first because `resizeRecord` may move or reuse it, which would leave
    // `old` pointing at stale bytes.
    dbSmallBuffer copy(oldSize);
    std::memcpy(copy.data(), old, oldSize);
    const dbVarying array = storedVarying(copy.data(), inverse);
    // Grow in place when the elements end the record, else move them to the end.
    const bool atEnd = array.offs + array.size * sizeof(oid_t) == oldSize;
    // With 4-byte ids, an array at offset 32 with 2 elements in a 40-byte record ends the record,
    // so elems = 32 and newSize = 44. In a 42-byte record the array is not at the end, so the
    // elements are rounded up to offset 44 and newSize = 44 + 3*4 = 56. newSize always exceeds
    // oldSize.
    const size_t elems = atEnd ? array.offs : (oldSize + sizeof(oid_t) - 1) / sizeof(oid_t) * sizeof(oid_t);
    const size_t newSize = elems + (array.size + 1) * sizeof(oid_t);
    db_byte* record = resizeRecord(target, newSize);
    // The dbRecord header is skipped so that the size and links `resizeRecord` wrote are not
    // overwritten by the old ones.
    std::memcpy(record + sizeof(dbRecord), copy.data() + sizeof(dbRecord), std::min(oldSize, newSize) - sizeof(dbRecord));
    // memmove, because when atEnd the destination is the array's own old offset.
    std::memmove(record + elems, copy.data() + array.offs, array.size * sizeof(oid_t));
    std::memcpy(record + elems + array.size * sizeof(oid_t), &source, sizeof source);
    // The header is rewritten with one more element and the new offset.
    dbVarying updated{array.size + 1, static_cast<db_nat4>(elems)};
    std::memcpy(record + inverse->dbsOffs, &updated, sizeof updated);
  } else {
    db_byte* record = writableRecord(target);
    std::memcpy(record + inverse->dbsOffs, &source, sizeof source);
  }
  refreshCursors(target, false);
}

void dbDatabase::removeInverseReference(dbFieldDescriptor* fd, oid_t source, oid_t target) {
  dbFieldDescriptor* inverse = fd->inverseRef;
  // Several targets are skipped. The record `updateRecord` is rewriting is repacked from the
  // object anyway. A dead row has nothing to edit. A row in `removalChain` is already being
  // removed further up a cascade, and skipping it stops endless recursion. A row of a whole-table
  // removal goes anyway, and `tableRemoval` is sorted for the binary search.
  if (source == target || target == updatedRecordId || inverse == nullptr || !isLiveRecord(target) ||
      contains(removalChain, target) || std::binary_search(tableRemoval.begin(), tableRemoval.end(), target)) {
    return;
  }
  // The target is deleted outright only when losing this reference would leave it with none: its
  // inverse field is a single reference, or an array of fewer than two elements.
  if ((fd->indexFlags & CASCADE_DELETE) &&
      (!isReferenceArray(inverse) || storedVarying(getRow(target), inverse).size < 2)) {
    removeRecord(inverse->defTable, target);
    return;
  }
  db_byte* record = writableRecord(target);
  if (isReferenceArray(inverse)) {
    dbVarying array = storedVarying(record, inverse);
    auto* elems = reinterpret_cast<oid_t*>(record + array.offs);
    // The scan runs from the end and removes only the last occurrence of source; earlier
    // duplicates stay.
    for (size_t i = array.size; i-- > 0;) {
      if (elems[i] != source) continue;
      // The tail is shifted down one slot. Only the stored count shrinks; the record keeps its
      // size.
      std::memmove(elems + i, elems + i + 1, (array.size - i - 1) * sizeof(oid_t));
      array.size -= 1;
      std::memcpy(record + inverse->dbsOffs, &array, sizeof array);
      break;
    }
  } else {
    oid_t current;
    std::memcpy(&current, record + inverse->dbsOffs, sizeof current);
    // The field is cleared only if it still names source, so a reference already reset to another
    // row survives.
    if (current == source) std::memset(record + inverse->dbsOffs, 0, sizeof(oid_t));
  }
  refreshCursors(target, false);
}

void dbDatabase::removeInverseReferences(dbTableDescriptor* table, oid_t id) {
  // Pushing id makes cascades that lead back to this row skip it; it is popped once all its fields
  // are done.
  removalChain.push_back(id);
  for (dbFieldDescriptor* fd = table->inverseFields; fd != nullptr; fd = fd->nextInverseField) {
    std::vector<oid_t> targets = storedReferences(getRow(id), fd);
    // The ids are taken into a vector first, since each removal may write other rows or cascade.
    for (size_t i = targets.size(); i-- > 0;) {
      if (targets[i] != 0) removeInverseReference(fd, id, targets[i]);
    }
  }
  removalChain.pop_back();
}

oid_t dbDatabase::insertRecord(dbTableDescriptor* table, const void* object) {
  dbAssert(opened);
  beginTransaction(dbExclusiveLock);
  modified = true;
  table->changes++;
  const size_t size = table->recordSize(object);
  const oid_t id = createRow(table->tableId, size);
  table->pack(getRow(id), object);
  // Inverse references are added only after `pack`, so the new row already holds its own
  // references.
  for (dbFieldDescriptor* fd = table->inverseFields; fd != nullptr; fd = fd->nextInverseField) {
    for (oid_t target : objectReferences(object, fd)) {
      if (target != 0) addInverseReference(fd, id, target);
    }
  }
  const auto* stored = reinterpret_cast<const dbTable*>(getRow(table->tableId));
  insertIntoIndices(table, id, stored->nRows, false);
  return id;
}

void dbDatabase::updateRecord(oid_t id, dbTableDescriptor* table, const void* object) {
  dbAssert(opened);
  beginTransaction(dbExclusiveLock);
  table->changes++;
  const size_t size = table->recordSize(object);
  table->markUpdatedFields(getRow(id), object);

  // While this is set, `removeInverseReference` neither edits nor cascade-deletes the record being
  // updated; it is reset once the diff is done.
  updatedRecordId = id;
  for (dbFieldDescriptor* fd = table->inverseFields; fd != nullptr; fd = fd->nextInverseField) {
    const std::vector<oid_t> before = storedReferences(getRow(id), fd);
    const std::vector<oid_t> after = objectReferences(object, fd);
    // Only targets present on one side of the before/after diff are touched, so an unchanged
    // reference costs nothing.
    for (oid_t target : before) {
      if (target != 0 && !contains(after, target)) removeInverseReference(fd, id, target);
    }
    for (oid_t target : after) {
      if (target != 0 && !contains(before, target)) addInverseReference(fd, id, target);
    }
  }
  updatedRecordId = 0;

  // Index entries are removed while the row still holds its old key values, before it is resized
  // and repacked.
  removeFromIndices(table, id, true);
  const offs_t oldPos = currIndex[id];
  db_byte* record = resizeRecord(id, size);
  // An unchanged position means the record stayed in place, and the object may still point into
  // it.
  if (currIndex[id] == oldPos) {
    // The object's strings may point into this very record: pack aside first.
    dbSmallBuffer buffer(size);
    // Zeroing the buffer makes bytes `pack` does not write predictable.
    std::memset(buffer.data(), 0, size);
    table->pack(buffer.data(), object);
    std::memcpy(record + sizeof(dbRecord), buffer.data() + sizeof(dbRecord), size - sizeof(dbRecord));
  } else {
    table->pack(record, object);
  }
  modified = true;
  insertIntoIndices(table, id, 0, true);
  table->clearUpdatedFields();
  refreshCursors(id, false);
}

void dbDatabase::removeRecord(dbTableDescriptor* table, oid_t id) {
  // Inverse references go first, while the row is still readable; then its index entries, then the
  // row, and the cursors are told last.
  beginTransaction(dbExclusiveLock);
  modified = true;
  table->changes++;
  removeInverseReferences(table, id);
  removeFromIndices(table, id, false);
  removeRow(table->tableId, id);
  refreshCursors(id, true);
}

void dbDatabase::removeAllRecords(dbTableDescriptor* table) {
  beginTransaction(dbExclusiveLock);
  modified = true;
  table->changes++;
  std::vector<oid_t> rows;
  // The row ids are collected first because the row list is cleared before any row is released.
  for (oid_t id = reinterpret_cast<const dbTable*>(getRow(table->tableId))->firstRow; id != 0;) {
    rows.push_back(id);
    id = reinterpret_cast<const dbRecord*>(getRow(id))->next;
  }
  auto* stored = reinterpret_cast<dbTable*>(writableRecord(table->tableId));
  stored->firstRow = stored->lastRow = 0;
  stored->nRows = 0;
  // A cascade from one row may lead back into this table: the rows all go
  // anyway, so it leaves them alone rather than unlinking them from a row
  // list that is already gone.
  if (table->inverseFields != nullptr) {
    // Sorted so that `removeInverseReference` can find these ids with a binary search.
    tableRemoval = rows;
    std::sort(tableRemoval.begin(), tableRemoval.end());
  }
  for (oid_t id : rows) {
    removeInverseReferences(table, id);
    // Rows are released directly rather than through `removeRow`, since the table's row list is
    // already empty.
    releaseObject(id);
    freeId(id);
  }
  tableRemoval.clear();
  // The indices are purged once for the whole table instead of row by row.
  purgeIndices(table);
}
