// Reading CSV files back: the rows and cells, the encoding a file is in,
// and its texts as Big5 with every character Big5 lacks named.
#include <gtest/gtest.h>

#include "big5.h"
#include "big5text.h"
#include "csvreader.h"

namespace {

using Cells = std::vector<std::vector<std::string>>;

// Only the cells are kept, so case tables can compare rows without their line numbers or quote
// flags.
Cells cellsOf(const std::vector<CsvRow>& rows) {
  Cells cells;
  for (const CsvRow& row : rows) cells.push_back(row.cells);
  return cells;
}

}  // namespace

TEST(CsvReader, SplitsRowsAndCellsAsSpreadsheetsWriteThem) {
  const struct {
    const char* what;
    std::string file;
    Cells cells;
    std::vector<size_t> lines;
  } cases[] = {
      {"CR LF rows, no line break at the end", "a,b\r\nc,d", {{"a", "b"}, {"c", "d"}}, {1, 2}},
      {"LF and CR alone end rows too; a last line break adds no row", "a\nb\rc\n", {{"a"}, {"b"}, {"c"}}, {1, 2, 3}},
      {"empty cells and an empty line", "a,,\r\n\r\n,b\r\n", {{"a", "", ""}, {""}, {"", "b"}}, {1, 2, 3}},
      {"quoted comma, doubled quote and line breaks stay in the cell; lines still count",
       "\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\nhere\"\r\nnext", {{"a,b", "say \"hi\"", "two\r\nlines\nhere"}, {"next"}},
       {1, 4}},
      {"a quote inside an unquoted cell is a character", "5\" disk,x", {{"5\" disk", "x"}}, {1}},
      {"text after a closing quote is kept", "\"ab\"c,d", {{"abc", "d"}}, {1}},
      {"the byte-order mark is no part of the first cell", "\xEF\xBB\xBF編號,名稱\r\n", {{"編號", "名稱"}}, {1}},
      {"Big5 trail bytes that are ASCII ('\\', '@', '|') split nothing",
       *utf8ToBig5("許功蓋,ok") + "\r\n", {{*utf8ToBig5("許功蓋"), "ok"}}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<CsvRow> rows = readCsv(c.file);
    EXPECT_EQ(cellsOf(rows), c.cells);
    std::vector<size_t> lines;
    for (const CsvRow& row : rows) {
      lines.push_back(row.line);
      EXPECT_FALSE(row.unclosedQuote);
    }
    EXPECT_EQ(lines, c.lines);
  }
  // A quote that is never closed runs the cell to the end of the input, taking the line break and
  // "d" with it. That row is flagged with unclosedQuote.
  const std::vector<CsvRow> unclosed = readCsv("a\r\n\"b,c\r\nd");
  ASSERT_EQ(unclosed.size(), 2u);
  EXPECT_EQ(unclosed[1].cells, std::vector<std::string>{"b,c\r\nd"});
  EXPECT_TRUE(unclosed[1].unclosedQuote);
}

TEST(CsvReader, RecognisesTheEncodingAndUndoesTheFormulaGuard) {
  // A byte-order mark, plain ASCII or well-formed UTF-8 all mean UTF-8.
  EXPECT_EQ(detectCsvEncoding("\xEF\xBB\xBF" "abc"), CsvEncoding::utf8);
  EXPECT_EQ(detectCsvEncoding("plain,ascii\r\n"), CsvEncoding::utf8);
  EXPECT_EQ(detectCsvEncoding("軟件,硬件"), CsvEncoding::utf8);
  EXPECT_EQ(detectCsvEncoding(*utf8ToBig5("軟件,硬件")), CsvEncoding::big5);
  // Any byte run that is not well-formed UTF-8, whether overlong, a surrogate or cut short, is
  // taken as Big5.
  EXPECT_EQ(detectCsvEncoding("\xC0\x80"), CsvEncoding::big5);          // overlong
  EXPECT_EQ(detectCsvEncoding("\xED\xA0\x80"), CsvEncoding::big5);      // a surrogate
  EXPECT_EQ(detectCsvEncoding("\xE4\xB8"), CsvEncoding::big5);          // cut short

  // Exactly one leading apostrophe is removed, and only when another character follows that the
  // writer would have guarded (=, -, an apostrophe or a tab). So "'a" and a lone "'" stay as they
  // are, and "''a" loses only the first apostrophe.
  const struct {
    const char* cell;
    const char* text;
  } guards[] = {{"'=1+2", "=1+2"}, {"'-5", "-5"}, {"''a", "'a"}, {"'\tx", "\tx"},
                {"'a", "'a"},      {"'", "'"},    {"=1", "=1"},  {"", ""}};
  for (const auto& g : guards) EXPECT_EQ(withoutFormulaGuard(g.cell), g.text) << g.cell;
}

TEST(Big5Text, NamesEveryCharacterItCannotStore) {
  // zhong holds the Big5 bytes of 中, and the expected outputs are built from it.
  const std::string zhong = *utf8ToBig5("中");
  const struct {
    const char* what;
    bool fromUtf8;
    std::string input;
    std::string big5;
    // From UTF-8, characters Big5 lacks are dropped and named once each as U+ code points, even
    // when they repeat (简 appears twice). Bytes that are not UTF-8 are named as 0x values. From
    // Big5, a byte that leads nothing (0x80) and a lead byte with no trail (0xA4 at the end) are
    // dropped and named.
    std::vector<std::string> faults;
  } cases[] = {
      {"traditional Chinese and ASCII", true, "中 a1", zhong + " a1", {}},
      {"a simplified character and an emoji, named once each", true, "简中😀简", zhong, {"U+7B80", "U+1F600"}},
      {"a byte that is not UTF-8", true, "a\xFF" "b", "ab", {"0xFF"}},
      {"Big5 as it is", false, zhong + "x", zhong + "x", {}},
      {"a lone lead byte and a byte that leads nothing", false, "a\x80" + zhong + "\xA4", "a" + zhong, {"0x80", "0xA4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Big5Text t = c.fromUtf8 ? big5FromUtf8(c.input) : checkedBig5(c.input);
    EXPECT_EQ(t.big5, c.big5);
    EXPECT_EQ(t.faults, c.faults);
  }
  // The table agrees with the converter on a whole text of common
  // characters, those with ASCII trail bytes among them.
  const std::string sample = "許功蓋會計系統總帳版軟件硬件其他產品類別種類單位兀嗀";
  // The sample includes characters whose trail bytes are ASCII, so this checks the table and the
  // converter byte for byte.
  EXPECT_EQ(big5FromUtf8(sample).big5, *utf8ToBig5(sample));
}
