// The character index: its keys follow every write in the same transaction,
// the integrity check finds keys that do not, an older file gets them when
// it opens, and a select answered from it finds what a scan finds.
#include <algorithm>
#include <random>
#include <stdexcept>

#include "charindex.h"
#include "cursor_support.h"

namespace {

// The same text field twice: scanned, and with a character index.
struct PlainName {
  db_int4 row;
  const char* name;
  TYPE_DESCRIPTOR((FIELD(row), FIELD(name)));
};
struct IndexedName {
  db_int4 row;
  const char* name;
  TYPE_DESCRIPTOR((FIELD(row), FIELD(name)));
};
// Also ordered by a T-tree: a search with many candidates walks it.
struct OrderedName {
  db_int4 row;
  const char* name;
  TYPE_DESCRIPTOR((KEY(row, INDEXED), FIELD(name)));
};

}  // namespace

REGISTER(PlainName);
REGISTER(IndexedName);
REGISTER(OrderedName);
dbCharacterIndex indexedNames(*dbTableOf<IndexedName>(), "name");
dbCharacterIndex orderedNames(*dbTableOf<OrderedName>(), "name");

namespace {

TEST(CharacterGrams, SinglesAndPairsOfWholeCharacters) {
  const struct {
    const char* text;
    std::vector<db_nat4> grams;
    std::vector<db_nat4> search;
  } cases[] = {
      {"", {}, {}},
      {"a", {'a'}, {'a'}},
      {"ab", {'a', 'b', 'a' << 16 | 'b'}, {'a' << 16 | 'b'}},
      // 奶一: 0xA5A4 and 0xA440; no 中 (0xA4A4) across them.
      {"\xA5\xA4\xA4\x40", {0xA440, 0xA5A4, 0xA5A4A440}, {0xA5A4A440}},
      // 北 (0xA55F) is one character; a lead byte cut off at the end is one too.
      {"\xA5\x5F" "a\xA4", {'a', 0xA4, 0xA55F, 'a' << 16 | 0xA4, 0xA55F0061}, {'a' << 16 | 0xA4, 0xA55F0061}},
      {"aaa", {'a', 'a' << 16 | 'a'}, {'a' << 16 | 'a'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dbCharacterGrams(c.text), c.grams);
    EXPECT_EQ(dbSearchGrams(c.text), c.search);
  }
}

class CharacterIndexTest : public CursorTest {
 protected:
  template <class T>
  oid_t insertName(int row, const std::string& name) {
    T object{row, name.c_str()};
    return db.insert(object).getOid();
  }

  // The rows `pattern` finds, by `like` read as Big5, in the order `order` names.
  template <class T>
  std::vector<int> rowsLike(const std::string& pattern, const char* order = " order by row") {
    const char* bound = pattern.c_str();
    dbQuery q;
    q.setLikeMode(dbLikeBig5);
    q = "name like ", bound, static_cast<const char*>(order);  // a temporary pointer is text, not a parameter
    tavroCursor<T> cursor;
    std::vector<int> rows;
    for (bool more = cursor.select(q) != 0; more; more = cursor.nextAndFetch() != nullptr) rows.push_back(cursor->row);
    return rows;
  }

  // Key rows: one per gram while a gram has few ids.
  size_t keyCount() {
    dbAnyCursor keys(indexedNames.keyTable(), dbCursorForRead, nullptr);
    return keys.select();
  }
};

// Characters that trap byte matching (中 奶 一 北 許), ASCII, and a lone lead byte.
const std::vector<std::string> kAlphabet = {"\xA4\xA4", "\xA5\xA4", "\xA4\x40", "\xA5\x5F", "\xB3\x5C",
                                            "a",        "B",        "1",        "\xA5"};

std::string randomText(std::mt19937& random, size_t maxLength) {
  std::string text;
  for (size_t n = random() % (maxLength + 1); n > 0; n--) text += kAlphabet[random() % kAlphabet.size()];
  return text;
}

TEST_F(CharacterIndexTest, IndexedSearchesFindWhatAScanFindsThroughInsertsUpdatesAndRemovals) {
  struct Ids {
    oid_t plain, indexed, ordered;
  };
  std::mt19937 random(20261212);
  std::vector<Ids> ids;  // by row
  std::vector<bool> removed;
  for (int row = 0; row < 300; row++) {
    const std::string name = randomText(random, 6);
    ids.push_back({insertName<PlainName>(row, name), insertName<IndexedName>(row, name),
                   insertName<OrderedName>(row, name)});
    removed.push_back(false);
  }
  db.commit();
  for (int round = 0; round < 150; round++) {
    const size_t row = random() % ids.size();
    const auto [plain, indexed, ordered] = ids[row];
    if (removed[row]) continue;
    if (round % 3 == 0) {
      db.removeRecord(dbTableOf<PlainName>(), plain);
      db.removeRecord(dbTableOf<IndexedName>(), indexed);
      db.removeRecord(dbTableOf<OrderedName>(), ordered);
      removed[row] = true;
      continue;
    }
    const std::string name = randomText(random, 6);
    const PlainName p{static_cast<db_int4>(row), name.c_str()};
    const IndexedName i{static_cast<db_int4>(row), name.c_str()};
    const OrderedName o{static_cast<db_int4>(row), name.c_str()};
    db.updateRecord(plain, dbTableOf<PlainName>(), &p);
    db.updateRecord(indexed, dbTableOf<IndexedName>(), &i);
    db.updateRecord(ordered, dbTableOf<OrderedName>(), &o);
  }
  db.commit();
  EXPECT_SOUND(db);
  // One or two characters find many rows (the ordered table walks its
  // T-tree), four few (it sorts, as the other one always does).
  for (int search = 0; search < 200; search++) {
    const std::string text = randomText(random, 4);
    const std::string pattern = "%" + text + "%";
    SCOPED_TRACE(pattern);
    const std::vector<int> scanned = rowsLike<PlainName>(pattern);
    EXPECT_EQ(rowsLike<IndexedName>(pattern), scanned);
    EXPECT_EQ(rowsLike<OrderedName>(pattern), scanned);
    EXPECT_EQ(rowsLike<OrderedName>(pattern, " order by row desc"),
              std::vector<int>(scanned.rbegin(), scanned.rend()));
  }
}

// Many candidates walk the order's T-tree, few are sorted: either way the
// limit keeps the first records of the order, and counting beyond it the
// cursor tells how many matched.
TEST_F(CharacterIndexTest, ALimitedSelectKeepsTheFirstInItsOrderWalkedOrSorted) {
  // Rows stored from the last to the first: the records' own order is the
  // reverse of the rows'. 中文 and 北 take turns up to row 39, 許 is rare.
  for (int row = 139; row >= 0; row--) {
    const char* name = row % 2 == 0 ? "\xA4\xA4\xA4\xE5" : "\xA5\x5F";  // 中文, 北
    if (row >= 40) name = row % 10 == 0 && row <= 70 ? "\xB3\x5C" : "x";  // 許
    insertName<OrderedName>(row, name);
  }
  db.commit();
  const struct {
    const char* pattern;
    const char* order;
    std::vector<int> rows;
    size_t matched;
  } cases[] = {
      {"%\xA4\xA4%", " order by row", {0, 2, 4}, 20},  // one character
      {"%\xA4\xA4\xA4\xE5%", " order by row", {0, 2, 4}, 20},  // a pair
      {"%\xA5\x5F%", " order by row desc", {39, 37, 35}, 20},
      {"%\xA5\x5F%", " and row > 10 order by row", {11, 13, 15}, 15},  // and the rest of an AND
      {"%\xB3\x5C%", " order by row", {40, 50, 60}, 4},  // sorted
      {"%\xB3\x5C%", " order by row desc", {70, 60, 50}, 4},
  };
  for (const auto& c : cases) {
    for (const bool counting : {false, true}) {
      SCOPED_TRACE(std::string(c.pattern) + c.order + (counting ? ", counting" : ""));
      dbQuery q;
      q.setLikeMode(dbLikeBig5);
      const char* bound = c.pattern;
      q = "name like ", bound, static_cast<const char*>(c.order);  // a temporary pointer is text
      tavroCursor<OrderedName> cursor;
      cursor.setLimit(3);
      cursor.setCountingBeyondLimit(counting);
      std::vector<int> rows;
      for (bool more = cursor.select(q) != 0; more; more = cursor.nextAndFetch() != nullptr) {
        rows.push_back(cursor->row);
      }
      EXPECT_EQ(rows, c.rows);
      EXPECT_EQ(cursor.matchCount(), counting ? c.matched : c.rows.size());
    }
  }
}

// A bulk insert adds its keys gram by gram at the flush: the keys are then
// exactly the record-by-record ones, whatever happened to the records
// meanwhile (texts changed, records removed), with rows filled past their
// size among the keys already there.
TEST_F(CharacterIndexTest, KeysDeferredToOneFlushAreTheKeysOfEachWrite) {
  std::mt19937 random(20261213);
  std::vector<std::pair<oid_t, oid_t>> ids;  // plain, indexed; by row
  const auto add = [&](int row) {
    const std::string name = randomText(random, 5);
    ids.emplace_back(insertName<PlainName>(row, name), insertName<IndexedName>(row, name));
  };
  for (int row = 0; row < 200; row++) add(row);
  db.commit();
  {
    dbDeferredCharacterKeys deferred(db);
    for (int row = 200; row < 600; row++) add(row);
    for (int round = 0; round < 200; round++) {
      const size_t row = random() % ids.size();
      const auto [plain, indexed] = ids[row];
      if (plain == 0) continue;
      if (round % 4 == 0) {
        db.removeRecord(dbTableOf<PlainName>(), plain);
        db.removeRecord(dbTableOf<IndexedName>(), indexed);
        ids[row] = {0, 0};
        continue;
      }
      const std::string name = randomText(random, 5);
      const PlainName p{static_cast<db_int4>(row), name.c_str()};
      const IndexedName i{static_cast<db_int4>(row), name.c_str()};
      db.updateRecord(plain, dbTableOf<PlainName>(), &p);
      db.updateRecord(indexed, dbTableOf<IndexedName>(), &i);
    }
    deferred.flush();
  }
  db.commit();
  EXPECT_SOUND(db);
  for (const std::string& text : kAlphabet) {
    const std::string pattern = "%" + text + "%";
    SCOPED_TRACE(pattern);
    EXPECT_EQ(rowsLike<IndexedName>(pattern), rowsLike<PlainName>(pattern));
  }

  // Left without the flush (a failed import), the keys are dropped with the
  // transaction and later writes index at once again.
  try {
    dbDeferredCharacterKeys deferred(db);
    insertName<IndexedName>(1000, "\xA4\xA4");
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
    db.rollback();
  }
  insertName<IndexedName>(1001, "\xA4\xA4");
  db.commit();
  EXPECT_EQ(rowsLike<IndexedName>("%\xA4\xA4%").back(), 1001);
  EXPECT_SOUND(db);
}

TEST_F(CharacterIndexTest, KeysLiveAndDieWithTheTransactionOfTheirRecords) {
  insertName<IndexedName>(0, "\xA4\xA4\xA4\xE5");  // 中文: 3 keys
  db.commit();
  insertName<IndexedName>(1, "ab");
  EXPECT_EQ(keyCount(), 6u);
  db.rollback();
  EXPECT_EQ(keyCount(), 3u);
  EXPECT_SOUND(db);
  db.removeAllRecords(dbTableOf<IndexedName>());
  db.commit();
  EXPECT_EQ(keyCount(), 0u);
  EXPECT_SOUND(db);
}

TEST_F(CharacterIndexTest, TheIntegrityCheckFindsMissingAndStrayKeys) {
  insertName<IndexedName>(0, "\xA5\x5F\xA8\xCA");  // 北京
  db.commit();
  dbAnyCursor keys(indexedNames.keyTable(), dbCursorForUpdate, nullptr);
  ASSERT_EQ(keys.select(), 3u);
  keys.remove();
  db.commit();
  std::vector<std::string> faults = dbCheckDatabase(db);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("IndexedName.name.chars: 1 keys missing (first of record"), std::string::npos) << faults[0];
  dbCharacterKey stray;
  stray.key = dbCharacterKeyOf('x', 0xFFFFFFFF);
  const db_int4 strayId = 12345;
  stray.ids = dbArray<db_int4>(&strayId, 1);
  db.insertRecord(&indexedNames.keyTable(), &stray);
  db.commit();
  faults = dbCheckDatabase(db);
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_NE(faults[1].find("IndexedName.name.chars: 1 keys of no text (first of record 12345"), std::string::npos)
      << faults[1];
  // Put back as it was, for the check at the end of the test.
  db.removeAllRecords(&indexedNames.keyTable());
  indexedNames.buildIfMissing(db);
  db.commit();
}

TEST_F(CharacterIndexTest, AFileWithoutKeysGetsThemWhenItOpens) {
  insertName<IndexedName>(0, "\xB3\x5C" "A1");  // 許A1
  insertName<IndexedName>(1, "\xA4\xA4");
  db.commit();
  db.removeAllRecords(&indexedNames.keyTable());  // as a file written before the index
  db.commit();
  db.close();
  ASSERT_TRUE(db.open("cursors", folder.file("cursors.fdb").c_str()));
  EXPECT_EQ(keyCount(), 5u + 1u);
  EXPECT_EQ(rowsLike<IndexedName>("%\xB3\x5C%"), std::vector<int>{0});
}

TEST_F(CharacterIndexTest, WildcardsAndOtherShapesOfLikeScan) {
  insertName<IndexedName>(0, "\xA4\xA4\xA4\xE5");  // 中文
  const oid_t hidden = insertName<IndexedName>(1, "x\xA4\xA4");
  db.commit();
  // Take record 1's keys away: what still finds it did not read the index.
  indexedNames.remove(db, hidden);
  const struct {
    const char* pattern;
    std::vector<int> rows;
  } cases[] = {
      {"%\xA4\xA4%", {0}},  // the index
      {"%\xA4\xA4", {1}},   // no trailing %
      {"%\xA4_%", {}},      // a lead byte and `_` are one character (A4 5F), which no name holds
      {"%_\xA4\xA4%", {1}}, // a wildcard inside
      {"%%", {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(rowsLike<IndexedName>(c.pattern), c.rows);
  }
  db.rollback();
}

}  // namespace
