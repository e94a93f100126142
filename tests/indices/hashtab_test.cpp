/*
 * Tests dbHashTable on a FakeStore through a fixture that creates one table with no expected rows,
 * adds records, and indexes them by a key field. Searches use the same value as first and last
 * key, and the collected ids are sorted so that results compare without depending on chain order.
 * Several tests read the header and bucket pages directly. The header holds size, used and the
 * first bucket page. Bucket pages hold 4-byte item ids, 1024 buckets to a page, and each bucket
 * heads a chain of items.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include "hashtab.h"
#include "index_testing.h"

namespace {

class HashTableTest : public ::testing::Test {
 protected:
  // tableRows is passed on to dbHashTable::insert; the growth test shows that a value of 16384
  // makes a 16383-bucket table grow.
  oid_t addText(const std::string& text, size_t tableRows = 1) {
    oid_t oid = addRecord(db, {0, 0, text});
    insert(oid, kStringField, tableRows);
    return oid;
  }
  void insert(oid_t oid, const dbKeyField& f, size_t tableRows = 1) {
    dbHashTable::insert(db, table, oid, f.type, f.size, f.offs, tableRows);
  }
  void remove(oid_t oid, const dbKeyField& f = kStringField) {
    dbHashTable::remove(db, table, oid, f.type, f.size, f.offs);
  }
  std::vector<oid_t> find(const void* key, const dbKeyField& f = kStringField) {
    Collector found;
    dbIndexSearch sc = makeSearch(f, &found);
    sc.firstKey = key;
    sc.lastKey = key;
    dbHashTable::find(db, table, sc);
    std::sort(found.ids.begin(), found.ids.end());
    return found.ids;
  }
  // Copies the header out of the store, so a value already taken does not change under later
  // writes.
  dbHashTableHeader header() { return *reinterpret_cast<const dbHashTableHeader*>(db.readObject(table)); }

  FakeStore db;
  // Declared after db because this initializer creates the table in it; with no expected rows it
  // gets 16383 buckets.
  oid_t table = dbHashTable::create(db, 0);
};

TEST_F(HashTableTest, CreateSizesTheBucketArrayByTheExpectedRows) {
  const struct {
    size_t expectedRows;
    db_nat4 size;
  } cases[] = {{0, 16383}, {16382, 16383}, {16383, 32767}, {40000, 65535}};
  for (const auto& c : cases) {
    size_t pagesBefore = db.liveObjects(PageObjectMarker);
    oid_t id = dbHashTable::create(db, c.expectedRows);
    auto h = *reinterpret_cast<const dbHashTableHeader*>(db.readObject(id));
    EXPECT_EQ(h.size, c.size) << c.expectedRows << " rows";
    EXPECT_EQ(h.used, 0u);
    // Each page holds 1024 four-byte bucket slots, so size + 1 buckets fill whole pages: 16383
    // buckets take 16 pages, 65535 take 64.
    db_nat4 pages = (c.size + 1) / 1024;
    EXPECT_EQ(db.liveObjects(PageObjectMarker) - pagesBefore, pages);
    for (db_nat4 p = 0; p < pages; p++) {
      // The bucket pages must be page-aligned and contiguous, so bucket n lies n / 1024 pages
      // after the first.
      EXPECT_EQ(db.positionOf(h.page + p) % dbPageSize, 0u);
      EXPECT_EQ(db.positionOf(h.page + p), db.positionOf(h.page) + p * dbPageSize);
      const db_byte* bytes = db.readObject(h.page + p);
      // A new bucket array is all zero, so every chain starts empty.
      EXPECT_TRUE(std::all_of(bytes, bytes + dbPageSize, [](db_byte b) { return b == 0; }));
    }
  }
}

TEST_F(HashTableTest, ItemsAreStoredInTheirBucketWithRecordAndFullHash) {
  oid_t oid = addText("abc");
  db_nat4 hash = dbHashCode("abc", 3);
  auto h = header();
  oid_t itemId;
  // The bucket index is hash % size; it lies on page index / 1024 at byte (index % 1024) * 4, so
  // bucket 2050 is on the third page at byte 8.
  std::memcpy(&itemId, db.readObject(h.page + (hash % h.size) / 1024) + (hash % h.size % 1024) * 4, 4);
  ASSERT_NE(itemId, 0u);
  auto item = *reinterpret_cast<const dbHashTableItem*>(db.readObject(itemId));
  EXPECT_EQ(item.next, 0u);
  EXPECT_EQ(item.record, oid);
  EXPECT_EQ(item.hash, hash);
}

// used counts buckets, not items: three "x" records share one bucket and count once, and the count
// drops only when a bucket loses its last item.
TEST_F(HashTableTest, UsedCountsBucketsWithANonEmptyChain) {
  oid_t x1 = addText("x");
  EXPECT_EQ(header().used, 1u) << "insert into an empty bucket";
  oid_t x2 = addText("x");
  oid_t x3 = addText("x");
  EXPECT_EQ(header().used, 1u) << "insert into a non-empty bucket";
  oid_t y = addText("y");
  EXPECT_EQ(header().used, 2u);
  remove(x2);
  EXPECT_EQ(header().used, 2u) << "remove from the middle of a chain";
  remove(x3);
  EXPECT_EQ(header().used, 2u) << "remove the head of a longer chain";
  remove(x1);
  EXPECT_EQ(header().used, 1u) << "remove the only item";
  remove(y);
  EXPECT_EQ(header().used, 0u);
  EXPECT_EQ(db.liveObjects(HashTableItemMarker), 0u);
}

TEST_F(HashTableTest, ATextNeverMatchesAnotherTextWithTheSameHash) {
  // 1*31 + 66 == 3*31 + 4 == 97 == 'a'.
  ASSERT_EQ(dbHashCode("\x01"
                       "B",
                       2),
            dbHashCode("a", 1));
  oid_t one = addText("a");
  oid_t two = addText("\x01"
                      "B");
  oid_t other = addText("\x03\x04");
  oid_t longer = addText("ab");
  // The first three texts share hash 97, so a search must compare the stored text and not only the
  // hash; "a" must also not match "ab", which begins with it.
  EXPECT_EQ(find("a"), std::vector<oid_t>{one});
  EXPECT_EQ(find("\x01"
                 "B"),
            std::vector<oid_t>{two});
  EXPECT_EQ(find("\x03\x04"), std::vector<oid_t>{other});
  EXPECT_EQ(find("ab"), std::vector<oid_t>{longer});
  // No record has an empty text, so the empty key finds nothing.
  EXPECT_TRUE(find("").empty());
}

TEST_F(HashTableTest, FindsEqualKeysOfEachTypeAndAppliesTheCondition) {
  std::vector<oid_t> sevens;
  for (int i = 0; i < 6; i++) {
    // Even i gives 7, 0.5 and 0xABCD, odd i the other values, so records 0, 2 and 4 are the three
    // sevens.
    TestRecord r{i % 2 == 0 ? 7 : 8, i % 2 == 0 ? 0.5 : -0.5, "", i % 2 == 0 ? 0xABCDu : 0xDCBAu};
    oid_t oid = addRecord(db, r);
    // Every record goes into the one table under all three fields, yet each search below returns
    // only the records equal in the field it names.
    for (const dbKeyField* f : {&kIntField, &kRealField, &kRawField}) insert(oid, *f);
    if (r.i == 7) sevens.push_back(oid);
  }
  int32_t seven = 7;
  double half = 0.5;
  uint32_t raw = 0xABCD;
  EXPECT_EQ(find(&seven, kIntField), sevens);
  EXPECT_EQ(find(&half, kRealField), sevens);
  EXPECT_EQ(find(&raw, kRawField), sevens);

  Collector found;
  FilterFunction notFirst([&](oid_t oid) { return oid != sevens[0]; });
  dbIndexSearch sc = makeSearch(kIntField, &found);
  sc.firstKey = &seven;
  sc.condition = &notFirst;
  // find returns true when the walk ends without filling the cursor; the condition drops
  // sevens[0], leaving 2 of the 3 sevens.
  EXPECT_TRUE(dbHashTable::find(db, table, sc));
  EXPECT_EQ(found.ids.size(), 2u);
  EXPECT_GE(sc.probes, 3);  // every item of the chain is a probe
}

TEST_F(HashTableTest, AFullCursorStopsTheChainWalk) {
  for (int i = 0; i < 5; i++) addText("same");
  Collector two(2);
  dbIndexSearch sc = makeSearch(kStringField, &two);
  sc.firstKey = "same";
  // Collector(2) fills after two ids, and find returns false to report that the chain walk stopped
  // before the other three records.
  EXPECT_FALSE(dbHashTable::find(db, table, sc));
  EXPECT_EQ(two.ids.size(), 2u);
}

TEST_F(HashTableTest, ChangesAfterCommitLeaveTheCommittedStateUntouched) {
  std::vector<oid_t> ids;
  // 50 records over 20 texts, so several chains hold more than one item before the commit.
  for (int i = 0; i < 50; i++) ids.push_back(addText("k" + std::to_string(i % 20)));
  db.commit();
  for (int i = 0; i < 50; i += 2) remove(ids[i]);
  for (int i = 0; i < 30; i++) addText("n" + std::to_string(i));
  dbHashTable::purge(db, table);
  // Removals, inserts and a purge all follow the commit; a zero here shows that none of them wrote
  // a committed object in place.
  EXPECT_EQ(db.changedCommittedObject(), 0u);
}

TEST_F(HashTableTest, PurgeEmptiesTheTableAndDropFreesEverything) {
  for (int i = 0; i < 100; i++) addText(std::to_string(i % 30));
  size_t pages = db.liveObjects(PageObjectMarker);
  // Purge frees every item but keeps the bucket pages and the size, so the table stays usable, as
  // the reinsert of "7" shows.
  dbHashTable::purge(db, table);
  EXPECT_EQ(header().used, 0u);
  EXPECT_EQ(header().size, 16383u);
  EXPECT_EQ(db.liveObjects(HashTableItemMarker), 0u);
  EXPECT_EQ(db.liveObjects(PageObjectMarker), pages);
  EXPECT_TRUE(find("7").empty());
  oid_t again = addText("7");
  EXPECT_EQ(find("7"), std::vector<oid_t>{again});

  // Drop frees the items, the bucket pages and the header object itself.
  dbHashTable::drop(db, table);
  EXPECT_EQ(db.liveObjects(HashTableItemMarker), 0u);
  EXPECT_EQ(db.liveObjects(PageObjectMarker), 0u);
  EXPECT_EQ(db.liveObjects(HashTableMarker), 0u);
}

TEST_F(HashTableTest, GrowsToTwiceThePlusOneBucketsWhenTheTableOutgrowsIt) {
  std::vector<oid_t> ids;
  for (int i = 0; i < 40; i++) ids.push_back(addText("g" + std::to_string(i)));
  EXPECT_EQ(header().size, 16383u);
  // Passing 16384 rows grows the table to 2 * 16383 + 1 = 32767 buckets.
  ids.push_back(addText("last", 16384));
  auto h = header();
  EXPECT_EQ(h.size, 32767u);
  // 32 pages are exactly the new array, so the 16 old pages were freed.
  EXPECT_EQ(db.liveObjects(PageObjectMarker), 32u) << "old bucket pages freed";
  std::set<db_nat4> buckets;
  for (int i = 0; i < 40; i++) {
    std::string text = "g" + std::to_string(i);
    buckets.insert(dbHashCode(text.data(), text.size()) % 32767);
  }
  buckets.insert(dbHashCode("last", 4) % 32767);
  // Each item moves to hash % 32767, so used equals the number of distinct new buckets among the
  // 41 texts.
  EXPECT_EQ(h.used, buckets.size());
  for (int i = 0; i < 40; i++) EXPECT_EQ(find(("g" + std::to_string(i)).c_str()), std::vector<oid_t>{ids[i]});
  EXPECT_EQ(find("last"), std::vector<oid_t>{ids.back()});
}

TEST_F(HashTableTest, ReadsAndUpdatesAStoredTableOfAnyPowerOfTwoMinusOneSize) {
  // A table written with 2047 buckets (two bucket pages).
  dbHashTableOps<FakeStore> ops(db);
  oid_t small = db.allocateObject(HashTableMarker);
  // 2047 buckets need (2047 + 1) / 1024 = 2 pages; the header is then written by hand as size
  // 2047, used 0, and the first page.
  oid_t pages = ops.allocateBuckets(2047);
  *reinterpret_cast<dbHashTableHeader*>(db.writableObject(small)) = {2047, 0, pages};
  table = small;
  oid_t oid = addText("stored");
  db_nat4 b = dbHashCode("stored", 6) % 2047;
  oid_t head;
  std::memcpy(&head, db.readObject(pages + b / 1024) + b % 1024 * 4, 4);
  EXPECT_NE(head, 0u);
  EXPECT_EQ(find("stored"), std::vector<oid_t>{oid});
  remove(oid);
  EXPECT_TRUE(find("stored").empty());
}

TEST_F(HashTableTest, ATableWithoutBucketsFindsNothing) {
  oid_t empty = db.allocateObject(HashTableMarker);
  *reinterpret_cast<dbHashTableHeader*>(db.writableObject(empty)) = {0, 0, 0};
  table = empty;
  EXPECT_TRUE(find("anything").empty());
}

using HashTableDeathTest = HashTableTest;

TEST_F(HashTableDeathTest, RemovingARecordMissingFromItsChainStops) {
  addText("present");
  oid_t stranger = addRecord(db, {0, 0, "absent"});
  // The stranger was never inserted, so its bucket's chain holds no item for it, and remove stops
  // on the assertion.
  EXPECT_DEATH(remove(stranger), "Assertion failed: itemId != 0, file engine286/src/hashtab");
}

TEST_F(HashTableDeathTest, AMisalignedBucketArrayStops) {
  db.misalignPageSpace();
  // The pattern is a regular expression, so the parentheses in the assertion text are escaped.
  EXPECT_DEATH(dbHashTable::create(db, 0), "Assertion failed: \\(pos & \\(dbPageSize-1\\)\\) == 0, file engine286/src/hashtab");
}

}  // namespace

namespace {

// -0.0 and +0.0 compare equal, so they are one key: they must also hash
// alike, or a search for one misses records stored under the other.
TEST_F(HashTableTest, RealZeroesOfEitherSignAreOneKey) {
  oid_t negative = addRecord(db, {0, -0.0, ""});
  oid_t positive = addRecord(db, {0, 0.0, ""});
  insert(negative, kRealField);
  insert(positive, kRealField);
  const std::vector<oid_t> both{negative, positive};
  // Each sign finds both records, since they share one key.
  for (double zero : {0.0, -0.0}) EXPECT_EQ(find(&zero, kRealField), both) << zero;
  remove(negative, kRealField);
  remove(positive, kRealField);
  EXPECT_EQ(header().used, 0u);
}

// Files written while real keys hashed by their bytes keep -0.0 under the
// hash of its own bytes; removing such a record still finds its item.
TEST_F(HashTableTest, ARecordStoredUnderTheOldHashOfMinusZeroIsStillRemoved) {
  oid_t legacy = addRecord(db, {0, -0.0, ""});
  const double minusZero = -0.0;
  // oldHash hashes the raw bytes of -0.0.
  const db_nat4 oldHash = dbHashCode(&minusZero, sizeof minusZero);
  dbHashTableOps<FakeStore> ops(db);
  const dbHashTableHeader h = header();
  // The item is built by hand under oldHash, with used set to 1, as a table written under the byte
  // hash would hold it.
  oid_t item = db.allocateObject(HashTableItemMarker);
  *reinterpret_cast<dbHashTableItem*>(db.writableObject(item)) = {0, legacy, oldHash};
  ops.setBucket(h.page, oldHash % h.size, item);
  *reinterpret_cast<dbHashTableHeader*>(db.writableObject(table)) = {h.size, 1, h.page};

  // Remove must locate the item under oldHash, leaving no item and no used bucket.
  remove(legacy, kRealField);
  EXPECT_EQ(header().used, 0u);
  EXPECT_EQ(db.liveObjects(HashTableItemMarker), 0u);
}

}  // namespace
