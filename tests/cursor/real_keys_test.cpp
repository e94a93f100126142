// Real keys that do not compare by `<` alone: NaN, which compares with
// nothing, and the two zeros, which compare equal. Orders, indices and
// conditions must treat them alike on every path.
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "cursor_support.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Many rows (so that the sort partitions rather than only inserting), a
// third of them NaN, some infinite.
std::vector<RowValues> rowsWithNaN() {
  std::mt19937 random(3);
  std::vector<RowValues> rows;
  for (int i = 0; i < 300; i++) {
    int roll = static_cast<int>(random() % 9);
    double r8 = roll < 3 ? kNaN : roll == 3 ? kInf : roll == 4 ? -kInf : static_cast<double>(random() % 40) - 20;
    rows.push_back({i, 0, static_cast<float>(r8), r8, "n", -1});
  }
  return rows;
}

class RealKeysTest : public CursorTest {
 protected:
  void SetUp() override {
    CursorTest::SetUp();
    rows = rowsWithNaN();
    insertRows<ScannedRow>(rows);
    insertRows<TreeRow>(rows);
  }
  // The r8 keys of the rows `condition` selects from T, in selection order.
  template <class T>
  std::vector<double> keys(const char* condition) {
    std::vector<double> found;
    for (int row : selectRows<T>(condition)) found.push_back(rows[row].r8);
    return found;
  }
  std::vector<RowValues> rows;
};

// Numbers ascending, then every NaN.
bool numbersThenNaN(const std::vector<double>& keys) {
  auto firstNaN = std::find_if(keys.begin(), keys.end(), [](double k) { return std::isnan(k); });
  return std::is_sorted(keys.begin(), firstNaN) &&
         std::all_of(firstNaN, keys.end(), [](double k) { return std::isnan(k); });
}

TEST_F(RealKeysTest, NaNSortsAfterEveryNumberInTheSortAndTheTreeWalk) {
  for (const char* table : {"scan", "tree"}) {
    SCOPED_TRACE(table);
    auto select = [&](const char* condition) {
      return std::string(table) == "scan" ? keys<ScannedRow>(condition) : keys<TreeRow>(condition);
    };
    std::vector<double> ascending = select("order by r8");
    ASSERT_EQ(ascending.size(), rows.size());
    EXPECT_TRUE(numbersThenNaN(ascending));
    std::vector<double> descending = select("order by r8 desc");
    std::reverse(descending.begin(), descending.end());
    EXPECT_TRUE(numbersThenNaN(descending));
    EXPECT_TRUE(numbersThenNaN(select("order by r4")));
  }
  // Infinity minus infinity: every key of the expression is NaN but two.
  std::vector<double> computed = keys<ScannedRow>("order by r8 * 1e300 + (r8 * r8 - r8 * r8)");
  EXPECT_EQ(computed.size(), rows.size());
  EXPECT_EQ(db.errors.size(), 0u);
}

TEST_F(RealKeysTest, NaNSatisfiesNoComparisonOnAnyPath) {
  const char* conditions[] = {"r8 > 5.0", "r8 >= -1e308", "r8 < 5.0", "r8 between -1e308 and 1e308",
                              "r8 > 5.0 order by r8", "r4 > 5.0", "r8 <> 5.0 and r8 = r8"};
  for (const char* condition : conditions) {
    SCOPED_TRACE(condition);
    std::vector<double> scanned = keys<ScannedRow>(condition);
    std::vector<double> indexed = keys<TreeRow>(condition);
    EXPECT_TRUE(std::none_of(scanned.begin(), scanned.end(), [](double k) { return std::isnan(k); }));
    EXPECT_EQ(indexed.size(), scanned.size());
    EXPECT_TRUE(std::none_of(indexed.begin(), indexed.end(), [](double k) { return std::isnan(k); }));
  }
}

TEST_F(RealKeysTest, ChangingRecordsWithNaNKeysKeepsTheTreeWhole) {
  tavroCursor<TreeRow> cursor(dbCursorForUpdate);
  ASSERT_EQ(cursor.select("order by row"), rows.size());
  int n = 0;
  do {
    TreeRow* row = cursor.get();
    row->r8 = n % 3 == 0 ? kNaN : row->r8 + 1;
    row->r4 = static_cast<float>(row->r8);
    cursor.update();
    n++;
  } while (cursor.nextAndFetch() != nullptr);
  db.commit();
  tavroCursor<TreeRow> ordered;
  ASSERT_EQ(ordered.select("order by r8"), rows.size());
  std::vector<double> keys;
  do keys.push_back(ordered.get()->r8);
  while (ordered.nextAndFetch() != nullptr);
  EXPECT_TRUE(numbersThenNaN(keys));
}

}  // namespace
