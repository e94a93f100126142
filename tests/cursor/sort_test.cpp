// The id sort: orders ids by an arbitrary comparison without quadratic
// behaviour, and handles presorted input in one pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <random>
#include <vector>

#include "keys.h"
#include "select.h"

namespace {

// Sorts ids by keys[id], counting comparisons.
struct KeySort {
  // Indexed by id, so every id handed to sort or inOrder must be below keys.size().
  std::vector<int> keys;
  size_t comparisons = 0;
  // Takes the ids by value and returns them sorted; the comparator reports -1, 0 or 1 by key and
  // counts each call, so tests can bound the work done.
  std::vector<oid_t> sort(std::vector<oid_t> ids) {
    dbSortIds(ids.data(), ids.size(), [this](oid_t a, oid_t b) {
      comparisons++;
      return keys[a] < keys[b] ? -1 : keys[a] > keys[b] ? 1 : 0;
    });
    return ids;
  }
  // Equal keys may sit in either order, so only a key that drops between neighbours fails the
  // check.
  bool inOrder(const std::vector<oid_t>& ids) const {
    return std::is_sorted(ids.begin(), ids.end(), [this](oid_t a, oid_t b) { return keys[a] < keys[b]; });
  }
};

std::vector<oid_t> allIds(size_t n) {
  std::vector<oid_t> ids(n);
  for (size_t i = 0; i < n; i++) ids[i] = static_cast<oid_t>(i);
  return ids;
}

TEST(SortIdsTest, PresortedAndReversedInputTakeOnePass) {
  // Each size is sorted twice, once with keys rising and once with keys falling.
  for (size_t n : {51u, 1000u}) {
    KeySort ascending{std::vector<int>(n)};
    for (size_t i = 0; i < n; i++) ascending.keys[i] = static_cast<int>(i);
    EXPECT_EQ(ascending.sort(allIds(n)), allIds(n));
    // Exactly one comparison per adjacent pair, e.g. 50 for n = 51, so sorted input must be
    // recognised in a single pass.
    EXPECT_EQ(ascending.comparisons, n - 1);

    KeySort descending{std::vector<int>(n)};
    // Keys run n down to 1, all distinct, so the only correct result is the ids reversed.
    for (size_t i = 0; i < n; i++) descending.keys[i] = static_cast<int>(n - i);
    std::vector<oid_t> reversed = allIds(n);
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(descending.sort(allIds(n)), reversed);
    EXPECT_LE(descending.comparisons, 2 * n);
  }
}

TEST(SortIdsTest, OrdersEveryShapeOfInputWithoutQuadraticCost) {
  // A fixed seed keeps every shape's keys the same from run to run.
  std::mt19937 random(7);
  const size_t n = 20000;
  struct Shape {
    const char* name;
    std::function<int(size_t)> key;
  };
  // The two random shapes share the generator by reference, so their keys depend on the order in
  // which they are built below.
  const Shape shapes[] = {
      {"random", [&](size_t) { return static_cast<int>(random() % 1000000); }},
      {"few distinct keys", [&](size_t) { return static_cast<int>(random() % 3); }},
      {"all equal", [](size_t) { return 42; }},
      {"organ pipe", [](size_t i) { return static_cast<int>(i < n / 2 ? i : n - i); }},
      {"sawtooth", [](size_t i) { return static_cast<int>(i % 97); }},
      {"sorted but the last", [](size_t i) { return i + 1 == n ? -1 : static_cast<int>(i); }},
  };
  for (const Shape& shape : shapes) {
    KeySort sorter;
    for (size_t i = 0; i < n; i++) sorter.keys.push_back(shape.key(i));
    std::vector<oid_t> sorted = sorter.sort(allIds(n));
    EXPECT_TRUE(sorter.inOrder(sorted)) << shape.name;
    // Sorting the ids themselves must give back 0 to n-1, proving nothing was lost or duplicated.
    std::vector<oid_t> same = sorted;
    std::sort(same.begin(), same.end());
    EXPECT_EQ(same, allIds(n)) << shape.name;
    // n log2 n is about 286000; quadratic would be 200 million.
    EXPECT_LT(sorter.comparisons, 3000000u) << shape.name;
  }
}

TEST(SortIdsTest, SmallInputs) {
  // Sizes 0 and 1 are included; keys (i * 37) % 11 repeat once n passes 11, e.g. i = 1 gives 4 and
  // i = 12 gives 4 again.
  for (size_t n = 0; n <= 60; n++) {
    KeySort sorter;
    for (size_t i = 0; i < n; i++) sorter.keys.push_back(static_cast<int>((i * 37) % 11));
    EXPECT_TRUE(sorter.inOrder(sorter.sort(allIds(n)))) << n;
  }
}

// NaN placed by the real keys' order (after every number) sorts like any
// other key in the quicksort and in its heap-sort fallback alike.
TEST(SortIdsTest, RealKeysWithNaNSortInTheQuicksortAndTheHeapSortAlike) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 random(9);
  std::vector<double> keys;
  // About one key in four is NaN; the rest are whole numbers below 100, so many keys repeat.
  for (int i = 0; i < 5000; i++) keys.push_back(random() % 4 == 0 ? nan : static_cast<double>(random() % 100));
  auto compare = [&](oid_t a, oid_t b) { return dbCompareReals(keys[a], keys[b]); };
  // Passes when the ids before the first NaN rise by key and every id from there on has a NaN key.
  auto numbersThenNaN = [&](const std::vector<oid_t>& ids) {
    auto firstNaN = std::find_if(ids.begin(), ids.end(), [&](oid_t id) { return std::isnan(keys[id]); });
    return std::is_sorted(ids.begin(), firstNaN, [&](oid_t a, oid_t b) { return keys[a] < keys[b]; }) &&
           std::all_of(firstNaN, ids.end(), [&](oid_t id) { return std::isnan(keys[id]); });
  };
  std::vector<oid_t> sorted = allIds(keys.size());
  dbSortIds(sorted.data(), sorted.size(), compare);
  EXPECT_TRUE(numbersThenNaN(sorted));
  std::vector<oid_t> heap = allIds(keys.size());
  // The heap sort is called directly, so it is checked even when dbSortIds never falls back to it
  // on this input.
  dbItemSorter<oid_t, decltype(compare)>(compare).heapSort(heap.data(), heap.size());
  EXPECT_TRUE(numbersThenNaN(heap));
}

}  // namespace
