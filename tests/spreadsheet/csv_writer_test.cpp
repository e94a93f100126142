// The CSV files the export pages and tavro-db write.
#include <gtest/gtest.h>

#include <functional>

#include "big5.h"
#include "csv.h"

// Every case here is ASCII, so finishing as Big5 leaves the bytes exactly as written, with CR LF
// after the row.
TEST(CsvWriter, QuotesWhatWouldSplitACellAndDisarmsFormulas) {
  const struct {
    const char* what;
    std::function<void(CsvWriter&)> write;
    std::string expected;
  } cases[] = {
      {"plain cells", [](CsvWriter& w) { w.text("abc"); w.text(""); w.number(12.3f); }, "abc,,12.3\r\n"},
      {"comma, quote and line break stay inside one cell",
       [](CsvWriter& w) { w.text("a,b"); w.text("say \"hi\""); w.text("two\r\nlines"); },
       "\"a,b\",\"say \"\"hi\"\"\",\"two\r\nlines\"\r\n"},
      {"formula starters become text", [](CsvWriter& w) {
         // Each starter gets a leading apostrophe. "\rx" is also quoted, because its carriage
         // return would split the row, and the apostrophe goes inside the quotes.
         for (const char* t : {"=1+2", "+1", "-1", "@SUM(A1)", "\tx", "\rx"}) w.text(t);
       }, "'=1+2,'+1,'-1,'@SUM(A1),'\tx,\"'\rx\"\r\n"},
      {"a leading apostrophe is doubled, so one dropped gives it back", [](CsvWriter& w) { w.text("'a"); },
       "''a\r\n"},
      {"a formula with a comma is quoted around the apostrophe", [](CsvWriter& w) { w.text("=A1,B1"); },
       "\"'=A1,B1\"\r\n"},
      {"negative numbers stay numbers", [](CsvWriter& w) { w.number(-5.0f); w.integer(-7); }, "-5,-7\r\n"},
      {"a 4-byte real as it reads back, not widened", [](CsvWriter& w) { w.number(0.1f); w.number(1e20f); },
       "0.1,1e+20\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CsvWriter w;
    c.write(w);
    w.endRow();
    EXPECT_EQ(w.finish(CsvEncoding::big5), c.expected);
  }
}

TEST(CsvWriter, WritesUtf8WithAByteOrderMarkOrBig5) {
  // The same writer is finished twice, once in each encoding.
  const std::string name = *utf8ToBig5("許功蓋");  // Big5 trail bytes 0x5C, 0x40 ('\' and '@')
  CsvWriter w;
  w.text(name);
  w.text("\xA4");  // a lone lead byte: no Big5 character
  w.endRow();
  // Big5 output passes the bytes through as they are, the lone lead byte 0xA4 included.
  EXPECT_EQ(w.finish(CsvEncoding::big5), name + ",\xA4\r\n");
  // UTF-8 output starts with a byte-order mark. A byte that forms no Big5 character becomes
  // U+FFFD, bytes EF BF BD.
  EXPECT_EQ(w.finish(CsvEncoding::utf8), "\xEF\xBB\xBF許功蓋,\xEF\xBF\xBD\r\n");
}
