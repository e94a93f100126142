// The page framework's pieces that need no server: escaping, numbers,
// the text pool, the Big5 texts and bound query values.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "page.h"
#include "password.h"
#include "storage/storage_support.h"

namespace {

// Every Html writer appends to the string given at construction. text() escapes the five markup
// characters, turns a lone blank into &nbsp; so an otherwise empty cell still shows, and writes
// nothing for a null pointer. attr() adds single quotes and escapes the quote inside, so a value
// cannot end early. urlPart() percent-encodes each byte except the unreserved ones, Big5 bytes
// included.
TEST(Html, EachPlaceHasItsOwnEscaping) {
  struct Case {
    const char* what;
    std::function<void(Html&)> write;
    std::string expected;
  };
  const Case cases[] = {
      {"element text", [](Html& h) { h.text("<b a=\"1\">'&'</b>"); }, "&lt;b a=&quot;1&quot;&gt;&#39;&amp;&#39;&lt;/b&gt;"},
      {"one blank in a cell stays visible", [](Html& h) { h.text(" "); }, "&nbsp;"},
      {"two blanks are plain", [](Html& h) { h.text("  "); }, "  "},
      {"missing value writes nothing", [](Html& h) { h.text(static_cast<const char*>(nullptr)); }, ""},
      {"attribute is quoted", [](Html& h) { h.markup("value=").attr("O'Brien & co"); }, "value='O&#39;Brien &amp; co'"},
      {"attribute keeps a blank", [](Html& h) { h.attr(" "); }, "' '"},
      {"attribute value that tries to leave", [](Html& h) { h.attr("x' onfocus='alert(1)"); },
       "'x&#39; onfocus=&#39;alert(1)'"},
      {"url part", [](Html& h) { h.urlPart("a b&c=d'%\"\\"); }, "a%20b%26c%3Dd%27%25%22%5C"},
      {"url part of Big5 bytes", [](Html& h) { h.urlPart("\xA5\x5C\xA4\xA4"); }, "%A5%5C%A4%A4"},
      {"url part keeps unreserved", [](Html& h) { h.urlPart("Az09-._~"); }, "Az09-._~"},
      {"number", [](Html& h) { h.number(-2147483648LL); }, "-2147483648"},
      {"fixed text is Big5", [](Html& h) { h.markup("中"_big5); }, "\xA4\xA4"},
  };
  for (const Case& c : cases) {
    std::string out;
    Html html(out);
    c.write(html);
    EXPECT_EQ(out, c.expected) << c.what;
  }
}

// A decimals value of -1 gives two places: 12.999f rounds to 13.00, and 0.00005f, zero, infinity
// and NaN all print as "0". formatQuantity prints whole values without places and others with two,
// so 7.996f rounds to "8" and 2.5f prints as "2.50".
TEST(Numbers, PricesAndQuantitiesAsText) {
  const struct {
    double value;
    int decimals;
    const char* expected;
  } decimals[] = {
      {12.3f, -1, "12.30"}, {12.05f, -1, "12.05"}, {12.999f, -1, "13.00"}, {-0.5f, -1, "-0.50"},
      {0.00005f, -1, "0"},  {12.3f, 0, "12"},      {12.5f, 0, "13"},       {12.34f, 1, "12.3"},
      {12.96f, 1, "13.0"},  {12.04f, 1, "12.0"},   {12.3f, 3, "0"},        {0, -1, "0"},
      {500, -1, "500.00"},  {1e20, -1, "100000000000000000000.00"},        {INFINITY, -1, "0"},
      {NAN, 2, "0"},
  };
  for (const auto& c : decimals) {
    EXPECT_EQ(formatDecimal(c.value, c.decimals), c.expected) << c.value << " with " << c.decimals;
  }
  const struct {
    double value;
    const char* expected;
  } quantities[] = {{5, "5"}, {3, "3"}, {2.5f, "2.50"}, {7.996f, "8"}, {0.05f, "0.05"}, {-2.5f, "-2.50"}, {0, "0"}};
  for (const auto& c : quantities) EXPECT_EQ(formatQuantity(c.value), c.expected) << c.value;
}

// strictInteger accepts only an optional sign followed by digits that fit a db_int4, and throws
// NotAnInteger for anything else, including 2147483648, a leading blank and null. lenientInteger
// reads up to the first non-digit (" 12" and "12abc" give 12, "1.5" gives 1), gives 0 when no
// digit starts the text, and stops at the long long maximum.
TEST(Numbers, StrictAndLenientIntegers) {
  const struct {
    const char* text;
    bool strictReads;
    db_int4 strict;
    long long lenient;
  } cases[] = {
      {"007", true, 7, 7},
      {"-3", true, -3, -3},
      {"+5", true, 5, 5},
      {"2147483647", true, 2147483647, 2147483647},
      {"2147483648", false, 0, 2147483648LL},
      {"", false, 0, 0},
      {"abc", false, 0, 0},
      {"12abc", false, 0, 12},
      {" 12", false, 0, 12},
      {"1.5", false, 0, 1},
      {"+-1", false, 0, 0},
      {"-", false, 0, 0},
      {"99999999999999999999999", false, 0, 9223372036854775807LL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.strictReads) {
      EXPECT_EQ(strictInteger(c.text), c.strict);
    } else {
      EXPECT_THROW(strictInteger(c.text), NotAnInteger);
    }
    EXPECT_EQ(lenientInteger(c.text), c.lenient);
  }
  EXPECT_THROW(strictInteger(nullptr), NotAnInteger);
  EXPECT_EQ(lenientInteger(nullptr), 0);
}

// Lengths run around and past 512 and then drop back to short. Overwriting each source after
// copying proves every copy owns its bytes, and a null source gives an empty text.
TEST(TextPool, CopiesOutliveTheirSourcesWhateverTheirLength) {
  tavroBuffer pool;
  std::vector<std::pair<const char*, std::string>> copies;
  for (size_t length : {0, 1, 100, 511, 512, 513, 2000, 3, 600}) {
    std::string source(length, static_cast<char>('a' + length % 26));
    copies.emplace_back(pool.add(source.c_str()), source);
    source.assign(length, '#');  // the copy must not share it
  }
  for (const auto& [copy, expected] : copies) EXPECT_EQ(copy, expected);
  EXPECT_STREQ(pool.add(nullptr), "");
}

TEST(Texts, EveryFixedTextHasABig5Form) {
  // Expects loadTexts to report nothing, and a _big5 literal to come back unchanged when converted
  // to UTF-8.
  EXPECT_EQ(loadTexts(), std::vector<std::string>{});
  EXPECT_EQ(big5ToUtf8("這登入Session 已無法使用, 請重新登入."_big5), "這登入Session 已無法使用, 請重新登入.");
  EXPECT_EQ(utf8ToBig5("着"), std::nullopt);  // simplified only: no Big5 form
}

// Hashes carry the argon2id prefix and never the password itself. A stored value without that form
// is compared as plain text, so an empty stored value matches only an empty password.
TEST(Passwords, HashedAsArgon2idAndOldPlainValuesStillCompare) {
  const std::string hash = hashPassword("vqlmz");
  EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << hash;
  EXPECT_EQ(hash.find("vqlmz"), std::string::npos);
  EXPECT_NE(hash, hashPassword("vqlmz"));  // salted
  const struct {
    std::string stored;
    const char* given;
    bool matches;
  } cases[] = {
      {hash, "vqlmz", true},  {hash, "vqlmZ", false}, {hash, "", false},
      {"vqlmz", "vqlmz", true}, {"vqlmz", "vqlm", false}, {"", "", true}, {"", "x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(passwordMatches(c.stored, c.given), c.matches) << c.stored << " / " << c.given;
  }
}

// Request values reach the query only as bound parameters.
class BoundValues : public ::testing::Test {
 protected:
  // Stores four units and commits them, so each test starts with the same records.
  void SetUp() override {
    ASSERT_TRUE(db->open("bound", folder.file("bound.mem").c_str()));
    for (const char* name : {"O'Brien", "Ann", "50%_off", "\xA5\x5C\xB0\xDD"}) {  // the last: a Big5 '\' trail byte
      ProductUnit unit;
      unit.name = name;
      db->insert(unit);
    }
    db->commit();
  }
  void TearDown() override { db->close(); }

  // Collects names in select order. get() yields the first record only when select found any,
  // nextAndFetch() returns null at the end, and the commit ends each read.
  std::vector<std::string> names(BoundQuery& q) {
    std::vector<std::string> found;
    tavroCursor<ProductUnit> units;
    for (ProductUnit* u = units.select(q) != 0 ? units.get() : nullptr; u != nullptr; u = units.nextAndFetch()) {
      found.push_back(u->name);
    }
    db->commit();
    return found;
  }

  ScratchFolder folder;
  // Declared after folder, so the database is destroyed before its folder.
  std::unique_ptr<TestDatabase> db{makeProgramDatabase()};
};

// string() binds an exact value, while containing() binds a like pattern in which '%' and '_'
// still work as wildcards ("n_" finds only Ann). A quote, a pasted condition or a Big5 backslash
// byte stays plain text. With neither value set, the empty query returns every record in insertion
// order.
TEST_F(BoundValues, QuotesAndWildcardsInSearchTexts) {
  const struct {
    const char* what;
    const char* equal;     // bound with string(), or null
    const char* contains;  // bound with containing(), or null
    std::vector<std::string> expected;
  } cases[] = {
      {"a quote finds its record", "O'Brien", nullptr, {"O'Brien"}},
      {"a quote inside a search", nullptr, "'B", {"O'Brien"}},
      {"pasted condition stays text", "x' or name like '%", nullptr, {}},
      {"percent is a wildcard", nullptr, "%", {"O'Brien", "Ann", "50%_off", "\xA5\x5C\xB0\xDD"}},
      {"underscore is a wildcard", nullptr, "n_", {"Ann"}},
      {"Big5 with a backslash byte", "\xA5\x5C\xB0\xDD", nullptr, {"\xA5\x5C\xB0\xDD"}},
      {"both, joined by and", "Ann", "n", {"Ann"}},
      {"missing value is empty", nullptr, nullptr, {"O'Brien", "Ann", "50%_off", "\xA5\x5C\xB0\xDD"}},
  };
  for (const auto& c : cases) {
    BoundQuery q;
    if (c.equal != nullptr) q.text("name=").string(c.equal);
    if (c.contains != nullptr) q.andText("name like ").containing(c.contains);
    EXPECT_EQ(names(q), c.expected) << c.what;
  }
}

TEST_F(BoundValues, IntegersAndReferencesAreBoundToo) {
  BoundQuery q;
  // The bound 0 returns all four records, sorted bytewise by the order clause, so the Big5 name
  // comes last.
  q.text("oid=").integer(0).text(" order by name");
  EXPECT_EQ(names(q), (std::vector<std::string>{"50%_off", "Ann", "O'Brien", "\xA5\x5C\xB0\xDD"}));
  // clear() empties the query so it can be reused, and a bound 1 finds nothing.
  q.clear();
  EXPECT_TRUE(q.empty());
  q.text("oid=").integer(1);
  EXPECT_TRUE(names(q).empty());
}

}  // namespace
