/*
 * Keeps the Big5 character and character-pair grams of one text field in a key table of their own,
 * and answers substring searches with candidate record ids. Texts become grams through
 * characterCodes and dbCharacterGrams. insert, remove and insertAll turn those grams into per-gram
 * key rows through rowFor, insertId, mergeIds, writeRows and removeId, and every one of these
 * finds its rows with the T-tree range search in keyRows. candidates reads each search gram's rows
 * and narrows the ids of the gram with the fewest rows by intersecting them, in heldBy, with the
 * rows of the others. Each row write goes through writeRow, which inserts when the row id is 0 and
 * updates otherwise.
 */
#include "charindex.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "database.h"
#include "evaluate.h"  // dbBig5CharLength
#include "ttree.h"

namespace {

// The character codes of `text`, in order.
std::vector<db_nat4> characterCodes(std::string_view text) {
  const std::string terminated(text);  // dbBig5CharLength looks one byte ahead
  std::vector<db_nat4> codes;
  for (size_t at = 0; at < terminated.size();) {
    const size_t n = dbBig5CharLength(&terminated[at]);
    db_nat4 code = static_cast<unsigned char>(terminated[at]);
    // For "ab" the codes are 0x61 and 0x62; a two-byte character with bytes 0xA4 and 0x40 gives
    // 0xA440.
    if (n == 2) code = code << 8 | static_cast<unsigned char>(terminated[at + 1]);
    codes.push_back(code);
    at += n;
  }
  return codes;
}

// Putting the first code in the upper half keeps pairs apart from single codes: 0x61 then 0x62
// gives 0x610062.
db_nat4 pairCode(db_nat4 first, db_nat4 second) { return first << 16 | second; }

}  // namespace

// Singles plus pairs, sorted and made unique: "aba" gives 0x61, 0x62, 0x610062 and 0x620061, with
// the repeated 0x61 kept once.
std::vector<db_nat4> dbCharacterGrams(std::string_view text) {
  const std::vector<db_nat4> codes = characterCodes(text);
  std::vector<db_nat4> grams(codes);
  for (size_t i = 0; i + 1 < codes.size(); i++) grams.push_back(pairCode(codes[i], codes[i + 1]));
  std::sort(grams.begin(), grams.end());
  grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
  return grams;
}

std::vector<db_nat4> dbSearchGrams(std::string_view text) {
  const std::vector<db_nat4> codes = characterCodes(text);
  // Zero or one character gives the empty list (so candidates returns false) or the single code
  // itself.
  if (codes.size() <= 1) return codes;
  // Longer texts use only pairs, because each pair already holds both of its characters: "abc"
  // gives 0x610062 and 0x620063.
  std::vector<db_nat4> pairs;
  for (size_t i = 0; i + 1 < codes.size(); i++) pairs.push_back(pairCode(codes[i], codes[i + 1]));
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  return pairs;
}

// With up to two characters, the one search gram is the whole text; the empty text also counts as
// exact here.
bool dbSearchGramsFindExactly(std::string_view text) { return characterCodes(text).size() <= 2; }

std::string dbCharacterKeyTableName(std::string_view table, std::string_view field) {
  return std::string(table) + "." + std::string(field) + ".chars";
}

dbCharacterIndex::dbCharacterIndex(dbTableDescriptor& table, const char* fieldName)
    : table_(table),
      field_(table.find(fieldName)),
      keys_(dbCharacterKeyTableName(table.name, fieldName).c_str(), nullptr, sizeof(dbCharacterKey),
            &dbDescribeFieldsOf<dbCharacterKey>),
      keyField_(keys_.find("key")),
      idsField_(keys_.find("ids")) {
  // A missing field, a field that is not a string, or a field whose defTable is another table is
  // reported through dbAssertionFailed.
  if (field_ == nullptr || field_->type != dbField::tpString || field_->defTable != &table) {
    dbAssertionFailed("a character index needs a text field of its table", __FILE__, __LINE__);
  }
  // Both the field and the table keep a pointer to this object, which is why it cannot be copied.
  field_->characterIndex = this;
  table.characterIndices.push_back(this);
}

const char* dbCharacterIndex::storedText(dbDatabase& db, oid_t id) const {
  // The field's varying descriptor sits at its fixed offset, and its offs counts from the start of
  // the row.
  const db_byte* row = db.getRow(id);
  return reinterpret_cast<const char*>(row + dbReadVarying(row + field_->dbsOffs).offs);
}

namespace {

// Takes the first id found and stops the search.
class FirstId final : public dbIdReceiver {
 public:
  bool add(oid_t id) override {
    ids.push_back(id);
    return false;
  }
  std::vector<oid_t> ids;
};

constexpr oid_t kLastId = 0xFFFFFFFF;

}  // namespace

// The search covers the key range from low to high. One gram's signed keys share their upper 32
// bits, so among them the order is still the id order, even when a gram with its top bit set makes
// them negative.
std::vector<oid_t> dbCharacterIndex::keyRows(dbDatabase& db, db_int8 low, db_int8 high, bool first) {
  dbIdList all;
  FirstId one;
  dbIndexSearch search;
  search.firstKey = &low;
  search.lastKey = &high;
  search.type = dbField::tpInt8;
  search.sizeofType = sizeof(db_int8);
  search.offs = keyField_->dbsOffs;
  search.comparator = keyField_->comparator;
  search.cursor = first ? static_cast<dbIdReceiver*>(&one) : &all;
  dbTtree::find(db, keyField_->tTree, search);
  return std::move(first ? one.ids : all.ids);
}

oid_t dbCharacterIndex::rowFor(dbDatabase& db, db_nat4 gram, oid_t id) {
  // Gives the first row of the gram whose key is at least (gram, id). Since a key is the greatest
  // id its row may hold, that row's range contains id.
  const std::vector<oid_t> rows = keyRows(db, dbCharacterKeyOf(gram, id), dbCharacterKeyOf(gram, kLastId), true);
  // Gives 0 when no row of the gram has a key at or above (gram, id).
  return rows.empty() ? 0 : rows[0];
}

db_int8 dbCharacterIndex::storedKey(dbDatabase& db, oid_t row) const {
  db_int8 key;
  std::memcpy(&key, db.getRow(row) + keyField_->dbsOffs, sizeof key);
  return key;
}

std::vector<oid_t> dbCharacterIndex::storedIds(dbDatabase& db, oid_t row) const {
  const db_byte* record = db.getRow(row);
  const dbVarying v = dbReadVarying(record + idsField_->dbsOffs);
  // One oid_t per element of the varying array, copied from the offset it gives within the record.
  std::vector<oid_t> ids(v.size);
  if (v.size != 0) std::memcpy(ids.data(), record + v.offs, v.size * sizeof(oid_t));
  return ids;
}

void dbCharacterIndex::writeRow(dbDatabase& db, oid_t row, db_int8 key, const std::vector<oid_t>& ids) {
  dbCharacterKey object;
  object.key = key;
  object.ids = dbArray<db_int4>(reinterpret_cast<const db_int4*>(ids.data()), ids.size());
  if (row == 0) {
    db.insertRecord(&keys_, &object);
  } else {
    db.updateRecord(row, &keys_, &object);
  }
}

void dbCharacterIndex::insertId(dbDatabase& db, db_nat4 gram, oid_t id) {
  const oid_t row = rowFor(db, gram, id);
  if (row == 0) {  // above every row of the gram, or its first id: a new last row
    writeRow(db, 0, dbCharacterKeyOf(gram, kLastId), {id});
    return;
  }
  const db_int8 key = storedKey(db, row);
  std::vector<oid_t> ids = storedIds(db, row);
  // ids ascend, so lower_bound finds the place to insert; an id that is already stored leaves the
  // row untouched.
  const auto at = std::lower_bound(ids.begin(), ids.end(), id);
  if (at != ids.end() && *at == id) return;
  // last marks an append beyond every stored id, which is what records inserted in ascending id
  // order produce, as in buildIfMissing.
  const bool last = at == ids.end();
  ids.insert(at, id);
  // Up to kIds (64) ids, the row is rewritten in place under its unchanged key.
  if (ids.size() <= dbCharacterKey::kIds) {
    writeRow(db, row, key, ids);
    return;
  }
  // A full row splits: ids appended in order (a bulk insert) leave it full
  // and go on in a row of their own; others leave two halves.
  const size_t lower = last ? ids.size() - 1 : ids.size() / 2;
  // With 65 ids after the insert, an append gives lower 64: a new row of 64 ids and the old row
  // holding just the new id. Otherwise lower is 32, which gives rows of 32 and 33.
  const std::vector<oid_t> low(ids.begin(), ids.begin() + static_cast<ptrdiff_t>(lower));
  const std::vector<oid_t> high(ids.begin() + static_cast<ptrdiff_t>(lower), ids.end());
  // The lower part becomes a new row keyed by its own greatest id, so it sorts before the old row,
  // whose key still bounds the upper part.
  writeRow(db, 0, dbCharacterKeyOf(gram, low.back()), low);
  writeRow(db, row, key, high);
}

void dbCharacterIndex::writeRows(dbDatabase& db, db_nat4 gram, oid_t row, db_int8 key, std::span<const oid_t> ids) {
  // Full rows first, each under its greatest id; the last (the rest) keeps
  // the row and key it replaces, so the keys stay in order.
  size_t at = 0;
  // ids.size() - at cannot wrap, because at grows only while more than kIds remain. 150 ids give
  // two full rows of 64, and the remaining 22 take the row and key; exactly 64 ids give no full
  // row.
  for (; ids.size() - at > dbCharacterKey::kIds; at += dbCharacterKey::kIds) {
    const std::span<const oid_t> full = ids.subspan(at, dbCharacterKey::kIds);
    writeRow(db, 0, dbCharacterKeyOf(gram, full.back()), std::vector<oid_t>(full.begin(), full.end()));
  }
  const std::span<const oid_t> rest = ids.subspan(at);
  writeRow(db, row, key, std::vector<oid_t>(rest.begin(), rest.end()));
}

void dbCharacterIndex::mergeIds(dbDatabase& db, db_nat4 gram, std::span<const oid_t> ids) {
  while (!ids.empty()) {
    // rowFor(front) returns a row of the same gram whose key is at or above front, so each pass
    // takes at least the front id and the loop ends.
    const oid_t row = rowFor(db, gram, ids.front());
    if (row == 0) {  // the gram has no row yet
      // All remaining ids go into new rows, and the last of them is keyed 0xFFFFFFFF.
      writeRows(db, gram, 0, dbCharacterKeyOf(gram, kLastId), ids);
      return;
    }
    const db_int8 key = storedKey(db, row);
    // The key's low 32 bits: the greatest id this row may hold.
    const auto greatest = static_cast<oid_t>(static_cast<db_nat8>(key) & kLastId);
    // taken counts the leading ids at or below that bound, which belong in this row; the rest go
    // to later rows of the gram. For example, greatest 100 and ids 40, 90, 120 give taken 2.
    const size_t taken = static_cast<size_t>(std::upper_bound(ids.begin(), ids.end(), greatest) - ids.begin());
    const std::vector<oid_t> stored = storedIds(db, row);
    std::vector<oid_t> merged;
    merged.reserve(stored.size() + taken);
    // set_union keeps one copy of an id held by both, and the merged ids stay ascending for
    // writeRows.
    std::set_union(stored.begin(), stored.end(), ids.begin(), ids.begin() + static_cast<ptrdiff_t>(taken),
                   std::back_inserter(merged));
    // writeRows may split the merged ids; the full rows take keys below the old key, so the rows
    // stay in key order.
    writeRows(db, gram, row, key, merged);
    ids = ids.subspan(taken);
  }
}

void dbCharacterIndex::insertAll(dbDatabase& db, std::vector<oid_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // Each gram with an id as one number (gram << 32 | id), which sorts by
  // gram, then id, faster than pairs do.
  std::vector<db_nat8> keys;
  for (const oid_t id : ids) {
    // Ids of records that are no longer live are skipped before their text is read.
    if (!db.isLiveRecord(id)) continue;
    for (const db_nat4 gram : dbCharacterGrams(storedText(db, id))) keys.push_back(db_nat8(gram) << 32 | id);
  }
  // Sorting the combined numbers gathers each gram's ids together and ascending, as mergeIds
  // requires.
  std::sort(keys.begin(), keys.end());
  std::vector<oid_t> ofGram;
  for (size_t at = 0; at < keys.size();) {
    const auto gram = static_cast<db_nat4>(keys[at] >> 32);
    ofGram.clear();
    // The low 32 bits hold the id.
    for (; at < keys.size() && keys[at] >> 32 == gram; at++) ofGram.push_back(static_cast<oid_t>(keys[at]));
    mergeIds(db, gram, ofGram);
  }
}

void dbCharacterIndex::removeId(dbDatabase& db, db_nat4 gram, oid_t id) {
  const oid_t row = rowFor(db, gram, id);
  if (row == 0) return;
  std::vector<oid_t> ids = storedIds(db, row);
  const auto at = std::lower_bound(ids.begin(), ids.end(), id);
  if (at == ids.end() || *at != id) return;
  ids.erase(at);
  // A row left empty is removed. If it was the gram's 0xFFFFFFFF row, the row before it becomes
  // the last one, and insertId later starts a new 0xFFFFFFFF row for any id above it.
  if (ids.empty()) {
    db.removeRecord(&keys_, row);
  } else {
    // The key is kept, so the row still bounds the same id range.
    writeRow(db, row, storedKey(db, row), ids);
  }
}

void dbCharacterIndex::insert(dbDatabase& db, oid_t id) {
  // The keys come from the record's stored text, so insert must follow the write of the record,
  // and remove must come before the text is changed or deleted.
  for (db_nat4 gram : dbCharacterGrams(storedText(db, id))) insertId(db, gram, id);
}

void dbCharacterIndex::remove(dbDatabase& db, oid_t id) {
  for (db_nat4 gram : dbCharacterGrams(storedText(db, id))) removeId(db, gram, id);
}

// Empties the whole key table at once instead of going gram by gram.
void dbCharacterIndex::purge(dbDatabase& db) { db.removeAllRecords(&keys_); }

void dbCharacterIndex::buildIfMissing(dbDatabase& db) {
  const auto* keys = reinterpret_cast<const dbTable*>(db.getRow(keys_.tableId));
  // Any existing key row means the keys count as built; only an empty key table starts the scan.
  if (keys->nRows != 0) return;
  std::vector<oid_t> records;
  // Walks the indexed table's row list through each record's next link until it reaches 0.
  for (oid_t id = reinterpret_cast<const dbTable*>(db.getRow(table_.tableId))->firstRow; id != 0;
       id = reinterpret_cast<const dbRecord*>(db.getRow(id))->next) {
    records.push_back(id);
  }
  std::sort(records.begin(), records.end());  // appends fill whole rows
  for (oid_t id : records) insert(db, id);
}

oid_t dbCharacterIndex::greatestId(const db_byte* row) const {
  db_int8 key;
  std::memcpy(&key, row + keyField_->dbsOffs, sizeof key);
  return static_cast<oid_t>(static_cast<db_nat8>(key) & kLastId);
}

size_t dbCharacterIndex::readIds(const db_byte* row, std::array<oid_t, dbCharacterKey::kIds>& ids) const {
  const dbVarying v = dbReadVarying(row + idsField_->dbsOffs);
  // At most kIds ids are copied, which is the capacity of the array.
  const size_t n = std::min<size_t>(v.size, ids.size());
  if (n != 0) std::memcpy(ids.data(), row + v.offs, n * sizeof(oid_t));
  return n;
}

std::vector<oid_t> dbCharacterIndex::heldBy(dbDatabase& db, const std::vector<oid_t>& rows,
                                            const std::vector<oid_t>& ids) const {
  std::vector<oid_t> held;
  std::array<oid_t, dbCharacterKey::kIds> part;
  auto from = ids.begin();
  // Stops early once every wanted id has passed some row's range.
  for (size_t i = 0; i < rows.size() && from != ids.end(); i++) {
    const db_byte* row = db.getRow(rows[i]);
    // A row holds ids above the greatest of the row before it, up to its own.
    const auto to = std::upper_bound(from, ids.end(), greatestId(row));
    // No wanted id falls in this row's range, so its ids are never read.
    if (to == from) continue;
    const size_t n = readIds(row, part);
    // Both inputs ascend, so each intersection does too, and held ends up ascending.
    std::set_intersection(part.begin(), part.begin() + static_cast<ptrdiff_t>(n), from, to,
                          std::back_inserter(held));
    from = to;
  }
  return held;
}

bool dbCharacterIndex::candidates(dbDatabase& db, std::string_view text, std::vector<oid_t>& ids) {
  const std::vector<db_nat4> grams = dbSearchGrams(text);
  if (grams.empty()) return false;
  // The rarest gram's ids are read whole; of the other grams only the rows
  // whose ids reach those found so far, while any are left.
  std::vector<std::vector<oid_t>> rowsOfGrams;
  // The range from (gram, 0) to (gram, 0xFFFFFFFF) lists all of the gram's rows.
  for (const db_nat4 gram : grams) {
    rowsOfGrams.push_back(keyRows(db, dbCharacterKeyOf(gram, 0), dbCharacterKeyOf(gram, kLastId)));
  }
  // Fewest rows first: that gram is read in full, and the other grams are only probed through
  // heldBy.
  std::sort(rowsOfGrams.begin(), rowsOfGrams.end(),
            [](const std::vector<oid_t>& a, const std::vector<oid_t>& b) { return a.size() < b.size(); });
  ids.clear();
  std::array<oid_t, dbCharacterKey::kIds> part;
  // Rows come in key order and each row's ids ascend, so ids ends up ascending, as heldBy needs.
  for (const oid_t row : rowsOfGrams.front()) {
    const size_t n = readIds(db.getRow(row), part);
    ids.insert(ids.end(), part.begin(), part.begin() + static_cast<ptrdiff_t>(n));
  }
  // Stops once no candidate is left. A gram with no rows empties the list, and true is still
  // returned with no ids.
  for (size_t i = 1; i < rowsOfGrams.size() && !ids.empty(); i++) ids = heldBy(db, rowsOfGrams[i], ids);
  return true;
}
