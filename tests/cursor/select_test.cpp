// Selects over a small table, the same rows stored three times: without an
// index (scan and sort), with hash tables and with T-trees. Every path must
// select the same rows, in the requested order.
#include <algorithm>
#include <functional>
#include <map>

#include "cursor_support.h"

namespace {

const std::vector<RowValues> kRows = {
    {5, 1, 0.5f, 0.25, "apple", -1},
    {3, -2, 0.1f, 0.75, "apricot", 0},
    {8, 100, 2.5f, 0.5, "banana", 0},
    {5, 7, 0.1f, 1.5, "a\xFF", 1},
    {-1, -128, -3.0f, -0.5, "a\xFF\xFF\xFF\xFFz", 2},
    {12, 127, 0.0f, 0.0, "\xA4\xA4\xA4\xE5", 3},  // Big5: sorts after ASCII
    {3, 0, -0.0f, 2.0, "a\xFF" "b", -1},
    {0, 5, 1.0f, 0.25, "apple", 6},
};

struct SetCase {
  const char* condition;
  std::vector<int> rows;  // in any order
};

class SelectTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    scannedIds = insertRows<ScannedRow>(kRows);
    insertRows<HashedRow>(kRows);
    insertRows<TreeRow>(kRows);
  }
  // The rows a condition selects from each table, sorted.
  std::map<std::string, std::vector<int>> selectEverywhere(const char* condition) {
    std::map<std::string, std::vector<int>> found = {{"scan", selectRows<ScannedRow>(condition)},
                                                     {"hash", selectRows<HashedRow>(condition)},
                                                     {"tree", selectRows<TreeRow>(condition)}};
    for (auto& [table, rows] : found) std::sort(rows.begin(), rows.end());
    return found;
  }
  // What a select with a limit keeps from table T, and what its cursor
  // counts (matchCount).
  struct Limited {
    std::vector<int> rows;
    size_t matched;
  };
  template <class T>
  Limited selectLimited(const char* condition, size_t limit, bool counting) {
    tavroCursor<T> cursor;
    cursor.setLimit(limit);
    cursor.setCountingBeyondLimit(counting);
    dbQuery q(condition);
    Limited found;
    for (bool more = cursor.select(q) != 0; more; more = cursor.nextAndFetch() != nullptr) {
      found.rows.push_back(cursor->row);
    }
    found.matched = cursor.matchCount();
    return found;
  }
  std::map<std::string, Limited> limitedEverywhere(const char* condition, size_t limit, bool counting) {
    return {{"scan", selectLimited<ScannedRow>(condition, limit, counting)},
            {"hash", selectLimited<HashedRow>(condition, limit, counting)},
            {"tree", selectLimited<TreeRow>(condition, limit, counting)}};
  }
  std::vector<oid_t> scannedIds;
};

TEST_F(SelectTest, EveryPathSelectsTheRowsTheConditionDescribes) {
  const SetCase cases[] = {
      {"num = 5", {0, 3}},
      {"num > 5", {2, 5}},
      {"num >= 5", {0, 2, 3, 5}},
      {"num < 3", {4, 7}},
      {"num <= 3", {1, 4, 6, 7}},
      {"num between 3 and 5", {0, 1, 3, 6}},
      {"num = 5 and r8 > 0.5", {3}},
      {"r8 > 0.5 and num = 5", {3}},
      {"num <> 5 and num < 4", {1, 4, 6, 7}},
      // Keys the one-byte field cannot hold select what the comparison says.
      {"tiny = 300", {}},
      {"tiny = -300", {}},
      {"tiny < 200", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"tiny > -200", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"tiny >= 128", {}},
      {"tiny = -128", {4}},
      // A float field against a double: 0.1f is not 0.1, and lies above it.
      {"r4 = 0.1", {}},
      {"r4 < 0.1", {4, 5, 6}},
      {"r4 > 0.1", {0, 1, 2, 3, 7}},
      {"r4 <= 0.1", {4, 5, 6}},
      {"r4 = 0.0", {5, 6}},  // +0 and -0
      {"r8 = 0.0", {5}},
      {"r8 between 0.25 and 0.75", {0, 1, 2, 7}},
      {"name = 'apple'", {0, 7}},
      {"name > 'b'", {2, 5}},
      {"name like 'ap%'", {0, 1, 7}},
      {"name like 'a\xFF%'", {3, 4, 6}},
      {"name like 'a\xFF%z'", {4}},
      {"name like '%an%'", {2}},
      {"name like '%'", {0, 1, 2, 3, 4, 5, 6, 7}},
      {"name like 'appl_'", {0, 7}},
      {"name like 'apple'", {0, 7}},
      {"name like 'a\xFF_' and num = 3", {6}},
      {"num = 3 or num = 5 or name = 'apple'", {0, 1, 3, 6, 7}},
      {"num = 12 or r8 > 1.0", {3, 5, 6}},
      {"r8 > 1.0 or num = 12", {3, 5, 6}},
      {"not num = 5", {1, 2, 4, 5, 6, 7}},
  };
  for (const SetCase& c : cases) {
    for (const auto& [table, rows] : selectEverywhere(c.condition)) {
      EXPECT_EQ(rows, c.rows) << c.condition << " on the " << table << " table";
    }
  }
  EXPECT_EQ(db.errors.size(), 0u);
}

// Orders are compared by key: rows with equal keys may come in any order.
struct OrderCase {
  const char* condition;
  std::function<bool(const RowValues&, const RowValues&)> before;  // strictly
};

TEST_F(SelectTest, OrderedSelectsFollowTheKeysOnEveryPath) {
  auto byNum = [](const RowValues& a, const RowValues& b) { return a.num < b.num; };
  auto byName = [](const RowValues& a, const RowValues& b) { return a.name < b.name; };
  auto byR8 = [](const RowValues& a, const RowValues& b) { return a.r8 < b.r8; };
  auto desc = [](auto f) { return [f](const RowValues& a, const RowValues& b) { return f(b, a); }; };
  const OrderCase cases[] = {
      {"order by num", byNum},
      {"order by num desc", desc(byNum)},
      {"order by name desc", desc(byName)},
      {"num > 0 order by name", byName},
      {"name like 'a%' order by name desc", desc(byName)},
      {"num = 3 or num = 5 order by r8", byR8},
      {"num = 3 or num = 5 order by num desc", desc(byNum)},
      {"num = 3 or r8 > 1.0 order by num", byNum},
      // What an index answers of an OR comes before an ordered walk for the rest.
      {"num = 12 or name like '%b%' order by num", byNum},
      {"num >= 3 order by r8 desc", desc(byR8)},
      {"num between 0 and 8 order by num", byNum},
  };
  for (const OrderCase& c : cases) {
    const std::vector<int> scanned = selectRows<ScannedRow>(c.condition);
    const std::map<std::string, std::vector<int>> found = {
        {"scan", scanned}, {"hash", selectRows<HashedRow>(c.condition)}, {"tree", selectRows<TreeRow>(c.condition)}};
    std::vector<int> expected = scanned;
    std::sort(expected.begin(), expected.end());
    for (const auto& [table, rows] : found) {
      for (size_t i = 1; i < rows.size(); i++) {
        EXPECT_FALSE(c.before(kRows[rows[i]], kRows[rows[i - 1]]))
            << c.condition << " on the " << table << " table: row " << rows[i] << " after row " << rows[i - 1];
      }
      std::vector<int> sorted = rows;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, expected) << c.condition << " on the " << table << " table";
    }
  }
}

// A limit keeps the first records of the order, whichever path finds them
// and whether or not they need a sort; counting beyond it, the cursor also
// tells how many matched. By tiny (distinct keys): rows 4 1 6 0 7 3 2 5.
TEST_F(SelectTest, ALimitedOrderedSelectKeepsTheFirstRecordsOfItsOrderOnEveryPath) {
  const struct {
    const char* condition;
    size_t limit;
    std::vector<int> rows;
    size_t matched;
  } cases[] = {
      {"num >= 3 order by tiny", 3, {1, 6, 0}, 6},               // a range, then sorted
      {"num = 5 order by tiny desc", 1, {3}, 2},                 // a point
      {"num > 0 order by num desc", 2, {5, 2}, 6},               // a range in its own key's order, reversed
      {"tiny > -100 order by tiny", 3, {1, 6, 0}, 7},            // a range in its own key's order
      {"tiny > -100 order by tiny desc", 3, {5, 2, 3}, 7},
      {"order by tiny desc", 3, {5, 2, 3}, 8},                   // a walk of the order's T-tree
      {"r8 + 0 > 0 order by tiny", 2, {1, 6}, 6},                // a condition no index answers
      {"num = 3 or num = 12 or name = 'banana' order by tiny", 2, {1, 6}, 4},
      {"num = 12 or r8 > 1.0 order by tiny desc", 2, {5, 3}, 3},  // an OR, then a walk for its rest
      {"name like '%p%' order by tiny desc", 2, {7, 0}, 3},
      {"order by num, tiny", 3, {4, 7, 1}, 8},                   // two keys
      {"r8 + 0 > -1 order by tiny desc", 1, {5}, 8},             // a few picked of many
      {"r8 + 0 > -1 order by name desc", 1, {5}, 8},
  };
  for (const auto& c : cases) {
    for (const bool counting : {false, true}) {
      for (const auto& [table, found] : limitedEverywhere(c.condition, c.limit, counting)) {
        SCOPED_TRACE(std::string(c.condition) + " on the " + table + " table" + (counting ? ", counting" : ""));
        EXPECT_EQ(found.rows, c.rows);
        EXPECT_EQ(found.matched, counting ? c.matched : c.rows.size());
      }
    }
  }
  // Without an order any two may be kept, but every match is counted.
  const std::pair<const char*, size_t> unordered[] = {
      {"num = 3 or num = 12 or name = 'banana'", 4}, {"num >= 3", 6}, {"r8 + 0 > -1", 8}};
  for (const auto& [condition, matched] : unordered) {
    for (const auto& [table, found] : limitedEverywhere(condition, 2, true)) {
      SCOPED_TRACE(std::string(condition) + " on the " + table + " table");
      EXPECT_EQ(found.rows.size(), 2u);
      EXPECT_EQ(found.matched, matched);
    }
  }
  EXPECT_EQ(db.errors.size(), 0u);
}

TEST_F(SelectTest, FieldsReachedThroughReferencesUseTheIndicesOfBothTables) {
  // Through the index of the referenced field and of the reference itself.
  std::vector<int> hashRows = selectRows<HashedRow>("link.name = 'apple'");
  std::sort(hashRows.begin(), hashRows.end());
  EXPECT_EQ(hashRows, (std::vector<int>{1, 2}));
  std::vector<int> treeRows = selectRows<TreeRow>("link.name like 'ap%'");
  std::sort(treeRows.begin(), treeRows.end());
  EXPECT_EQ(treeRows, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(db.errors.size(), 0u);
  // The scan follows the null reference of the first row and stops there.
  EXPECT_EQ(selectRows<ScannedRow>("link.name = 'apple'"), std::vector<int>{});
  EXPECT_EQ(db.errors, (std::vector<CursorTestDatabase::Error>{{ErrNullReference, ""}}));
}

TEST_F(SelectTest, RunTimeErrorsEndTheSelectEmptyAndTheNextOneRuns) {
  const struct {
    const char* condition;
    int errorClass;
    const char* message;
  } cases[] = {
      {"num / (num - num) = 1", ErrArithmetic, "Division by zero"},
      {"0 ^ (num - 10) = 1", ErrArithmetic, "Raise zero to negative power"},
      {"num = 12 or link.num = 1", ErrNullReference, ""},
  };
  for (const auto& c : cases) {
    db.errors.clear();
    tavroCursor<ScannedRow> cursor;
    EXPECT_EQ(cursor.select(c.condition), 0u) << c.condition;
    EXPECT_EQ(cursor.currentId().getOid(), 0u);
    EXPECT_EQ(cursor.nextAndFetch(), nullptr);
    EXPECT_EQ(db.errors, (std::vector<CursorTestDatabase::Error>{{c.errorClass, c.message}})) << c.condition;
    EXPECT_EQ(selectRows<ScannedRow>("num = 5"), (std::vector<int>{0, 3}));
  }
}

TEST_F(SelectTest, QueryThatDoesNotCompileSelectsNothing) {
  tavroCursor<TreeRow> cursor;
  EXPECT_EQ(cursor.select("nosuch = 1"), 0u);
  ASSERT_EQ(db.errors.size(), 1u);
  EXPECT_EQ(db.errors[0].errorClass, ErrQuery);
}

TEST_F(SelectTest, StartFromFollowsReferencesAndTestsEachRecordOnce) {
  EXPECT_EQ(selectRows<ScannedRow>("start from last follow by link"), (std::vector<int>{7, 6}));
  dbReference<ScannedRow> root(scannedIds[5]);
  dbQuery q;
  q = "start from", root, "follow by link";
  tavroCursor<ScannedRow> cursor;
  std::vector<int> rows;
  for (ScannedRow* r = cursor.select(q) ? cursor.get() : nullptr; r != nullptr; r = cursor.nextAndFetch()) {
    rows.push_back(r->row);
  }
  EXPECT_EQ(rows, (std::vector<int>{5, 3, 1, 0}));
  // Records that fail the condition are still followed.
  q = "num <> 5 start from", root, "follow by link order by num";
  rows.clear();
  for (ScannedRow* r = cursor.select(q) ? cursor.get() : nullptr; r != nullptr; r = cursor.nextAndFetch()) {
    rows.push_back(r->row);
  }
  EXPECT_EQ(rows, (std::vector<int>{1, 5}));
}

TEST_F(SelectTest, CurrentEqualsReferenceSelectsThatRecordOnly) {
  dbReference<ScannedRow> target(scannedIds[4]);
  dbQuery q;
  q = "current = ", target;
  tavroCursor<ScannedRow> cursor;
  ASSERT_EQ(cursor.select(q), 1u);
  EXPECT_EQ(cursor.get()->row, 4);
  target = dbReference<ScannedRow>(0);
  EXPECT_EQ(cursor.select(q), 0u);
}

TEST_F(SelectTest, IndicesFollowUpdatesAndRemovals) {
  tavroCursor<TreeRow> trees(dbCursorForUpdate);
  ASSERT_EQ(trees.select("name = 'banana'"), 1u);
  trees.get()->name = "cherry";
  trees.get()->num = 40;
  trees.update();
  ASSERT_EQ(trees.select("num = 5 and r8 > 1.0"), 1u);
  trees.remove();
  db.commit();
  tavroCursor<HashedRow> hashes(dbCursorForUpdate);
  ASSERT_EQ(hashes.select("name = 'apple'"), 2u);
  hashes.get()->name = "cherry";
  hashes.update();
  hashes.removeAllSelected();
  db.commit();
  EXPECT_EQ(selectRows<TreeRow>("name = 'cherry'"), (std::vector<int>{2}));
  EXPECT_EQ(selectRows<TreeRow>("num >= 5"), (std::vector<int>{0, 5, 2}));
  EXPECT_EQ(selectRows<HashedRow>("name = 'cherry'"), std::vector<int>{});
  EXPECT_EQ(selectRows<HashedRow>("name = 'apple'"), std::vector<int>{});
  EXPECT_EQ(selectRows<HashedRow>("num = 5"), (std::vector<int>{3}));
}

TEST_F(SelectTest, RemovingAllRecordsEmptiesTheIndices) {
  tavroCursor<TreeRow> trees(dbCursorForUpdate);
  ASSERT_EQ(trees.select(), kRows.size());
  trees.removeAllSelected();
  tavroCursor<HashedRow> hashes(dbCursorForUpdate);
  hashes.select();
  hashes.removeAllSelected();
  db.commit();
  insertRows<TreeRow>({kRows[2]});
  insertRows<HashedRow>({kRows[2]});
  EXPECT_EQ(selectRows<TreeRow>("num > 0"), (std::vector<int>{0}));
  EXPECT_EQ(selectRows<HashedRow>("name = 'banana'"), (std::vector<int>{0}));
  EXPECT_EQ(selectRows<HashedRow>("name = 'apple'"), std::vector<int>{});
}

// An ORDER BY of one text field compares the first sixteen bytes of the
// texts before the texts themselves: texts that share those, end within
// them or carry bytes above 0x7F keep the byte order of the texts.
TEST_F(SelectTest, OneTextOrderKeepsTheByteOrderOfTextsSharingLongPrefixes) {
  const std::vector<std::string> names = {
      "", "a", "ab", "abcdefgh", "abcdefghi", "abcdefghijklmnop", "abcdefghijklmnopq", "abcdefghijklmnopa",
      "abcdefghijklmno\xFF", "abcdefghijklmnop\xA4\xA4z", "abcdefghijklmnop\xA4\xA4y", "\xFF", "\xFF\xFF",
      "abcdefgh\x01", "abcdefgh\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "ab", "abcdefghijklmnopq"};
  std::vector<RowValues> rows;
  for (const std::string& name : names) rows.push_back({0, 0, 0, 0, name, -1});
  db.commit();
  tavroCursor<ScannedRow> all(dbCursorForUpdate);
  all.select();
  all.removeAllSelected();
  insertRows<ScannedRow>(rows);
  std::vector<std::string> expected = names;
  std::sort(expected.begin(), expected.end());  // char_traits compare bytes as unsigned
  for (const char* order : {"order by name", "order by name desc"}) {
    std::vector<std::string> found;
    for (int row : selectRows<ScannedRow>(order)) found.push_back(rows[row].name);
    if (std::string(order).ends_with("desc")) std::reverse(found.begin(), found.end());
    EXPECT_EQ(found, expected) << order;
  }
}

}  // namespace

// Names whose Big5 bytes trap a byte-wise LIKE: 奶一 holds 中's bytes across
// its two characters; 北's second byte is `_`, 許's is `\`.
const std::vector<RowValues> kBig5Rows = {
    {0, 0, 0, 0, "\xA4\xA4\xA4\xE5", -1},          // 中文
    {1, 0, 0, 0, "\xA5\xA4\xA4\x40", -1},          // 奶一
    {2, 0, 0, 0, "\xA5\x5F\xA8\xCA", -1},          // 北京
    {3, 0, 0, 0, "\xA5\xA1\xA8\xCA", -1},          // a character beginning A5 that is not 北, then 京
    {4, 0, 0, 0, "\xB3\x5C" "A1", -1},             // 許A1
    {5, 0, 0, 0, "\xB3\x5C%", -1},                 // 許%
    {6, 0, 0, 0, "\xA5", -1},                      // a lead byte without its trail
    {7, 0, 0, 0, "ab\xA4\xA4", -1},                // ab中
};

class Big5SelectTest : public CursorTest {};

TEST_F(Big5SelectTest, LikeMatchesWholeCharactersOnEveryPath) {
  insertRows<ScannedRow>(kBig5Rows);
  insertRows<HashedRow>(kBig5Rows);
  insertRows<TreeRow>(kBig5Rows);
  const SetCase cases[] = {
      {"name like '%\xA4\xA4%'", {0, 7}},
      {"name like '%\xA5\x5F%'", {2}},
      {"name like '\xA5\x5F%'", {2}},             // a prefix on the T-tree
      {"name like '\xA5%'", {6}},                 // the lone lead byte, not 奶 or 北
      {"name like '\xA5_%'", {2}},               // a lead byte and `_` are 北
      {"name like '_\xA8\xCA'", {2, 3}},          // `_` is one whole character
      {"name like '__'", {0, 1, 2, 3, 5}},
      {"name like '\xB3\x5C%'", {4, 5}},          // 許's `\` escapes nothing
      {"name like '\xB3\x5C\\%' escape '\\'", {5}},
      {"name like '\xA5'", {6}},                  // equality through the indices
      {"name like 'ab\xA4\xA4'", {7}},
      {"name like '%b\xA4%'", {}},
  };
  for (const SetCase& c : cases) {
    for (auto [table, rows] : std::map<std::string, std::vector<int>>{
             {"scan", selectBig5Rows<ScannedRow>(c.condition)},
             {"hash", selectBig5Rows<HashedRow>(c.condition)},
             {"tree", selectBig5Rows<TreeRow>(c.condition)}}) {
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, c.rows) << c.condition << " on the " << table << " table";
    }
  }
  // The same query read by bytes keeps the byte matches for other callers.
  EXPECT_EQ(selectRows<ScannedRow>("name like '%\xA4\xA4%'"), (std::vector<int>{0, 1, 7}));
  EXPECT_EQ(db.errors.size(), 0u);
}
