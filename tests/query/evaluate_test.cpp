// Conditions evaluated against one stored Item record: every kind of field,
// the operators, LIKE and IN, EXISTS, and the run-time errors.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "evaluate.h"
#include "query_support.h"

namespace {

// Builds one Item with scalar, string, array, struct, date and code fields set, packs it into a
// byte record, and checks conditions against that record. Each query is compiled for Item by a
// dbQueryCompiler that reports into a RecordingDatabase, then run by dbEvaluateCondition with a
// context over the packed bytes. Parameterised suites pair condition texts with the truth value
// they must give, covering field access, operators, IN, LIKE and EXISTS. Other tests cover bound
// variables, integer wraparound, reported run-time errors and long string results, and check
// dbMatchLike and dbContainsText directly, the latter against std::string::find.
const Slot kSlots[] = {{10, "x"}, {20, "yy"}};
const db_int4 kTags[] = {1, 2, 3};
const char* const kWords[] = {"red", "green"};
const real8 kLevels[] = {0.5, 1.5};

class EvaluateTest : public ::testing::Test {
 protected:
  // Owner, parent and children are left as value-initialisation leaves them, which the Fields
  // suite reads as null references and an empty array.
  EvaluateTest() {
    item.id = "A01";
    item.name = "Widget";
    item.count = 7;
    item.small = -3;
    // 2^40 = 1099511627776, the literal the Fields suite compares big against.
    item.big = db_int8{1} << 40;
    item.price = 2.5;
    item.weight = 1.25f;
    item.flag = true;
    item.tags = dbArray<db_int4>(kTags, 3);
    item.words = dbArray<const char*>(kWords, 2);
    item.levels = dbArray<real8>(kLevels, 2);
    item.slots = dbArray<Slot>(kSlots, 2);
    item.pos = {3, 4};
    item.made = dbDateTime(1781524800);  // mid-June 2026 in every time zone
    // Copies four bytes, the two letters and two zero bytes, so code compares equal to itself and
    // not greater than itself.
    std::memcpy(item.code, "ab\0", 4);
    item.order = 0;
    // Packing comes last so the record reflects each assignment above; a test that changes item
    // afterwards must call store() again, as the long-string test does.
    store();
  }

  void store() {
    // Sizes the buffer by the descriptor's size for this particular item and zero-fills it before
    // pack writes into it; assign may move the buffer, so a context built before a later store()
    // must not be reused.
    record.assign(Item::dbDescriptor.recordSize(&item), 0);
    Item::dbDescriptor.pack(record.data(), &item);
  }

  // Compiles `q` for Item and evaluates it against the record.
  bool test(dbQuery& q) {
    // A compile error becomes a test failure quoting the compiler's latest report, rather than
    // passing silently as a false condition.
    if (!compiler.compile(&Item::dbDescriptor, q)) {
      ADD_FAILURE() << "does not compile: " << db.reports.back().message;
      return false;
    }
    // Each call builds a fresh context over the current record bytes, so a store() between calls
    // is seen.
    dbInheritedAttribute ctx(&db, nullptr, record.data(), 1);
    return dbEvaluateCondition(q.tree, ctx);
  }

  bool test(const char* text) {
    dbQuery q(text);
    return test(q);
  }

  // The error a condition raises, as "class: message (argument)".
  std::string failure(const char* text) {
    dbQuery q(text);
    // Clears earlier reports so the one error this condition raises is reports[0].
    db.reports.clear();
    try {
      test(q);
    } catch (const dbEvaluationError& e) {
      // Exactly one report is expected per failed evaluation, and its class must match the thrown
      // one.
      EXPECT_EQ(db.reports.size(), 1u);
      // Gives a readable mismatch instead of indexing an empty list.
      if (db.reports.empty()) return "no report";
      EXPECT_EQ(db.reports[0].errorClass, e.errorClass);
      // For tags[3] this yields "3:  (3)": class 3, an empty message, and the bad index as the
      // position. A condition that evaluates without throwing returns "no error" below.
      return std::to_string(e.errorClass) + ": " + db.reports[0].message + " (" +
             std::to_string(db.reports[0].position) + ")";
    }
    return "no error";
  }

  // Value-initialised so fields the constructor does not set start as zero.
  Item item{};
  std::vector<db_byte> record;
  // Collects both compile and evaluation reports, which test() and failure() read.
  RecordingDatabase db;
  // Compiles against db so its errors land in db.reports.
  dbQueryCompiler compiler{&db};
};

// One condition text and the truth value it must give for the fixture's record.
struct Truth {
  const char* text;
  bool expected;
};

// Names each parameter by its condition text in test output.
void PrintTo(const Truth& t, std::ostream* os) { *os << t.text; }

class ConditionTest : public EvaluateTest, public ::testing::WithParamInterface<Truth> {};

TEST_P(ConditionTest, EvaluatesOverTheRecord) { EXPECT_EQ(test(GetParam().text), GetParam().expected) << GetParam().text; }

// Both the empty condition and one with only an order clause hold. name[0] = 87 reads the first
// byte of "Widget" as a number, and length(name) counts 6 bytes.
INSTANTIATE_TEST_SUITE_P(
    Fields, ConditionTest,
    ::testing::Values(
        Truth{"", true}, Truth{"order by name", true},
        Truth{"id = 'A01'", true}, Truth{"id = 'A02'", false},
        Truth{"count = 7 and small = -3", true}, Truth{"big = 1099511627776", true},
        Truth{"price = 2.5 and weight = 1.25", true}, Truth{"flag", true}, Truth{"flag = false", false},
        Truth{"owner = null and owner is null", true}, Truth{"parent is not null", false},
        Truth{"pos.x = 3 and pos.y = 4", true},
        Truth{"made.year = 2026 and made.month = 6", true},
        Truth{"tags[0] = 1 and tags[2] = 3", true}, Truth{"length(tags) = 3 and length(children) = 0", true},
        Truth{"words[1] = 'green'", true}, Truth{"levels[1] = 1.5", true},
        Truth{"slots[1].width = 20 and slots[1].label = 'yy'", true},
        Truth{"length(name) = 6 and name[0] = 87", true},
        Truth{"code = code", true}, Truth{"code > code", false}));

// Worked values: 7 + (-3) * 2 = 1; -7 / 2 = -3, so division truncates toward zero; 7 and 3 = 3, 7
// or 8 = 15 and not 7 = -8 act bitwise; 3 ^ -1 = 0 for integers; string(price) prints six
// decimals; || and + both concatenate. The two 1 / 0 rows prove short-circuiting, since reaching
// the division would raise an error.
INSTANTIATE_TEST_SUITE_P(
    Operators, ConditionTest,
    ::testing::Values(
        Truth{"count + small * 2 = 1", true}, Truth{"count / 2 = 3 and -count / 2 = -3", true},
        Truth{"count ^ 2 = 49 and 2 ^ 10 = 1024", true}, Truth{"3 ^ -1 = 0 and 1 ^ -5 = 1", true},
        Truth{"(count and 3) = 3 and (count or 8) = 15 and (not count) = -8", true},
        Truth{"abs(small) = 3 and abs(-price) = 2.5", true},
        Truth{"count > 6.5 and real(count) / 2 = 3.5 and integer(-price) = -2", true},
        Truth{"price ^ 2 = 6.25 and 4 ^ 0.5 = 2.0 and price ^ -1 = 0.4", true},
        Truth{"string(count) = '7' and string(price) = '2.500000'", true},
        Truth{"name || '-' + id = 'Widget-A01'", true},
        Truth{"upper(name) = 'WIDGET' and lower(id) = 'a01'", true},
        Truth{"name > 'Apple' and name < 'Zebra' and name >= 'Widget' and name <= 'Widget'", true},
        Truth{"count between 7 and 8 and count between 1 and 7 and not count between 8 and 9", true},
        Truth{"price between 2 and 3 and name between 'W' and 'X'", true},
        Truth{"count in (1, 7) and count not in (1, 2)", true},
        Truth{"'dg' in name and not 'x' in name and '' in name", true},
        Truth{"2 in tags and not 5 in tags and 'red' in words and 1.5 in levels", true},
        Truth{"flag or 1 / 0 = 1", true},        // OR stops at a true left side
        Truth{"not flag and 1 / 0 = 1", false},  // AND stops at a false left side
        Truth{"current = 1 and current <> 2", true},
        // An empty escape string escapes nothing (and is not read beyond its end).
        Truth{"name like 'Wid%' escape ''", true}, Truth{"name like 'Widget' escape ''", true},
        Truth{"name like 'W_dget%' escape ''", true}, Truth{"name like 'Widgets' escape ''", false},
        Truth{"price < 1e400 and price > -1e400", true}));

// Each exists binds its variable to the indexes of the array it subscripts. Nested searches try
// pairs: 3 + 3 = 6 and 3 * 3 = 9 are found, while no two of 1, 2 and 3 multiply to 5. name[i] =
// 100 finds the "d" in "Widget".
INSTANTIATE_TEST_SUITE_P(
    Exists, ConditionTest,
    ::testing::Values(
        Truth{"exists i: (tags[i] = 3)", true}, Truth{"exists i: (tags[i] = 4)", false},
        Truth{"exists i: (children[i] = 1)", false},  // an empty array, no index error
        Truth{"exists i: (slots[i].label = 'yy' and slots[i].width = 20)", true},
        Truth{"exists i: (exists j: (tags[i] + tags[j] = 6))", true},
        Truth{"exists i: (exists j: (tags[i] * tags[j] = 9))", true},
        Truth{"exists i: (exists j: (tags[i] * tags[j] = 5))", false},
        Truth{"exists i: (name[i] = 100)", true},
        // A round that never reads its variable ends the search at once.
        Truth{"exists i: (not flag and tags[i] = 1)", false}));

// Variables are bound by address, so changing n, pattern or chars after compiling changes the
// outcome without recompiling.
TEST_F(EvaluateTest, BoundVariablesAreReadAtEachEvaluation) {
  db_int4 n = 7;
  const char* pattern = "Wid%";
  char chars[8] = "A01";
  dbQuery q;
  q = "count = ", n, " and name like ", pattern, " and id = ", chars;
  EXPECT_TRUE(test(q));
  n = 8;
  // Built separately from test() so the same compiled tree can be evaluated three more times.
  dbInheritedAttribute ctx(&db, nullptr, record.data(), 1);
  EXPECT_FALSE(dbEvaluateCondition(q.tree, ctx));
  n = 7;
  pattern = "%x";
  EXPECT_FALSE(dbEvaluateCondition(q.tree, ctx));
  // A string variable holding no string reads as the empty string.
  pattern = nullptr;
  // With pattern null the LIKE pattern is empty, and "Widget" does not match it.
  EXPECT_FALSE(dbEvaluateCondition(q.tree, ctx));
  dbQuery empty;
  // The null variable compares equal to '' here.
  empty = "name like '%' and ", pattern, " = ''";
  EXPECT_TRUE(test(empty));
}

// current is the record id 1 that test() passes in its context, and refs holds 5, 1 and 9, so it
// is found whether the array is bound directly or through a pointer.
TEST_F(EvaluateTest, ArraysOfReferencesBoundAsVariables) {
  dbReference<Item> refs[] = {5, 1, 9};
  dbArray<dbReference<Item>> items(refs, 3);
  dbArray<dbReference<Item>>* pointer = &items;
  dbQuery q;
  q = "current in ", items;
  EXPECT_TRUE(test(q));
  q = "current in ", pointer;
  EXPECT_TRUE(test(q));
  // items now holds only 5, and the query reached through pointer sees that, so 1 is no longer in
  // it.
  items = dbArray<dbReference<Item>>(refs, 1);
  EXPECT_FALSE(test(q));
}

TEST_F(EvaluateTest, IntegerPowersAndDivisionWrapLikeTheMachine) {
  // 2^63 wraps to the most negative 64-bit value, written as a difference because
  // +9223372036854775808 does not fit.
  EXPECT_TRUE(test("2 ^ 63 = -9223372036854775807 - 1"));
  EXPECT_TRUE(test("2 ^ 64 = 0 and 2 ^ 100 = 0"));
  EXPECT_TRUE(test("2 ^ -1 = 0 and (-2) ^ 3 = -8 and (-1) ^ -3 = -1"));
  // 3^40 is past the range, and both sides wrap identically modulo 2^64.
  EXPECT_TRUE(test("3 ^ 40 = 3 ^ 20 * 3 ^ 20"));
  // The most negative number divided by -1 wraps instead of trapping.
  EXPECT_TRUE(test("(-9223372036854775807 - 1) / -1 = -9223372036854775807 - 1"));
  // Negating the minimum gives itself, so abs stays negative.
  EXPECT_TRUE(test("abs(-9223372036854775807 - 1) < 0"));
  // Reals beyond the integer range saturate when converted.
  EXPECT_TRUE(test("integer(1e300) = 9223372036854775807 and integer(-1e300) = -9223372036854775807 - 1"));
}

TEST_F(EvaluateTest, RunTimeErrorsAreReportedAndEndTheEvaluation) {
  // Arithmetic errors are class 2 with position 0. Index errors are class 3 with an empty message
  // and the offending index, and name[6] is one past the 6 bytes. Following owner, which is null
  // here, is class 8. -price ^ 0.5 raises to the half power of -2.5.
  EXPECT_EQ(failure("count / 0 = 1"), "2: Division by zero (0)");
  EXPECT_EQ(failure("price / 0 = 1"), "2: Division by zero (0)");
  EXPECT_EQ(failure("0 ^ -1 = 1"), "2: Raise zero to negative power (0)");
  EXPECT_EQ(failure("0.0 ^ -1 = 1"), "2: Raise zero to negative power (0)");
  EXPECT_EQ(failure("0.0 ^ -0.5 = 1"), "2: Raise zero to negative power (0)");
  EXPECT_EQ(failure("-price ^ 0.5 = 1"), "2: Power operator returns complex result (0)");
  EXPECT_EQ(failure("tags[3] = 1"), "3:  (3)");
  EXPECT_EQ(failure("tags[-1] = 1"), "3:  (-1)");
  EXPECT_EQ(failure("name[6] = 0"), "3:  (6)");
  EXPECT_EQ(failure("owner.name = 'x'"), "8:  (0)");
}

TEST_F(EvaluateTest, LongStringsLeaveTheBufferForTheHeap) {
  std::string longName(6000, 'w');
  item.name = longName.c_str();
  // Repacks so the evaluated record holds the 6000-byte name; longName must stay alive while it is
  // read.
  store();
  // Two 6000-byte results do not both fit in the 8192-byte buffer.
  EXPECT_TRUE(test("upper(name) + lower(name) = upper(name) || name"));
  // 12000 bytes is longer than the buffer even as a single result.
  EXPECT_TRUE(test("length(upper(name) + upper(name)) = 12000"));
}

TEST_F(EvaluateTest, TheLargestQueriesEvaluateWithinTheStack) {
  std::string chain = "count = 0";
  // Builds "count = 0" followed by 2000 "+ 1" terms.
  for (int i = 0; i < 2000; i++) chain += " + 1";  // about 4000 nodes, as deep as the limit allows
  // Replaces the 9-character head, so the left side is 7 + 1993 = 2000, matching 0 plus 2000 ones
  // on the right.
  chain.replace(chain.find("count = 0"), 9, "count + 1993 = 0");
  EXPECT_TRUE(test(chain.c_str()));
}

// The cases pass -1 when no escape character is used; mode defaults to byte-wise matching.
struct LikeCase {
  const char* string;
  const char* pattern;
  int escape;
  bool expected;
  dbLikeMode mode = dbLikeBytes;
};

void PrintTo(const LikeCase& c, std::ostream* os) { *os << c.string << " like " << c.pattern; }

class LikeTest : public ::testing::TestWithParam<LikeCase> {};

TEST_P(LikeTest, Matches) {
  const LikeCase& c = GetParam();
  EXPECT_EQ(dbMatchLike(c.string, c.pattern, c.escape, c.mode), c.expected);
}

// In byte mode _ is exactly one byte and % any run of bytes. "%aab" against "aaab" must retry
// after the first a fails, and matching is case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Patterns, LikeTest,
    ::testing::Values(
        LikeCase{"", "", -1, true}, LikeCase{"", "%", -1, true}, LikeCase{"a", "", -1, false},
        LikeCase{"abc", "abc", -1, true}, LikeCase{"abc", "ab", -1, false}, LikeCase{"ab", "abc", -1, false},
        LikeCase{"abc", "a_c", -1, true}, LikeCase{"ac", "a_c", -1, false},
        LikeCase{"abc", "%c", -1, true}, LikeCase{"abc", "a%", -1, true}, LikeCase{"abc", "%b%", -1, true},
        LikeCase{"abc", "%d%", -1, false}, LikeCase{"aXbXc", "%X%c", -1, true},
        LikeCase{"abab", "%ab", -1, true}, LikeCase{"aaab", "%aab", -1, true}, LikeCase{"ABC", "abc", -1, false},
        LikeCase{"a%c", "a\\%c", '\\', true}, LikeCase{"abc", "a\\%c", '\\', false},
        LikeCase{"a_c", "a\\_c", '\\', true}, LikeCase{"abc", "a\\_c", '\\', false},
        LikeCase{"100%", "%0\\%", '\\', true},
        // Big5: a two-byte character is two bytes to `_`.
        LikeCase{"\xA4\xA4\xA4\xE5", "\xA4\xA4%", -1, true}, LikeCase{"\xA4\xA4\xA4\xE5", "__\xA4\xE5", -1, true},
        LikeCase{"\xA4\xA4\xA4\xE5", "_\xA4\xE5", -1, false}));

// Read as Big5 characters. 中 A4A4, 文 A4E5, 奶 A5A4, 一 A440, 北 A55F,
// 京 A8CA, 許 B35C.
INSTANTIATE_TEST_SUITE_P(
    Big5Characters, LikeTest,
    ::testing::Values(
        // A match never straddles two characters.
        LikeCase{"\xA5\xA4\xA4\x40", "%\xA4\xA4%", -1, false, dbLikeBig5},
        LikeCase{"\xA5\xA4\xA4\xA4\xA4\xE5", "%\xA4\xA4%", -1, true, dbLikeBig5},  // 奶中文: found after the trap
        LikeCase{"\xA5\xA4\xA4\x40", "%\xA4\x40", -1, true, dbLikeBig5},            // 一 itself
        // 北's trail byte is no wildcard.
        LikeCase{"\xA5\xA1\xA8\xCA", "%\xA5\x5F%", -1, false, dbLikeBig5},
        LikeCase{"\xA5\x5F\xA8\xCA", "%\xA5\x5F%", -1, true, dbLikeBig5},
        // 許's trail byte is no escape, and a `\` of its own still is one.
        LikeCase{"\xB3\x5C%", "\xB3\x5C%", '\\', true, dbLikeBig5},
        LikeCase{"\xB3\x5C" "A", "\xB3\x5C\\%", '\\', false, dbLikeBig5},
        LikeCase{"\xB3\x5C%", "\xB3\x5C\\%", '\\', true, dbLikeBig5},
        LikeCase{"\xA4\xA4", "\\\xA4\xA4", '\\', true, dbLikeBig5},  // an escaped character is whole
        // `_` is one whole character, `%` any run of them.
        LikeCase{"\xA4\xA4", "_", -1, true, dbLikeBig5}, LikeCase{"\xA4\xA4", "__", -1, false, dbLikeBig5},
        LikeCase{"a\xA4\xA4" "c", "a_c", -1, true, dbLikeBig5},
        LikeCase{"\xA4\xA4\xA4\xE5\xA5\x5F", "%\xA4\xA4%\xA5\x5F", -1, true, dbLikeBig5},
        // ASCII and mixed names as before.
        LikeCase{"xaby", "%ab%", -1, true, dbLikeBig5}, LikeCase{"ABC", "abc", -1, false, dbLikeBig5},
        LikeCase{"XR-\xA4\xA4" "100", "%-\xA4\xA4" "1%", -1, true, dbLikeBig5},
        // A last character cut short is a character of its own byte.
        LikeCase{"\xA4\xA4\xA4", "%\xA4", -1, true, dbLikeBig5},
        LikeCase{"\xA4\xA4", "%\xA4", -1, false, dbLikeBig5},
        LikeCase{"\xA4\xA4\xA4", "\xA4\xA4_", -1, true, dbLikeBig5},
        LikeCase{"\xA4\xA4\xA4", "%\xA4\xA4", -1, false, dbLikeBig5}));

// Haystacks of up to 1199 bytes over a three-letter alphabet fall on both sides of 512 bytes, and
// short needles over that alphabet often occur. The fixed seed makes every run draw the same
// cases.
TEST(ContainsText, AgreesWithAPlainSearchOnBothSidesOf512Bytes) {
  std::mt19937 random(20261211);
  for (int round = 0; round < 400; round++) {
    size_t length = random() % 1200;
    std::string haystack;
    for (size_t i = 0; i < length; i++) haystack.push_back(static_cast<char>('a' + random() % 3));
    size_t needleLength = 1 + random() % 8;
    std::string needle;
    // A needle is cut from the haystack only when the haystack is longer, so the start range is
    // nonzero; otherwise it is random and may be absent.
    if (length > needleLength && random() % 2) {
      needle = haystack.substr(random() % (length - needleLength), needleLength);
    } else {
      for (size_t i = 0; i < needleLength; i++) needle.push_back(static_cast<char>('a' + random() % 3));
    }
    EXPECT_EQ(dbContainsText(haystack.c_str(), haystack.size(), needle.c_str(), needle.size()),
              haystack.find(needle) != std::string::npos)
        << needle << " in " << haystack.size() << " bytes";
  }
}

}  // namespace
