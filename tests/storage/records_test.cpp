/*
 * Exercises the record layer of one database on its own file: inserting, updating and removing
 * rows of registered classes, the table's row list and counts, the notices sent to cursors linked
 * to the thread, and inverse and owning references. Each test opens the shared recordsDatabase on
 * a fresh scratch file in SetUp and closes it in TearDown. fetch reads a row back by unpacking its
 * stored bytes into a value-initialised object. Most tests end by committing and running the
 * integrity check on the live database.
 */
#include "storage_support.h"

namespace {

class Pair {
 public:
  const char* first;
  const char* second;
  db_int4 count;
  TYPE_DESCRIPTOR((FIELD(first), FIELD(second), FIELD(count)));
};

class Node {
 public:
  const char* label;
  dbReference<Node> parent;
  dbArray<dbReference<Node>> children;
  // parent and children are declared as each other's inverse, so setting a child's parent also
  // changes the parent's children array, as the inverse-reference test checks.
  TYPE_DESCRIPTOR((FIELD(label), RELATION(parent, children), RELATION(children, parent)));
};

// A tree whose nodes own their children: removing a node removes them.
class Tree {
 public:
  const char* label;
  dbReference<Tree> parent;
  dbArray<dbReference<Tree>> children;
  // Unlike Node, children is an OWNER relation: removing a Tree row also removes the rows in its
  // children array, and through them their own children.
  TYPE_DESCRIPTOR((FIELD(label), RELATION(parent, children), OWNER(children, parent)));
};

// A cursor stand-in that records what the engine tells it.
class RecordingCursor : public dbOpenCursor {
 public:
  void onTransactionEnd() override { ends++; }
  void onRecordUpdated(oid_t id) override { updated.push_back(id); }
  void onRecordRemoved(oid_t id) override { removed.push_back(id); }
  // Only records the arguments; when the engine never calls it, oldBase stays nullptr, which the
  // growth test relies on.
  void adjustReferences(const db_byte* base, size_t size, ptrdiff_t by) override {
    oldBase = base;
    oldSize = size;
    shift = by;
  }
  int ends = 0;
  std::vector<oid_t> updated, removed;
  const db_byte* oldBase = nullptr;
  size_t oldSize = 0;
  ptrdiff_t shift = 0;
};

// The tables of these tests belong to this database only, so that the
// other tests' files hold no tables but their own.
TestDatabase recordsDatabase(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db->open("records", folder.file("records.fdb").c_str()));
    // Every test below needs Pair's table to exist once the database is open.
    ASSERT_NE(dbTableOf<Pair>()->tableId, 0u);
  }
  void TearDown() override { db->close(); }
  template <class T>
  T fetch(oid_t id) {
    T object{};
    // getRow gives the stored bytes and unpack fills the object from them, so its string fields
    // can point into the record itself, as the first test uses.
    dbTableOf<T>()->unpack(&object, db->getRow(id));
    return object;
  }
  ScratchFolder folder;
  TestDatabase* db = &recordsDatabase;
};

}  // namespace

REGISTER_IN(Pair, &recordsDatabase);
REGISTER_IN(Node, &recordsDatabase);
REGISTER_IN(Tree, &recordsDatabase);

TEST_F(RecordsTest, SameLengthUpdateStaysInPlaceEvenWhenTheNewStringsPointIntoTheRecord) {
  oid_t id = db->insert(Pair{"abc", "xyz", 1}).getOid();
  const offs_t pos = db->getPos(id);
  Pair swapped = fetch<Pair>(id);  // both strings point into the stored record
  std::swap(swapped.first, swapped.second);
  swapped.count = 2;
  // Both new strings are as long as the old ones (3 characters each), so the record's size is
  // unchanged and it must be rewritten where it lies even though the source bytes are the record's
  // own.
  db->updateRecord(id, dbTableOf<Pair>(), &swapped);
  EXPECT_EQ(db->getPos(id), pos);
  Pair stored = fetch<Pair>(id);
  EXPECT_STREQ(stored.first, "xyz");
  EXPECT_STREQ(stored.second, "abc");
  EXPECT_EQ(stored.count, 2);
  db->commit();
  EXPECT_SOUND(*db);
}

TEST_F(RecordsTest, InsertUpdateAndRemoveKeepTheTableAndTheSpaceConsistent) {
  oid_t a = db->insert(Pair{"a", nullptr, 1}).getOid();
  oid_t b = db->insert(Pair{"b", "bb", 2}).getOid();
  db->commit();
  EXPECT_STREQ(fetch<Pair>(a).second, "");  // a null string is stored empty

  Pair longer = fetch<Pair>(b);
  longer.second = "a much longer second string";
  db->updateRecord(b, dbTableOf<Pair>(), &longer);
  EXPECT_STREQ(fetch<Pair>(b).second, "a much longer second string");
  db->removeRecord(dbTableOf<Pair>(), a);
  db->commit();
  // The table's own row is read back through its id to see the row list: after removing a, b is
  // the only row and so the head of the list.
  const auto* table = reinterpret_cast<const dbTable*>(db->getRow(dbTableOf<Pair>()->tableId));
  EXPECT_EQ(table->nRows, 1u);
  EXPECT_EQ(table->firstRow, b);
  EXPECT_SOUND(*db);

  for (int i = 0; i < 5; i++) db->insert(Pair{"many", "rows", i});
  db->commit();
  // Emptying the table must leave no rows and a zero firstRow, as checked below.
  db->removeAllRecords(dbTableOf<Pair>());
  db->commit();
  table = reinterpret_cast<const dbTable*>(db->getRow(dbTableOf<Pair>()->tableId));
  EXPECT_EQ(table->nRows, 0u);
  EXPECT_EQ(table->firstRow, 0u);
  EXPECT_SOUND(*db);
}

TEST_F(RecordsTest, TheThreadsCursorsHearOfUpdatesRemovalsAndTheEndOfTheTransaction) {
  oid_t id = db->insert(Pair{"x", "y", 1}).getOid();
  RecordingCursor cursor;
  // Linking into the thread context's list is what makes the engine call this cursor's hooks for
  // the thread's changes.
  db->getThreadContext()->cursors.link(&cursor);
  Pair changed{"x", "z", 2};
  db->updateRecord(id, dbTableOf<Pair>(), &changed);
  EXPECT_EQ(cursor.updated, std::vector<oid_t>{id});
  db->removeRecord(dbTableOf<Pair>(), id);
  EXPECT_EQ(cursor.removed, std::vector<oid_t>{id});
  db->commit();
  // One commit gives exactly one onTransactionEnd, and the list is empty afterwards, so the commit
  // also unlinks the cursor.
  EXPECT_EQ(cursor.ends, 1);
  EXPECT_TRUE(db->getThreadContext()->cursors.isEmpty());
}

TEST_F(RecordsTest, GrowingTheFileMovesTheCursorsPointersWhenTheMappingMoves) {
  RecordingCursor cursor;
  db->lock();
  db->getThreadContext()->cursors.link(&cursor);
  const db_byte* before = db->getBase();
  const size_t size = db->getMappedSize();
  // A string three times the mapped size cannot fit in the current mapping, so the insert must
  // grow the file and its mapping.
  db->insert(Pair{std::string(3 * size, 'g').c_str(), "", 0});
  EXPECT_GT(db->getMappedSize(), size);
  // Growth may or may not move the mapping; only when it moves must the cursor be told the old
  // base, the old size and the shift, new base minus old.
  if (db->getBase() != before) {
    EXPECT_EQ(cursor.oldBase, before);
    EXPECT_EQ(cursor.oldSize, size);
    EXPECT_EQ(cursor.shift, db->getBase() - before);
  } else {
    EXPECT_EQ(cursor.oldBase, nullptr);
  }
  db->commit();
  EXPECT_SOUND(*db);
}

TEST_F(RecordsTest, InverseReferencesFollowInsertUpdateAndRemove) {
  oid_t parent = db->insert(Node{"parent", 0, {}}).getOid();
  oid_t child1 = db->insert(Node{"child1", parent, {}}).getOid();
  oid_t child2 = db->insert(Node{"child2", parent, {}}).getOid();
  auto childrenOf = [&](oid_t id) {
    Node node = fetch<Node>(id);
    std::vector<oid_t> ids;
    for (size_t i = 0; i < node.children.length(); i++) ids.push_back(node.children[i].getOid());
    return ids;
  };
  // Inserting each child with its parent set appended it to the parent's children, in insert
  // order.
  EXPECT_EQ(childrenOf(parent), (std::vector<oid_t>{child1, child2}));

  Node orphan = fetch<Node>(child1);
  orphan.parent = 0;
  // Clearing the parent field drops child1 from the old parent's array.
  db->updateRecord(child1, dbTableOf<Node>(), &orphan);
  EXPECT_EQ(childrenOf(parent), std::vector<oid_t>{child2});

  db->removeRecord(dbTableOf<Node>(), child2);
  EXPECT_EQ(childrenOf(parent), std::vector<oid_t>{});
  db->removeRecord(dbTableOf<Node>(), parent);
  db->commit();
  EXPECT_SOUND(*db);
}

TEST_F(RecordsTest, RemovingAllRowsOfATableWhoseRowsOwnEachOtherRemovesEachOnce) {
  oid_t root = db->insert(Tree{"root", 0, {}}).getOid();
  oid_t a = db->insert(Tree{"a", root, {}}).getOid();
  db->insert(Tree{"b", root, {}});
  db->insert(Tree{"a1", a, {}});
  oid_t other = db->insert(Tree{"other", 0, {}}).getOid();
  db->insert(Tree{"other1", other, {}});
  db->commit();
  ASSERT_EQ(fetch<Tree>(root).children.length(), 2u);

  // Removing the root alone takes its whole subtree.
  db->removeRecord(dbTableOf<Tree>(), root);
  auto* table = reinterpret_cast<const dbTable*>(db->getRow(dbTableOf<Tree>()->tableId));
  // root, a, b and a1 go with the root; other and other1 remain, hence 2 rows.
  EXPECT_EQ(table->nRows, 2u);
  // rollback restores all six rows for the next step.
  db->rollback();

  // Removing every row: the cascades lead back into the table being emptied.
  db->removeAllRecords(dbTableOf<Tree>());
  table = reinterpret_cast<const dbTable*>(db->getRow(dbTableOf<Tree>()->tableId));
  // Each row removed exactly once leaves the count and both list ends at zero, even where a row is
  // reached both by a cascade and by the table walk.
  EXPECT_EQ(table->nRows, 0u);
  EXPECT_EQ(table->firstRow, 0u);
  EXPECT_EQ(table->lastRow, 0u);
  db->commit();
  EXPECT_SOUND(*db);
}
