// Methods of string type in queries: a text a method computes is the
// query's to free once it has been read; a text that outlives the object is
// only read. Run under the leak checker, the loop shows nothing kept.
#include <string>

#include "cursor_support.h"

namespace {

class Labelled {
 public:
  db_int4 n = 0;
  // Long enough for some values to leave the evaluation buffer for the heap.
  std::string label() const { return std::string(static_cast<size_t>(n) * 1000, 'x') + std::to_string(n); }
  const char* parity() const { return n % 2 == 0 ? "even" : "odd"; }
  TYPE_DESCRIPTOR((FIELD(n), METHOD(label), METHOD(parity)));
};

}  // namespace

REGISTER(Labelled);

namespace {

class MethodTest : public CursorTest {};

TEST_F(MethodTest, ComputedTextsAreFreedAndLastingTextsOnlyRead) {
  for (int n = 0; n < 12; n++) {
    Labelled object;
    object.n = n;
    db.insert(object);
  }
  db.commit();
  tavroCursor<Labelled> cursor;
  for (int round = 0; round < 50; round++) {
    EXPECT_EQ(cursor.select("label like '%1' and parity = 'odd' order by label"), 2u);  // 1 and 11
    EXPECT_EQ(cursor.get()->n, 1);
    EXPECT_EQ(cursor.select("length(label) > 9000 or parity = 'even' order by length(label) desc"), 8u);
    EXPECT_EQ(cursor.get()->n, 11);
  }
  EXPECT_EQ(db.errors.size(), 0u);
}

}  // namespace
