// The import pages over HTTP: upload, preview, store; a round trip through
// the export; nothing stored after a refusal or a failure.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <tuple>

#include "changelog.h"
#include "pages/page_checks.h"

namespace {

// Each test gets a fresh PageServer and an admin session on it. The helpers send the import pages'
// requests and count rows inside the server's own transactions. site is declared before session,
// so it is built first, and session's initializer can ask it for a session.
class ImportPages : public ::testing::Test {
 protected:
  // The session number as text, for forms the tests build by hand.
  std::string s() const { return std::to_string(session); }

  // The preview of a file uploaded through the form, decoded to UTF-8.
  std::string upload(const std::string& bytes, PageServer& into, db_int4 as) {
    // The boundary only has to be absent from the uploaded bytes. The file always travels as the
    // part named "file", called products.csv and typed text/csv, whatever it holds.
    const std::string boundary = "----tavro-import-boundary";
    const std::string body = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"products.csv\"\r\n"
                             "Content-Type: text/csv\r\n\r\n" +
                             bytes + "\r\n--" + boundary + "--\r\n";
    // Content-Length is body.size(), a byte count, so multibyte characters in the file are counted
    // as the bytes they are. The page runs under the session given, so its rights apply.
    const std::string reply = into.browserRequest(
        "POST /?page=previewImport&session=" + std::to_string(as) +
            " HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=" + boundary +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
        body);
    // Everything after the first blank line is the page body. It is decoded from Big5, replacing
    // what does not decode, so tests can look for UTF-8 literals in it.
    return big5ToUtf8Replacing(reply.substr(reply.find("\r\n\r\n") + 4));
  }
  // The fixture's own server and admin session.
  std::string upload(const std::string& bytes) { return upload(bytes, site, session); }

  // A hidden field's value in a page.
  static std::string field(const std::string& page, const std::string& name) {
    std::smatch m;
    // The pattern needs an unquoted name and a single-quoted value. If no field is written that
    // way, the result is "", which sends an empty token or fingerprint.
    if (!std::regex_search(page, m, std::regex("name=" + name + " value='([^']*)'"))) return "";
    return m[1];
  }

  // The store (or a preview again) of the previewed file with the choices.
  std::string send(const std::string& page, const std::string& preview, const std::string& choices,
                   PageServer& into, db_int4 as) {
    // Carries the preview's token and fingerprint forward. choices is appended raw, so it must
    // begin with "&". Posting to previewImport plans the same upload again with the new choices;
    // posting to storeImport stores it.
    return into.post("page=" + page + "&session=" + std::to_string(as) +
                     "&token=" + field(preview, "token") + "&fingerprint=" + field(preview, "fingerprint") + choices);
  }
  // With no choices, the store runs with the defaults, which refuse unknown lookup names and used
  // ids, as the tests show.
  std::string store(const std::string& preview, const std::string& choices = "") {
    return send("storeImport", preview, choices, site, session);
  }

  // The body is returned undecoded, so a test can compare it byte for byte with a file built from
  // an earlier export.
  std::string exported(PageServer& from, db_int4 as, const char* encoding) {
    const std::string reply =
        from.rawGet("/?page=exportProduct&session=" + std::to_string(as) + "&encoding=" + encoding);
    return reply.substr(reply.find("\r\n\r\n") + 4);
  }

  // Counts the HistoryEntry rows whose tableName is table, that is, the history recorded for that
  // table. The result is what select returns.
  size_t count(const char* table) {
    return site.inTransaction([&] {
      tavroCursor<HistoryEntry> entries;
      BoundQuery q;
      q.text("tableName=").string(table);
      return entries.select(q);
    });
  }
  // The object id of the category named utf8 (in the calling transaction).
  static oid_t lookupNamed(const char* utf8) {
    // value() assumes the name converts to Big5; every caller passes one that does.
    const std::string name = utf8ToBig5(utf8).value();
    BoundQuery q;
    q.text("name=").string(name.c_str());
    tavroCursor<ProductCategory> categories;
    // The oid of the first category with that name, or 0 when none has it.
    return categories.select(q) != 0 ? categories.currentId().getOid() : 0;
  }
  // The number of Product rows. It is 1 on a fresh site before any store, as the second test
  // shows.
  size_t products() {
    return site.inTransaction([] {
      tavroCursor<Product> all;
      return all.select();
    });
  }

  PageServer site;
  db_int4 session = site.sessionFor("admin");
};

const std::string header = "編號,名稱,類別,種類,單位,採購價格,銷售價格,總存量,網站,簡介\r\n";

}  // namespace

// The export of a catalogue imported into an emptied one (creating its
// lookup names again) is the export it came from, in both encodings:
// texts with quotes, commas, line breaks, formula starters and Big5 trail
// bytes that are ASCII come back whole.
TEST_F(ImportPages, AnExportImportedIntoAnEmptiedCatalogueGivesItBack) {
  // Three products with awkward texts go straight into the database: a formula-like name, quotes,
  // commas and a line break, a negative price, 0.1 (not exact as a float) and 1e7.
  site.inTransaction([&] {
    const struct {
      const char* id;
      const char* name;
      float price;
      const char* description;
    } made[] = {{"20001", "=HYPERLINK(\"http://x\")", -1.5f, "兩行\r\n文字, 與 \"引號\""},
                {"20002", "許功蓋 'a", 0.1f, "@1"},
                {"20003", "'+1", 1e7f, ""}};
    for (const auto& m : made) {
      const std::string name = utf8ToBig5(m.name).value();
      const std::string description = utf8ToBig5(m.description).value();
      Product p;
      p.id = m.id;
      p.name = name.c_str();
      p.description = description.c_str();
      p.salePrice = m.price;
      // All go into the category 硬件, so removing it later forces the import to ask for that lookup
      // again.
      p.category = dbReference<ProductCategory>(lookupNamed("硬件"));
      insertWithOwnId(p);
    }
    return 0;
  });
  // Each round exports what the previous round imported, then empties the catalogue and reads the
  // export back.
  for (const char* encoding : {"utf8", "big5"}) {
    SCOPED_TRACE(encoding);
    const std::string file = exported(site, session, encoding);
    site.inTransaction([&] {
      // Removes every product and the category, so the import must add all products and create the
      // lookup.
      tavroCursor<Product> all(dbCursorForUpdate);
      if (all.select() != 0) all.removeAllSelected();
      tavroCursor<ProductCategory> hardware(dbCursorForUpdate);
      hardware.at(dbReference<ProductCategory>(lookupNamed("硬件")));
      hardware.remove();
      return 0;
    });
    const std::string preview = upload(file);
    expectFragments(preview, {std::string("<option value=") + encoding + " selected>",
                              "<TR><TD>2<TD>類別<TD>沒有這名稱的記錄: 硬件</TR>"});
    // With lookups=create, previewing again lists the category to add. The problem table is gone
    // and the save button appears.
    const std::string creating = send("previewImport", preview, "&lookups=create", site, session);
    expectFragments(creating, {"<BR>加入類別: 硬件", "value=儲存"}, {"<TH>問題"});
    // Four products are added: the three made here and the one the fresh site already holds.
    // Exactly one category is created.
    expectFragments(store(creating, "&lookups=create"),
                    {"成功匯入產品", "加入產品: 4, 更改產品: 0, 加入類別: 1, 加入種類: 0, 加入單位: 0"});
    // The round trip is byte for byte, in both encodings.
    EXPECT_EQ(exported(site, session, encoding), file);
  }
  EXPECT_SOUND(site.db());
}

TEST_F(ImportPages, PreviewNamesEachBadLineAndStoresNothingOfIt) {
  const std::string file = header +
                           "30000,新產品,軟件,會計,套,1,2,3,,\r\n"
                           "30001,,玩具,會計,套,一,2,3,,\r\n"
                           "10000,简😀,軟件,會計,套,1,2,3,,\r\n";
  const std::string preview = upload(file);
  expectFragments(preview,
                  {"<TR><TD>3<TD>名稱<TD>沒有名稱.</TR>", "<TR><TD>3<TD>類別<TD>沒有這名稱的記錄: 玩具</TR>",
                   "<TR><TD>3<TD>採購價格<TD>不是數字: 一</TR>", "<TR><TD>4<TD>編號<TD>編號已被其他產品使用.</TR>",
                   "<TR><TD>4<TD>名稱<TD>Big5 沒有的字元: U+7B80 U+1F600</TR>",
                   "<TR><TD>2<TD>加入<TD>30000<TD>新產品", "<option value=utf8 selected>"},
                  {"value=儲存"});
  // The store refuses what the preview refused, even when asked directly.
  expectFragments(store(preview, "&encoding=utf8"), {"資料有問題, 沒有儲存任何資料.", "沒有名稱."});
  EXPECT_EQ(products(), 1u);

  // Other choices make lines 3 and 4 acceptable but for their texts.
  const std::string again = send("previewImport", preview, "&encoding=utf8&lookups=create&existing=update", site, session);
  expectFragments(again, {"<TR><TD>4<TD>名稱<TD>Big5 沒有的字元", "<BR>加入類別: 玩具", "<TD>4<TD>更改<TD>10000"},
                  {"沒有這名稱的記錄", "編號已被其他產品使用", "value=儲存"});
  // A preview stores nothing: no product, and no history for a category.
  EXPECT_EQ(products(), 1u);
  EXPECT_EQ(count("ProductCategory"), 0u);
  EXPECT_SOUND(site.db());
}

TEST_F(ImportPages, StoresEveryLineWithItsHistoryAndOnlyTheBytesPreviewed) {
  const std::string file = header +
                           "10000,Tavro會計系統 (總帳版),軟件,會計,套,250,600,0,http://www.example.com/tavro/accounting,\r\n"
                           "30000,新產品,玩具,會計,套,1,2,3,,\r\n";
  const std::string preview = upload(file);
  const std::string choices = "&encoding=utf8&lookups=create&existing=update";
  const std::string ready = send("previewImport", preview, choices, site, session);
  expectFragments(ready, {"value=儲存"});

  // A fingerprint of 32 '0' characters stands for bytes other than the ones previewed, and the
  // token "x" names no upload. Both must be refused without storing.
  const struct {
    const char* what;
    std::string form;
    std::string message;
  } refused[] = {
      {"other bytes than previewed", "page=storeImport&session=" + s() + "&token=" + field(ready, "token") +
                                         "&fingerprint=" + std::string(32, '0') + choices,
       "檔案與預覽的不同, 請重新預覽."},
      {"no such token", "page=storeImport&session=" + s() + "&token=x&fingerprint=" + field(ready, "fingerprint") + choices,
       "找不到上傳的檔案, 請重新上傳."},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    expectFragments(site.post(r.form), {r.message});
    EXPECT_EQ(products(), 1u);
  }
  // An employee who may only log in is refused the store, even with a valid token and fingerprint.
  site.addEmployee("clerk", "pass", permitLogin);
  expectFragments(site.post("page=storeImport&session=" + std::to_string(site.sessionFor("clerk")) + "&token=" +
                            field(ready, "token") + "&fingerprint=" + field(ready, "fingerprint") + choices),
                  {"員工沒有使用這功能的權限."});

  // One product added, one changed and one category created.
  expectFragments(store(ready, choices), {"加入產品: 1, 更改產品: 1, 加入類別: 1"});
  EXPECT_EQ(products(), 2u);
  // Two Product history entries, one for the added line and one for the changed line.
  EXPECT_EQ(count("Product"), 2u);
  EXPECT_EQ(count("ProductCategory"), 1u);
  // Only the entry selected by action=2 is decoded, and the salePrice change is expected in it.
  const std::vector<FieldChange> changed = site.inTransaction([] {
    tavroCursor<HistoryEntry> entries;
    entries.select("tableName='Product' and action=2");
    return changedFields(entries->fields);
  });
  EXPECT_NE(std::find(changed.begin(), changed.end(), FieldChange{"salePrice", "500", "600"}), changed.end());
  // The file's name for 10000 equals the stored one, so it appears in no change.
  EXPECT_EQ(std::find_if(changed.begin(), changed.end(), [](const FieldChange& c) { return c.field == "name"; }),
            changed.end())
      << "fields the file leaves as they were are no change";
  // Stored once, then let go: sending the form again stores nothing more.
  expectFragments(store(ready, choices), {"找不到上傳的檔案"});
  // The token is spent by the first store, so the repeated form added nothing.
  EXPECT_EQ(products(), 2u);
  EXPECT_SOUND(site.db());
}

// A change that fails part way is rolled back whole, although the server
// commits whatever a page leaves in its transaction.
TEST(AllOrNothing, AFailedChangeLeavesNothingStored) {
  // A page that inserts a product inside allOrNothing and then throws. allOrNothing reports false,
  // and the page still returns normally, so the server commits its transaction.
  const auto failing = [](WWWconnection& con) {
    beginPage();
    const bool stored = allOrNothing([] {
      Product p;
      p.id = "99999";
      insertWithOwnId(p);
      throw std::runtime_error("disk full");
    });
    Html(con).markup("Content-type: text/html\r\n\r\n").text(stored ? "stored" : "rolled back");
    return true;
  };
  // Runs a server with only this extra page registered.
  PageServer site(true, {{"failingChange", failing}});
  EXPECT_NE(site.get("page=failingChange").find("rolled back"), std::string::npos);
  // idOf gives 0 when no product has the id, so the insert was undone.
  EXPECT_EQ(site.idOf<Product>("99999"), 0u);
  EXPECT_SOUND(site.db());
}

// Files that LibreOffice saved from an export (fixtures/make_fixtures.sh):
// every text quoted, LF line ends, UTF-8 without a byte-order mark or
// Big5. Both read as the same catalogue: the second import changes nothing.
TEST_F(ImportPages, FilesSavedByASpreadsheetProgramInEitherEncoding) {
  // The first file adds three products and changes the one the site starts with. The second, the
  // same catalogue in Big5, counts all four as changed.
  const struct {
    const char* file;
    const char* encoding;
    std::string stored;
  } saved[] = {{"libreoffice-utf8.csv", "utf8", "加入產品: 3, 更改產品: 1"},
               {"libreoffice-big5.csv", "big5", "加入產品: 0, 更改產品: 4"}};
  // The Product history count after the first file. The second file must add none, since its
  // values equal the stored ones.
  size_t entries = 0;
  for (const auto& f : saved) {
    SCOPED_TRACE(f.file);
    // Binary mode keeps the bytes and the LF line ends as saved.
    std::ifstream in(std::string(TAVRO_SOURCE_DIR_PATH) + "/tests/spreadsheet/fixtures/" + f.file, std::ios::binary);
    const std::string preview = upload(std::string(std::istreambuf_iterator<char>(in), {}));
    expectFragments(preview, {std::string("<option value=") + f.encoding + " selected>"});
    // existing=update is needed because the files carry the id the site already holds.
    const std::string ready = send("previewImport", preview, "&existing=update", site, session);
    // The formula name comes through as text, HTML-escaped, and the preview shows no problem
    // table.
    expectFragments(ready, {"<TD>20001<TD>=HYPERLINK(&quot;http://x&quot;)<TD>硬件"}, {"<TH>問題"});
    expectFragments(store(ready, "&existing=update"), {f.stored});
    if (entries == 0) entries = count("Product");
  }
  EXPECT_EQ(count("Product"), entries) << "the second file changed nothing";
  // Product 20002 read back: the quote in its name and the "@1" description stay as plain text,
  // and its quantity is 2.5.
  const auto [name, description, quantity] = site.inTransaction([] {
    tavroCursor<Product> products;
    products.select("id='20002'");
    return std::tuple(big5ToUtf8Replacing(products->name), big5ToUtf8Replacing(products->description),
                      products->totalQuantity);
  });
  EXPECT_EQ(name, "許功蓋 'a");
  EXPECT_EQ(description, "@1");
  EXPECT_EQ(quantity, 2.5f);
  EXPECT_SOUND(site.db());
}
