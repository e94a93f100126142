// The import plan: what each line of a file would store and every problem
// by line and column, against a catalogue given by the test.
#include <gtest/gtest.h>

#include <set>

#include "big5.h"
#include "importplan.h"

namespace {

const std::string header = "編號,名稱,類別,種類,單位,採購價格,銷售價格,總存量,網站,簡介\r\n";

// Every test text here can be written in Big5, so value() has a result.
std::string big5(std::string_view utf8) { return utf8ToBig5(utf8).value(); }

// The seeded catalogue: categories 軟件 and 硬件, style 會計, unit 套, and
// product 10000 (twice: 20000).
ImportCatalogue seededCatalogue() {
  // The catalogue is given only through these callbacks and captions, so planImport reads no
  // database.
  ImportCatalogue c;
  c.captions = {big5("類別"), big5("種類"), big5("單位")};
  c.lookupExists = [](LookupTable table, std::string_view name) {
    // Built once. Names are compared as Big5 bytes, since the plan passes them in that form.
    static const std::set<std::pair<LookupTable, std::string>> names = {{LookupTable::category, big5("軟件")},
                                                                         {LookupTable::category, big5("硬件")},
                                                                         {LookupTable::style, big5("會計")},
                                                                         {LookupTable::unit, big5("套")}};
    return names.contains({table, std::string(name)});
  };
  // 10000 has one product and 20000 has two; any other id is free. This separates the idUsed case
  // from the idOfSeveral case.
  c.productsWithId = [](std::string_view id) -> size_t { return id == "10000" ? 1 : id == "20000" ? 2 : 0; };
  return c;
}

// The detail is written in UTF-8 and stored in Big5, in the form the plan reports.
LineProblem problem(size_t line, std::optional<ImportColumn> column, ImportProblem p, std::string_view detailUtf8 = "") {
  return {line, column, p, big5(detailUtf8)};
}

}  // namespace

// gtest prints a LineProblem this way in failure messages. A problem with no column shows -1, and
// the detail is shown in UTF-8.
void PrintTo(const LineProblem& p, std::ostream* out) {
  *out << "{line " << p.line << ", column " << (p.column ? static_cast<int>(*p.column) : -1) << ", problem "
       << static_cast<int>(p.problem) << ", '" << big5ToUtf8Replacing(p.detail) << "'}";
}

TEST(ImportPlan, NamesEveryProblemByLineAndColumn) {
  using C = ImportColumn;
  using P = ImportProblem;
  const struct {
    const char* what;
    std::string file;
    ImportChoices choices;
    std::vector<LineProblem> problems;
  } cases[] = {
      {"a sound new line", header + "30000,新產品,軟件,會計,套,1,2.5,3,http://x,簡介\r\n", {}, {}},
      {"no name, no id", header + ",,軟件,,,0,0,0,,\r\n", {},
       {problem(2, C::id, P::noId), problem(2, C::name, P::noName)}},
      {"prices that are not numbers; an empty one is 0", header + "1,a,,,,12元,,1e99,,\r\n", {},
       {problem(2, C::purchasePrice, P::notANumber, "12元"), problem(2, C::totalQuantity, P::notANumber, "1e99")}},
      {"unknown lookup names are refused by default", header + "1,a,玩具,會計,箱,0,0,0,,\r\n", {},
       {problem(2, C::category, P::unknownLookup, "玩具"), problem(2, C::unit, P::unknownLookup, "箱")}},
      {"and created when chosen", header + "1,a,玩具,會計,箱,0,0,0,,\r\n", {.createLookups = true}, {}},
      {"a stored id is refused by default", header + "10000,a,,,,0,0,0,,\r\n", {}, {problem(2, C::id, P::idUsed)}},
      {"and updates its product when chosen", header + "10000,a,,,,0,0,0,,\r\n", {.updateExisting = true}, {}},
      {"never when several products have it", header + "20000,a,,,,0,0,0,,\r\n", {.updateExisting = true},
       {problem(2, C::id, P::idOfSeveral)}},
      {"an id an earlier line has", header + "1,a\r\n2,b\r\n1,c\r\n", {}, {problem(4, C::id, P::idRepeated, "2")}},
      {"characters Big5 lacks, per column", header + "1,简中😀,,,,0,0,0,,说\r\n", {},
       {problem(2, C::name, P::unconvertible, "U+7B80 U+1F600"),
        problem(2, C::description, P::unconvertible, "U+8BF4")}},
      {"data beyond the header, and a quote never closed", header + "1,a,,,,0,0,0,,,extra\r\n2,\"b\r\n", {},
       {problem(2, std::nullopt, P::beyondColumns, "extra"), problem(3, std::nullopt, P::unclosedQuote)}},
      {"a line break inside a quoted cell: the next line's number follows the file",
       header + "1,\"a\r\nb\"\r\n,c\r\n", {}, {problem(4, C::id, P::noId)}},
      {"no id column", "名稱\r\na\r\n", {}, {problem(1, C::id, P::missingColumn)}},
      {"nothing but blank rows", ",,\r\n\r\n", {}, {problem(1, std::nullopt, P::noRows)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case is read as UTF-8, against a freshly seeded catalogue.
    const ImportPlan plan = planImport(c.file, CsvEncoding::utf8, c.choices, seededCatalogue());
    EXPECT_EQ(plan.problems, c.problems);
    // A plan is storable exactly when it has no problems.
    EXPECT_EQ(plan.storable(), c.problems.empty());
  }
}

// The file starts with a UTF-8 byte-order mark and has an unknown column. Its columns are in their
// own order, followed by a blank row and a quoted cell holding a line break.
TEST(ImportPlan, ReadsTheExportsColumnsInAnyOrderInEitherEncoding) {
  const std::string file = "\xEF\xBB\xBF備註,銷售價格,名稱,編號,類別\r\n"
                           "x,-1.5,'=HYPERLINK(\"\"),10000,玩具\r\n"
                           ",,,,\r\n"
                           "y,\"7\",\"兩行\r\n文字\",30000,玩具\r\n";
  for (const CsvEncoding encoding : {CsvEncoding::utf8, CsvEncoding::big5}) {
    SCOPED_TRACE(encoding == CsvEncoding::utf8 ? "UTF-8" : "Big5");
    // The Big5 variant drops the three mark bytes and converts the rest.
    const std::string bytes = encoding == CsvEncoding::utf8 ? file : big5(file.substr(3));
    // Both choices are on, so 10000 becomes an update and 玩具 a lookup to create.
    const ImportPlan plan = planImport(bytes, encoding, {.createLookups = true, .updateExisting = true}, seededCatalogue());
    EXPECT_EQ(plan.problems, std::vector<LineProblem>{});
    // An unknown header is skipped and reported, not refused.
    EXPECT_EQ(plan.ignoredHeaders, std::vector<std::string>{big5("備註")});
    EXPECT_TRUE(plan.has(ImportColumn::salePrice));
    // Columns the file lacks are reported absent, which tells them apart from empty cells.
    EXPECT_FALSE(plan.has(ImportColumn::purchasePrice));
    EXPECT_EQ(plan.newLookups[0], std::vector<std::string>{big5("玩具")});
    ASSERT_EQ(plan.products.size(), 2u);
    const ImportedProduct& updated = plan.products[0];
    EXPECT_EQ(updated.line, 2u);
    EXPECT_TRUE(updated.update);
    // The leading apostrophe is removed and the doubled quotes are undone.
    EXPECT_EQ(updated.name, "=HYPERLINK(\"\")");
    EXPECT_EQ(updated.salePrice, -1.5f);
    const ImportedProduct& added = plan.products[1];
    EXPECT_EQ(added.line, 4u);
    EXPECT_FALSE(added.update);
    // The line break inside the quoted cell is kept as CRLF.
    EXPECT_EQ(added.name, big5("兩行\r\n文字"));
    EXPECT_EQ(added.lookups[0], big5("玩具"));
  }
}
