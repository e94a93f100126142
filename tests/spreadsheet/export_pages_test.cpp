// The export pages: the product list's selection and the lookup tables as
// CSV downloads, in UTF-8 with a byte-order mark or in Big5.
#include <gtest/gtest.h>

#include "pages/page_checks.h"

namespace {

// The body of a raw reply (after the blank line), and its head.
std::pair<std::string, std::string> split(const std::string& reply) {
  // The pair is head then body. Without a blank line, the head is the whole reply and the body is
  // empty.
  const size_t end = reply.find("\r\n\r\n");
  return {reply.substr(0, end), end == std::string::npos ? "" : reply.substr(end + 4)};
}

}  // namespace

TEST(ExportPages, DownloadTheListedProductsAndTheLookupTables) {
  PageServer site;
  const std::string s = "&session=" + std::to_string(site.sessionFor("admin"));
  // Product 20000 mixes a formula start, quotes, a line break and a negative price, so the export
  // must guard, quote and double in a single cell.
  site.inTransaction([] {
    tavroCursor<ProductCategory> categories;
    categories.select("id='101'");
    Product p;
    p.id = "20000";
    p.name = "=HYPERLINK(\"http://x\"),\"two\r\nlines\"";
    p.salePrice = -1.5f;
    p.category = categories.currentId();
    insertWithOwnId(p);
    return 0;
  });
  const std::string sampleRow = "10000,Tavro會計系統 (總帳版),軟件,會計,套,250,500,0,http://www.example.com/tavro/accounting,";
  const std::string header = "編號,名稱,類別,種類,單位,採購價格,銷售價格,總存量,網站,簡介\r\n";
  // Each case lists fragments that must appear and must not. The name search drops 20000, and
  // category 999999 matches nothing, which leaves only the byte-order mark and the header. In Big5
  // there is no byte-order mark.
  const struct {
    const char* what;
    std::string query;
    std::string contentType;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"every product, greatest id first", "page=exportProduct" + s, "text/csv; charset=utf-8",
       {"\xEF\xBB\xBF" + header + "20000,\"'=HYPERLINK(\"\"http://x\"\"),\"\"two\r\nlines\"\"\",硬件,,,0,-1.5,0,,\r\n" +
        sampleRow}, {}},
      {"the list's name search", "page=exportProduct" + s + "&name=Tavro", "text/csv; charset=utf-8",
       {header + sampleRow}, {"20000"}},
      {"the list's category filter", "page=exportProduct" + s + "&category=999999", "text/csv; charset=utf-8",
       {"\xEF\xBB\xBF" + header}, {"10000", "20000"}},
      {"Big5", "page=exportProduct&encoding=big5" + s, "text/csv; charset=big5", {header, sampleRow}, {"\xEF\xBB\xBF"}},
      {"units", "page=exportLookup&table=unit" + s, "text/csv; charset=utf-8", {"\xEF\xBB\xBF編號,名稱\r\n100,套\r\n"}, {}},
      {"categories by default", "page=exportLookup" + s, "text/csv; charset=utf-8",
       {"100,軟件\r\n101,硬件\r\n102,其他\r\n"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each reply must be a downloadable attachment of the stated content type.
    const auto [head, body] = split(site.rawGet("/?" + c.query));
    EXPECT_NE(head.find("Content-type: " + c.contentType), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Disposition: attachment; filename="), std::string::npos) << head;
    const bool big5 = c.contentType.ends_with("big5");
    // A Big5 body is decoded to UTF-8 first, so the same UTF-8 fragments can be matched.
    const std::string text = big5 ? big5ToUtf8Replacing(body) : body;
    expectFragments(text, c.present, c.absent);
  }
  // Without the permission: the error page, no file.
  site.addEmployee("clerk", "pass", permitLogin);
  // A clerk with only login permission gets the error page, whose head carries no CSV type.
  EXPECT_EQ(split(site.rawGet("/?page=exportProduct&session=" + std::to_string(site.sessionFor("clerk")))).first
                .find("text/csv"),
            std::string::npos);
  // The search page's export link carries the same name filter, so the download matches the listed
  // products.
  expectFragments(site.get("page=searchProduct" + s + "&name=Tavro"),
                  {"<a href='?page=exportProduct" + s + "&encoding=utf8&name=Tavro'>匯出CSV (UTF-8)</a>",
                   "<a href='?page=exportLookup" + s + "&table=unit'>匯出單位</a>"});
}
