// Index maintenance: the hash tables and T-trees of a table's hashed and
// indexed fields, and its character indices, follow every insert, update
// and removal of its records.
//
// Indices hold record ids only and read keys from the records, so a record
// leaves its indices while its old key is still stored and joins them again
// once the new key is written.
#include <algorithm>

#include "charindex.h"
#include "database.h"
#include "hashtab.h"
#include "ttree.h"

namespace {

// Whether an update or insert touches the index of `fd`.
bool concerns(const dbFieldDescriptor* fd, bool updatedOnly) { return !updatedOnly || (fd->attr & Updated) != 0; }

}  // namespace

void dbDatabase::insertIntoIndices(dbTableDescriptor* table, oid_t id, size_t nRows, bool updatedOnly) {
  for (dbFieldDescriptor* fd = table->hashedFields; fd != nullptr; fd = fd->nextHashedField) {
    if (concerns(fd, updatedOnly)) dbHashTable::insert(*this, fd->hashTable, id, fd->type, fd->dbsSize, fd->dbsOffs, nRows);
  }
  for (dbFieldDescriptor* fd = table->indexedFields; fd != nullptr; fd = fd->nextIndexedField) {
    if (concerns(fd, updatedOnly)) {
      dbTtree::insert(*this, fd->tTree, id, fd->type, fd->dbsSize, fd->comparator, fd->dbsOffs);
    }
  }
  for (dbCharacterIndex* index : table->characterIndices) {
    if (!concerns(&index->field(), updatedOnly)) continue;
    if (deferringCharacterKeys) {
      deferredCharacterKeys.emplace_back(index, id);
    } else {
      index->insert(*this, id);
    }
  }
}

void dbDatabase::deferCharacterKeys() { deferringCharacterKeys = true; }

void dbDatabase::flushCharacterKeys() {
  deferringCharacterKeys = false;
  std::vector<std::pair<dbCharacterIndex*, oid_t>> deferred = std::move(deferredCharacterKeys);
  deferredCharacterKeys.clear();
  std::sort(deferred.begin(), deferred.end());
  for (size_t at = 0; at < deferred.size();) {
    dbCharacterIndex* index = deferred[at].first;
    std::vector<oid_t> ids;
    for (; at < deferred.size() && deferred[at].first == index; at++) ids.push_back(deferred[at].second);
    index->insertAll(*this, std::move(ids));
  }
}

void dbDatabase::dropDeferredCharacterKeys() {
  deferringCharacterKeys = false;
  deferredCharacterKeys.clear();
}

void dbDatabase::removeFromIndices(dbTableDescriptor* table, oid_t id, bool updatedOnly) {
  for (dbFieldDescriptor* fd = table->hashedFields; fd != nullptr; fd = fd->nextHashedField) {
    if (concerns(fd, updatedOnly)) dbHashTable::remove(*this, fd->hashTable, id, fd->type, fd->dbsSize, fd->dbsOffs);
  }
  for (dbFieldDescriptor* fd = table->indexedFields; fd != nullptr; fd = fd->nextIndexedField) {
    if (concerns(fd, updatedOnly)) {
      dbTtree::remove(*this, fd->tTree, id, fd->type, fd->dbsSize, fd->comparator, fd->dbsOffs);
    }
  }
  for (dbCharacterIndex* index : table->characterIndices) {
    if (concerns(&index->field(), updatedOnly)) index->remove(*this, id);
  }
}

void dbDatabase::purgeIndices(dbTableDescriptor* table) {
  for (dbFieldDescriptor* fd = table->hashedFields; fd != nullptr; fd = fd->nextHashedField) {
    dbHashTable::purge(*this, fd->hashTable);
  }
  for (dbFieldDescriptor* fd = table->indexedFields; fd != nullptr; fd = fd->nextIndexedField) {
    dbTtree::purge(*this, fd->tTree);
  }
  for (dbCharacterIndex* index : table->characterIndices) index->purge(*this);
}
