// Character indices: the characters of one text field, read as Big5, kept
// as keys in a table of their own, so that a search for a text inside the
// field reads only the records that hold the text's characters.
//
// The grams of a text are the code of each character (dbBig5CharLength:
// a byte, or lead << 8 | trail) and of each pair of adjacent characters
// (first << 16 | second, never below 0x10000, so never a single's code).
// The key table "<table>.<field>.chars" holds, for each gram, the ids of
// the records whose text has it, ascending, in rows of at most
// dbCharacterKey::kIds ids. A row's key, on a T-tree, is gram << 32 | the
// greatest id the row may hold: the ids of a row are above the key of the
// gram's row before it, and the gram's last row has 0xFFFFFFFF. So the
// rows of one gram lie together in id order, an id's row is the first
// whose key is not below (gram, id), and a search reads a gram's ids a row
// at a time.
//
// What the engine guarantees for a table with such an index:
// - every insert, update of the field and removal of a record changes the
//   keys in the same transaction (indexmaint.cpp), whoever writes;
// - opening a file whose key table is empty while the table is not (a file
//   written before the index existed) builds the keys (loadScheme);
// - dbCheckImage verifies, for every key table in a file, that its rows
//   are exactly the grams of the records' texts;
// - a select whose condition is (or begins, before an `and`, with) a `like`
//   read by Big5 characters with the pattern "%text%", text free of `%`
//   and `_`, takes as candidates the records holding every gram the text
//   needs (dbSearchGrams) and tests each with the whole condition (with
//   only the rest of an `and` when the grams find exactly the text): the
//   records found are those of a scan. With many candidates and an order
//   a T-tree gives, it walks that T-tree and keeps the candidates instead
//   of sorting them.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "class.h"
#include "types.h"

class dbDatabase;

// The distinct grams of `text`, ascending.
std::vector<db_nat4> dbCharacterGrams(std::string_view text);

// The grams every text containing `text` holds and that together narrow
// the search most: the character of a one-character text, else its pairs.
// Empty for an empty text.
std::vector<db_nat4> dbSearchGrams(std::string_view text);

// Whether every text holding the search grams of `text` contains it: so
// for a text of one or two characters, whose one gram is the text.
bool dbSearchGramsFindExactly(std::string_view text);

// The name of the key table of `field` in `table`.
std::string dbCharacterKeyTableName(std::string_view table, std::string_view field);

// A key row: the ids of one gram up to a greatest one.
struct dbCharacterKey {
  static constexpr size_t kIds = 64;

  db_int8 key = 0;         // gram << 32 | the greatest id the row may hold, as a signed number
  dbArray<db_int4> ids;    // record ids, ascending
  TYPE_DESCRIPTOR((KEY(key, INDEXED), FIELD(ids)));
};

inline db_int8 dbCharacterKeyOf(db_nat4 gram, oid_t id) {
  return static_cast<db_int8>((db_nat8(gram) << 32) | id);
}

class dbCharacterIndex {
 public:
  // Indexes the text field `fieldName` of `table`. Constructed at namespace
  // scope after the table's REGISTER, in the same source, and never
  // destroyed before the program ends; its key table joins every database
  // that opens, like the registered tables.
  dbCharacterIndex(dbTableDescriptor& table, const char* fieldName);
  dbCharacterIndex(const dbCharacterIndex&) = delete;
  dbCharacterIndex& operator=(const dbCharacterIndex&) = delete;

  dbFieldDescriptor& field() const { return *field_; }
  dbTableDescriptor& keyTable() { return keys_; }

  // The keys of record `id` (its stored text), added or taken out.
  void insert(dbDatabase& db, oid_t id);
  void remove(dbDatabase& db, oid_t id);
  // The keys of every record of ids (their stored texts) at once, gram by
  // gram: each key row is read and written once for all its new ids. The
  // ids need no order and may repeat; those of records no longer there are
  // left out.
  void insertAll(dbDatabase& db, std::vector<oid_t> ids);
  // Every key taken out (the table was emptied).
  void purge(dbDatabase& db);
  // Adds the keys of every record when none are stored and records are.
  void buildIfMissing(dbDatabase& db);

  // The ids, ascending, of the records whose text holds every search gram
  // of `text`: every record containing the text, and maybe others. False
  // (nothing found) for an empty text.
  bool candidates(dbDatabase& db, std::string_view text, std::vector<oid_t>& ids);

 private:
  // The key rows with keys from low to high, in key order; with `first`
  // only the first of them.
  std::vector<oid_t> keyRows(dbDatabase& db, db_int8 low, db_int8 high, bool first = false);
  // The row of `gram` that holds, or is to hold, `id`; 0 when none does.
  oid_t rowFor(dbDatabase& db, db_nat4 gram, oid_t id);
  db_int8 storedKey(dbDatabase& db, oid_t row) const;
  // The greatest id the key of a key row (its stored bytes) allows.
  oid_t greatestId(const db_byte* row) const;
  // The ids of a key row (its stored bytes) into `ids`; returns their number.
  size_t readIds(const db_byte* row, std::array<oid_t, dbCharacterKey::kIds>& ids) const;
  // The ids of `ids` (ascending) that the key rows `rows` of one gram hold.
  std::vector<oid_t> heldBy(dbDatabase& db, const std::vector<oid_t>& rows, const std::vector<oid_t>& ids) const;
  std::vector<oid_t> storedIds(dbDatabase& db, oid_t row) const;
  // Writes a key row (a new one when `row` is 0).
  void writeRow(dbDatabase& db, oid_t row, db_int8 key, const std::vector<oid_t>& ids);
  void insertId(dbDatabase& db, db_nat4 gram, oid_t id);
  // Adds ids (ascending, none stored yet) to the rows of gram.
  void mergeIds(dbDatabase& db, db_nat4 gram, std::span<const oid_t> ids);
  // Writes ids (ascending) as full rows of gram, the last of them under key.
  void writeRows(dbDatabase& db, db_nat4 gram, oid_t row, db_int8 key, std::span<const oid_t> ids);
  void removeId(dbDatabase& db, db_nat4 gram, oid_t id);
  const char* storedText(dbDatabase& db, oid_t id) const;

  dbTableDescriptor& table_;
  dbFieldDescriptor* field_;
  dbTableDescriptor keys_;
  dbFieldDescriptor* keyField_;
  dbFieldDescriptor* idsField_;
};
