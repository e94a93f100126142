// tavro-db query: the records of any stored table that match a condition,
// read through the stored table descriptions, without changing the file.
#include "cursor_support.h"
#include "support/run_tool.h"

namespace {

struct Point2 {
  db_int4 x;
  db_int4 y;
  TYPE_DESCRIPTOR((FIELD(x), FIELD(y)));
};

// Covers the field kinds the query command has to print: text, integer, real, bool, reference,
// array, nested struct and fixed char array.
struct Gadget {
  const char* label;
  db_int4 count;
  real8 price;
  bool spare;
  dbReference<Gadget> next;
  dbArray<db_int2> sizes;
  Point2 corner;
  // Printed as the hex of its bytes: 'A','z' gives 417a, and a zeroed code gives 0000.
  char code[2];
  TYPE_DESCRIPTOR((KEY(label, HASHED | INDEXED), FIELD(count), FIELD(price), FIELD(spare), FIELD(next), FIELD(sizes),
                   FIELD(corner), FIELD(code)));
};

class QueryCommandTest : public ::testing::Test {
 protected:
  // Writes both records and closes the file before any test body runs, so the tool is the only one
  // holding the file.
  void SetUp() override {
    path = folder.file("gadgets.fdb");
    // Local to SetUp, so this database object goes away before the tool opens the file.
    CursorTestDatabase db;
    ASSERT_TRUE(db.open("gadgets", path.c_str()));
    const db_int2 sizes[] = {3, -4};
    Gadget first{};
    first.label = "\xA4\xA4\xA4\xE5 lamp";  // Big5, printed as stored
    first.count = 7;
    first.price = 2.5;
    first.spare = true;
    first.sizes = dbArray<db_int2>(sizes, 2);
    first.corner = {1, -2};
    first.code[0] = 'A';
    first.code[1] = 'z';
    // The first record's own `next` is left zero and prints as #0.
    oid_t firstId = db.insert(first).getOid();
    Gadget second{};
    second.label = "bolt";
    second.count = -1;
    second.price = 0.1;
    second.next = firstId;
    char text[32];
    // The tool prints a reference as '#' and the oid, so the expected text for the second record
    // is built from the id the insert returned.
    std::snprintf(text, sizeof text, "#%u", firstId);
    firstReference = text;
    db.insert(second);
    db.close();
  }
  ScratchFolder folder;
  std::string path;
  std::string firstReference;
};

TEST_F(QueryCommandTest, PrintsMatchingRecordsAndTheirCount) {
  const struct {
    std::string condition;
    std::string output;
  } cases[] = {
      {"count > 0", "label=\xA4\xA4\xA4\xE5 lamp count=7 price=2.5 spare=true next=#0 sizes=[3,-4] corner={x=1,y=-2} "
                    "code=417a\n1 records\n"},
      {"label = 'bolt'", "label=bolt count=-1 price=0.10000000000000001 spare=false next=" + firstReference +
                             " sizes=[] corner={x=0,y=0} code=0000\n1 records\n"},
      {"label like 'b%' and next.count = 7", "label=bolt count=-1 price=0.10000000000000001 spare=false next=" +
                                                 firstReference + " sizes=[] corner={x=0,y=0} code=0000\n1 records\n"},
      {"count > 100", "0 records\n"},
  };
  // The bytes read before the queries are compared with those read after, which shows that
  // querying leaves the file unchanged.
  std::vector<char> before = readFile(path);
  for (const auto& c : cases) {
    std::string output;
    // runTavroDb returns the tool's exit code and fills `output` with what it printed.
    EXPECT_EQ(runTavroDb({"query", path, "Gadget", c.condition}, output), 0) << c.condition;
    EXPECT_EQ(output, c.output) << c.condition;
  }
  EXPECT_EQ(readFile(path), before);
}

TEST_F(QueryCommandTest, NamesTheTextTheGrammarLeftUnreadAndRunsWhatItRead) {
  const struct {
    const char* condition;
    const char* records;
    const char* unread;  // null: everything was read
  } cases[] = {
      {"count > 0 AND count < 0", "1 records", "AND count < 0"},
      {"count > 100 or label = 'bolt' order by label desc extra words", "1 records", "extra words"},
      {"count > 0 and count < 100", "1 records", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    std::string output;
    EXPECT_EQ(runTavroDb({"query", path, "Gadget", c.condition}, output), 0);
    EXPECT_NE(output.find(c.records), std::string::npos) << output;
    // The expected note names the unread tail word for word, for example "not read, so ignored:
    // extra words".
    const std::string note = c.unread != nullptr ? std::string("not read, so ignored: ") + c.unread + "\n" : "";
    // Checked both ways: a condition read in full must print no note at all.
    EXPECT_EQ(output.find("not read") != std::string::npos, c.unread != nullptr) << output;
    if (c.unread != nullptr) {
      EXPECT_NE(output.find(note), std::string::npos) << output;
    }
  }
}

TEST_F(QueryCommandTest, AnswersOnTheMetatable) {
  std::string output;
  ASSERT_EQ(runTavroDb({"query", path, "Metatable", "name = 'Gadget'"}, output), 0) << output;
  // rfind with position 0 only matches at the start, so this checks that the output begins with
  // the Gadget record.
  EXPECT_EQ(output.rfind("name=Gadget fields=[{name=label,", 0), 0u) << output;
  EXPECT_NE(output.find("\n1 records\n"), std::string::npos) << output;
}

TEST_F(QueryCommandTest, RefusesUnknownTablesAndBadConditions) {
  std::string output;
  // An unknown table exits 1. An unknown field also exits 1, yet still prints a count of zero
  // records. A missing condition argument exits 2.
  EXPECT_EQ(runTavroDb({"query", path, "Nothing", "count > 0"}, output), 1);
  EXPECT_NE(output.find("no table Nothing"), std::string::npos) << output;
  EXPECT_EQ(runTavroDb({"query", path, "Gadget", "nosuch > 0"}, output), 1);
  EXPECT_NE(output.find("0 records"), std::string::npos) << output;
  EXPECT_EQ(runTavroDb({"query", path, "Gadget"}, output), 2);
}

}  // namespace

REGISTER(Gadget);
