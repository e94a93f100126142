// The product pages over real HTTP: the staff's list and the public
// catalogue, the form with its suggested id and selection lists, insert,
// update with the version check, delete, and the values a browser must not
// be able to turn into script or a broken list.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "page_checks.h"

namespace {

// Text that has no Big5 form becomes the marker "(not Big5)", so a test compares against a plainly
// wrong value instead of failing inside the conversion.
std::string big5(const std::string& utf8) { return utf8ToBig5(utf8).value_or("(not Big5)"); }

// Same marker the other way, for stored bytes that are not valid Big5.
std::string utf8(const char* big5Text) { return big5ToUtf8(big5Text).value_or("(not Big5)"); }

// What a test stores as a product; lookup fields are object ids (0: none).
struct NewProduct {
  // The id is stored as given, without conversion.
  std::string id;
  std::string name;  // UTF-8
  std::string website = "http://example.com/";
  // The three lookup oids become dbReference values; 0 leaves the product with no category, style
  // or unit.
  oid_t category = 0;
  oid_t style = 0;
  oid_t unit = 0;
  real4 salePrice = 0;
};

// A product as stored, its texts in UTF-8.
struct StoredProduct {
  // stored() converts name and description from Big5 to UTF-8; id and website come back as stored.
  std::string id, name, website, description;
  real4 purchasePrice, salePrice, totalQuantity;
  oid_t category, style, unit, modifiedBy;
  db_int4 oid;
  // The version is a one-byte integer, so VersionWrapsFrom127 expects 127 to be followed by -128.
  db_int1 version;
};

class ProductPages : public ::testing::Test {
 protected:
  // Staff pages take the session from the query, and a visitor's requests carry none.
  std::string asStaff(const std::string& query, db_int4 session) {
    return site.get(query + "&session=" + std::to_string(session));
  }
  std::string asAdmin(const std::string& query) { return asStaff(query, admin); }
  std::string postAsAdmin(const std::string& form) { return site.post(form + "&session=" + std::to_string(admin)); }

  // T must have id and name fields. The name is stored in Big5, and the oid of the new record is
  // returned.
  template <class T>
  oid_t addLookup(const char* id, const std::string& name) {
    // The Big5 text is held outside the transaction, so the pointer given to record.name stays
    // valid until the insert.
    const std::string stored = big5(name);
    return site.inTransaction([&] {
      T record;
      record.id = id;
      record.name = stored.c_str();
      return insertWithOwnId(record, site.db()).getOid();
    });
  }

  oid_t addProduct(const NewProduct& p) {
    // Converted before the transaction for the same reason: product.name points into this string.
    const std::string name = big5(p.name);
    return site.inTransaction([&] {
      Product product;
      product.id = p.id.c_str();
      product.name = name.c_str();
      product.website = p.website.c_str();
      product.category = dbReference<ProductCategory>(p.category);
      product.style = dbReference<ProductStyle>(p.style);
      product.unit = dbReference<ProductUnit>(p.unit);
      product.salePrice = p.salePrice;
      return insertWithOwnId(product, site.db()).getOid();
    });
  }

  // Looks the product up by oid and gives nullopt when none matches. This is how the delete tests
  // see that a product is gone.
  std::optional<StoredProduct> stored(oid_t oid) {
    return site.inTransaction([&]() -> std::optional<StoredProduct> {
      BoundQuery q;
      q.text("oid=").integer(static_cast<db_int4>(oid));
      tavroCursor<Product> products;
      if (products.select(q) == 0) return std::nullopt;
      const Product& p = *products.get();
      return StoredProduct{p.id,
                           utf8(p.name),
                           p.website,
                           utf8(p.description),
                           p.purchasePrice,
                           p.salePrice,
                           p.totalQuantity,
                           p.category.getOid(),
                           p.style.getOid(),
                           p.unit.getOid(),
                           p.modifiedBy.getOid(),
                           p.oid,
                           p.version};
    });
  }

  // Opens an update cursor on the record named by oid, applies change to it, and writes it back in
  // one transaction.
  template <class T>
  void update(oid_t oid, void (*change)(T&)) {
    site.inTransaction([&] {
      tavroCursor<T> records(dbCursorForUpdate);
      change(*records.at(dbReference<T>(oid)));
      records.update();
      return 0;
    });
  }

  PageServer site;
  // Members are built in declaration order, so site exists before admin's session and the seeded
  // product's oid are read from it.
  db_int4 admin = site.sessionFor("admin");
  // "10000" is the seeded product, with category 軟件, style 會計 and unit 套, as the view test shows.
  const oid_t seededProduct = site.idOf<Product>("10000");
};

// A row up to its name; the photo cell is empty (no product here has one).
std::string row(const std::string& category, const std::string& style, const std::string& id) {
  // Category, style and id cells, then the empty photo cell. The name follows the last <TD>.
  return "<TR><TD>" + category + "<TD>" + style + "<TD>" + id + "<TD><TD>";
}

// The view link carries no session, so visitors and staff get the same one.
std::string viewLink(oid_t oid) { return "<a href='?page=selectProduct&oid=" + std::to_string(oid) + "'>檢視</a>"; }

// ---------------------------------------------------------------------------
// The list

class ProductList : public ProductPages {
 protected:
  // Red is tea and plain, green is cups and plain, irish is tea and painted. With the seeded
  // product that makes 4, and each filter picks a different subset.
  void SetUp() override {
    tea = addLookup<ProductCategory>("200", "茶具");
    cups = addLookup<ProductCategory>("201", "杯");
    plain = addLookup<ProductStyle>("200", "素色");
    painted = addLookup<ProductStyle>("201", "彩繪");
    red = addProduct({"20001", "紅茶杯", "http://example.com/red", tea, plain});
    green = addProduct({"20002", "綠茶杯", "http://example.com/green", cups, plain});
    irish = addProduct({"20003", "O'Brien", "http://example.com/obrien", tea, painted});
  }

  oid_t tea = 0, cups = 0, plain = 0, painted = 0, red = 0, green = 0, irish = 0;
};

TEST_F(ProductList, FiltersAndSearchesPickTheirProducts) {
  // The filters send the oid of the category or style record, not its id text.
  const std::string teaFilter = "&category=" + std::to_string(tea);
  const std::string paintedFilter = "&style=" + std::to_string(painted);
  const std::string redRow = row("茶具", "素色", "20001") + "紅茶杯";
  const std::string greenRow = row("杯", "素色", "20002") + "綠茶杯";
  // The quote in O'Brien is expected as &#39; in the list.
  const std::string irishRow = row("茶具", "彩繪", "20003") + "O&#39;Brien";
  const std::string seededRow = row("軟件", "會計", "10000");
  struct Case {
    const char* what;
    std::string query;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // A name or id search drops the category and style filters, but the filter selects still show
  // what was chosen. A filter that is no number is ignored, while one naming no record matches
  // nothing.
  const Case cases[] = {
      {"everything, greatest id first", "", {irishRow, greenRow, redRow, seededRow, "總數: 4 --- 顯示: 1 至 4"}, {}},
      {"a category", teaFilter, {irishRow, redRow, "總數: 2"}, {greenRow, seededRow}},
      {"a category and a style", teaFilter + paintedFilter, {irishRow, "總數: 1"}, {redRow}},
      {"a name search ignores the filters but shows them",
       teaFilter + "&name=" + big5Param("茶杯"),
       {greenRow, redRow, "<option value=" + std::to_string(tea) + " selected>茶具</option>"},
       {irishRow}},
      {"an id search ignores the filters", teaFilter + "&id=20002", {greenRow, "總數: 1"}, {redRow}},
      {"a quote in a name finds it", "&name=O%27B", {irishRow, "name=name value='O&#39;B'>"}, {redRow}},
      {"a pasted condition finds nothing", "&name=" + big5Param("' or 'a'='a"), {"<P>沒有資料"}, {seededRow}},
      {"id search is exact", "&id=2000", {"<P>沒有資料"}, {}},
      {"a filter naming no record finds nothing",
       "&category=999999",
       {"<P>沒有資料", "<option value=0 >所有</option>"},
       {}},
      {"a filter that is no number is no filter",
       "&category=abc&style=",
       {seededRow, "總數: 4", "<option value=0 selected>所有"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = site.get("page=searchProduct" + c.query);
    expectFragments(body, c.present, c.absent);
  }
  // Rows come out with the greatest id first: 20003, 20002, 20001, then 10000.
  const std::string all = site.get("page=searchProduct");
  EXPECT_LT(all.find(irishRow), all.find(greenRow));
  EXPECT_LT(all.find(greenRow), all.find(redRow));
  EXPECT_LT(all.find(redRow), all.find(seededRow));
}

TEST_F(ProductList, NameSearchesMatchWholeCharacters) {
  // Each trap holds the bytes of a searched character without holding it:
  // 奶一 (A5A4 A440) holds 中's A4A4 across its two characters, 奶 matches
  // 北 (A55F) when its 5F is `_`, and 有\ (A6B3 5C) holds 許's B35C.
  const struct {
    const char* id;
    const char* name;
  } names[] = {{"30001", "中文"}, {"30002", "奶一"}, {"30003", "北京"}, {"30004", "奶茶"},
               {"30005", "許願"}, {"30006", "有\\"}, {"30007", "A1中北許"}};
  // Only id and name are set; the products have no category, style or unit.
  for (const auto& n : names) addProduct({n.id, n.name});
  const struct {
    const char* search;
    std::vector<const char*> found;
  } cases[] = {
      {"中", {"30007", "30001"}}, {"北", {"30007", "30003"}}, {"許", {"30007", "30005"}},
      {"奶", {"30004", "30002"}}, {"1中", {"30007"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    const std::string body = site.get("page=searchProduct&name=" + big5Param(c.search));
    std::vector<const char*> found;
    for (const auto& n : names) {
      if (body.find("<TD>" + std::string(n.id) + "<TD>") != std::string::npos) found.push_back(n.id);
    }
    // Sorted greatest first, so the comparison does not depend on where the ids appear in the
    // page; the page order is checked below.
    std::sort(found.begin(), found.end(), [](const char* a, const char* b) { return std::string(a) > b; });
    EXPECT_EQ(found, c.found);
    // Greatest id first, as without a search.
    if (c.found.size() == 2) {
      // With two matches, the greater id must come first in the body.
      EXPECT_LT(body.find(std::string("<TD>") + c.found[0] + "<TD>"), body.find(std::string("<TD>") + c.found[1] + "<TD>"));
    }
  }
  EXPECT_SOUND(site.db());
}

// A visitor is session 0: the form carries value=0, each row has only its view link, and there is
// no insert, update, delete link or admin session.
TEST_F(ProductList, VisitorsGetOnlyTheViewLinks) {
  const std::string body = site.get("page=searchProduct");
  expectFragments(
      body,
      {"<title>產品列表</title>",
       "<meta name=viewport content='width=device-width, initial-scale=1'></head><body class=catalogue "
       "bgcolor=#FFFFFF text=#000000 onLoad=\"formatTable('oTable');inputForm['name'].focus()\">",
       "<CENTER><FORM name=inputForm action= method=post><INPUT type=hidden value=searchProduct "
       "name=page><INPUT type=hidden value=0 name=session>類別:<select name=category><option value=0 "
       "selected>所有</option>",
       "</select>種類:<select name=style><option value=0 selected>所有</option>",
       "</select>編號: <INPUT size=10 name=id>名稱: <INPUT size=10 name=name><P><INPUT class=button "
       "type=submit value=尋找><P>總數: 4",
       "<P><Table id=oTable width=780 border=1><TR><TH width=50>類別<TH width=50>種類<TH "
       "width=50>編號<TH width=70>相片<TH>名稱<TH width=70>銷售價格<TH width=100>網站<TH width=60>功能</TR>",
       row("茶具", "素色", "20001") +
           "紅茶杯<TD>0<TD><a href='http://example.com/red' "
           "target='_blank'>http://example.com/red</a><TD>" +
           viewLink(red) + "</TR>",
       "</TABLE></FORM><P></CENTER></body></html>"},
      {"value='加入'", "page=updateProductForm", "page=deleteProductForm", "session=" + std::to_string(admin)});
}

// Three employees each drop one more permission. The cases name the bits 8, 16 and 32 as the list
// shows them.
TEST_F(ProductList, StaffLinksFollowThePermissionBits) {
  site.addEmployee("deleter", "pass", permitLogin | permitProducts | permitDeleteProduct);
  site.addEmployee("viewer", "pass", permitLogin | permitProducts);
  site.addEmployee("outsider", "pass", permitLogin);
  // Order: admin, deleter, viewer, outsider. The cases index this array.
  const db_int4 sessions[] = {admin, site.sessionFor("deleter"), site.sessionFor("viewer"),
                              site.sessionFor("outsider")};
  // Staff links follow the view link, each as " / " plus a link carrying the session and the
  // product oid.
  const auto link = [&](const char* page, db_int4 session, oid_t oid, const char* label) {
    return std::string(" / <a href='?page=") + page + "&session=" + std::to_string(session) +
           "&oid=" + std::to_string(oid) + "'>" + label + "</a>";
  };
  const struct {
    const char* what;
    db_int4 session;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"all bits",
       sessions[0],
       {viewLink(red) + link("updateProductForm", sessions[0], red, "更改") +
            link("deleteProductForm", sessions[0], red, "刪除") + "</TR>",
        "<input class=button type=button value='加入' onClick=\"location='?page=insertProductForm&session=" +
            std::to_string(sessions[0]) + "';\">"},
       {}},
      {"8 and 16 without 32",
       sessions[1],
       {viewLink(red) + link("deleteProductForm", sessions[1], red, "刪除") + "</TR>"},
       {"page=updateProductForm"}},
      {"8 alone",
       sessions[2],
       {viewLink(red) + "</TR>", "value='加入'"},
       {"page=updateProductForm", "page=deleteProductForm"}},
      {"without 8: the error page is the whole reply",
       sessions[3],
       {"<CENTER>員工沒有使用這功能的權限.<p>"},
       {"<Table", "<FORM", "檢視"}},
      {"an unknown session: the error page only",
       999999,
       {"這登入Session 已無法使用, 請重新登入."},
       {"<Table", "<FORM"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectFragments(asStaff("page=searchProduct", c.session), c.present, c.absent);
  }
  // Without bit 32 neither the update form nor the update answers by its
  // address; nothing is changed.
  for (const std::string& page : {"page=updateProductForm&oid=" + std::to_string(red),
                                 "page=updateProduct&version=0&name=x&oid=" + std::to_string(red)}) {
    SCOPED_TRACE(page);
    expectFragments(asStaff(page, sessions[1]), {"<CENTER>員工沒有使用這功能的權限.<p>"}, {"<FORM", "成功"});
  }
  // The viewer, lacking the delete permission, gets the error in place of the confirmation table.
  expectFragments(asStaff("page=deleteProductForm&oid=" + std::to_string(red), sessions[2]),
                  {"員工沒有使用這功能的權限."}, {"<TABLE bgcolor"});
}

TEST_F(ProductList, PagesCarryTheFiltersAndTheSearch) {
  // One row a page, so a search with two matches needs a "next" button to carry the search.
  site.setListRows(1);
  // The name search for 茶 ignores the tea and plain filters and finds 20002 and 20001. The first
  // page shows 20002, the greater id.
  const std::string body = site.get("page=searchProduct&category=" + std::to_string(tea) +
                                    "&style=" + std::to_string(plain) + "&id=&name=" + big5Param("茶") + "&index=0");
  // The button carries category, style and the Big5-encoded name, but not the empty id.
  expectFragments(body,
                  {"<input class=button type=button value='下一頁' onClick=\"location='?page=searchProduct&session=0"
                   "&index=1&category=" +
                       std::to_string(tea) + "&style=" + std::to_string(plain) + "&name=%AF%F9'\">",
                   "<P>總數: 2 --- 顯示: 1 至 1<P>", row("杯", "素色", "20002")},
                  {"value='上一頁'", "20001"});
}

TEST_F(ProductList, PagesOfTheWholeListAndOfANameSearchFollowTheIdOrder) {
  // Stored out of id order, so that rows taken in storage order would show.
  addProduct({"20005", "茶壺"});
  addProduct({"15000", "茶葉"});
  addProduct({"20004", "瓷盤"});
  // Two rows a page: index 2 shows rows 3 and 4 (20003, 20002), and index 6 shows only the last,
  // 10000.
  site.setListRows(2);
  // Each id is wrapped in the cells around it, so 20001 does not also match inside another text.
  const auto ids = [](std::vector<std::string> list) {
    std::vector<std::string> rows;
    for (const std::string& id : list) rows.push_back("<TD>" + id + "<TD>");
    return rows;
  };
  const std::string tea = "&name=" + big5Param("茶");  // 20005, 20002, 20001, 15000
  const struct {
    std::string request;
    std::string counts;
    std::vector<std::string> shown;
    std::vector<std::string> hidden;
  } cases[] = {
      {"index=0", "總數: 7 --- 顯示: 1 至 2<P>", ids({"20005", "20004"}), ids({"20003", "15000"})},
      {"index=2", "總數: 7 --- 顯示: 3 至 4<P>", ids({"20003", "20002"}), ids({"20004", "20001"})},
      {"index=6", "總數: 7 --- 顯示: 7 至 7<P>", ids({"10000"}), ids({"15000", "20005"})},
      {"index=9", "總數: 7 --- 顯示: 10 至 7<P>", ids({"20005"}), ids({"20004", "10000"})},
      {"index=0" + tea, "總數: 4 --- 顯示: 1 至 2<P>", ids({"20005", "20002"}), ids({"20001", "15000", "20004"})},
      {"index=2" + tea, "總數: 4 --- 顯示: 3 至 4<P>", ids({"20001", "15000"}), ids({"20005", "20002"})},
      {"index=3" + tea, "總數: 4 --- 顯示: 4 至 4<P>", ids({"15000"}), ids({"20001", "20005"})},
      {"index=9" + tea, "總數: 4 --- 顯示: 10 至 4<P>", ids({"20005"}), ids({"20002", "15000"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const std::string body = site.get("page=searchProduct&" + c.request);
    std::vector<std::string> present = c.shown;
    present.push_back(c.counts);
    expectFragments(body, present, c.hidden);
  }
}

TEST_F(ProductList, HostileSearchTextStaysText) {
  // The id text %22%3E is a quote and a closing bracket. Both fields must come back escaped in
  // their value attributes, and the search finds nothing.
  const std::string body = site.get("page=searchProduct&name=" + big5Param("x' onmouseover=alert(1) '") + "&id=%22%3E");
  expectFragments(
      body, {"name=id value='&quot;&gt;'>", "name=name value='x&#39; onmouseover=alert(1) &#39;'>", "<P>沒有資料"},
      {"onmouseover=alert(1) '"});
}

TEST_F(ProductList, ReferencesThatLeadNowhereShowNoName) {
  const oid_t gone = addLookup<ProductStyle>("299", "已刪");
  // stray gets a style that is removed below, so its reference leads to no record.
  const oid_t stray = addProduct({"30001", "孤兒", "http://example.com/", cups, gone});
  addProduct({"30002", "無類", "http://example.com/", 0, 0});
  const oid_t employee = static_cast<oid_t>(site.addEmployee("clerk", "pass", permitLogin));
  // The sixth field is the unit, so this product's unit reference names an employee record.
  addProduct({"30003", "錯表", "http://example.com/", 0, 0, employee});
  site.remove<ProductStyle>(gone);
  // Category is set to the removed style's oid, so it names no category either.
  update<Product>(stray, [](Product& p) { p.category = dbReference<ProductCategory>(p.style.getOid()); });

  // All three products show empty category and style cells and are still listed.
  expectFragments(site.get("page=searchProduct"),
                  {row("", "", "30001") + "孤兒", row("", "", "30002") + "無類", row("", "", "30003") + "錯表"});
  // A product whose category leads nowhere does not make the filter fail.
  expectFragments(site.get("page=searchProduct&category=" + std::to_string(tea)),
                  {row("茶具", "素色", "20001"), "總數: 2"});
  expectFragments(site.get("page=selectProduct&oid=" + std::to_string(stray)),
                  {"<TR><TD>類別:<TD><TR><TD>種類:<TD><TR><TD>單位:<TD><TR><TD>名稱:<TD>孤兒"});
  EXPECT_SOUND(site.db());
}

// ---------------------------------------------------------------------------
// The form, insert, update, delete

TEST_F(ProductPages, EmptyFormSuggestsTheNextId) {
  // Returns the id input up to the next <TR>. When the input is missing it returns the whole body,
  // so the failure message shows the page.
  const auto idField = [&] {
    const std::string body = asAdmin("page=insertProductForm");
    const size_t at = body.find("<input type=text name=id");
    return at == std::string::npos ? body : body.substr(at, body.find("<TR>", at) - at);
  };
  // With no products left the form suggests 10000.
  site.remove<Product>(seededProduct);
  EXPECT_EQ(idField(), "<input type=text name=id value='10000'>");
  addProduct({"10005", "a"});
  addProduct({"9999", "b"});  // smaller as a number, greater as text
  // The suggestion follows the id that is greatest as text: 9999 beats 10005 there, so 9999 + 1 =
  // 10000.
  EXPECT_EQ(idField(), "<input type=text name=id value='10000'>");
  addProduct({"99999", "c"});
  // 99999 is now greatest as text, giving 100000.
  EXPECT_EQ(idField(), "<input type=text name=id value='100000'>");
  addProduct({"A1", "d"});
  // The greatest text id, A1, is no number, so no value is suggested.
  EXPECT_EQ(idField(), "<input type=text name=id>");
  EXPECT_SOUND(site.db());
}

// The first category (id 100, 軟件) and the only style (100, 會計) come selected. The insert form has
// no last-modified line.
TEST_F(ProductPages, EmptyFormChoosesTheFirstOfEachList) {
  const std::string body = asAdmin("page=insertProductForm");
  const std::string software = std::to_string(site.idOf<ProductCategory>("100"));
  expectFragments(
      body,
      {"<title>加入產品</title>", "onLoad=\"inputForm['name'].focus()\"",
       "<CENTER><FORM name=inputForm action= method=post><INPUT type=hidden value=insertProduct "
       "name=page><INPUT type=hidden value=" +
           std::to_string(admin) +
           " name=session><P><TABLE "
           "bgcolor=#FFFFCC>",
       "<TR><TD>類別:<TD><select name=category><option value=" + software +
           " selected>軟件</option><option value=" + std::to_string(site.idOf<ProductCategory>("101")) + ">硬件</option>",
       "&nbsp;&nbsp;&nbsp;種類: <select name=style><option value=" + std::to_string(site.idOf<ProductStyle>("100")) +
           " selected>會計</option></select>",
       "<TR><TD>名稱:<TD><input type=text name=name size=110><TR><TD>採購價格:<TD><input type=text "
       "name=purchasePrice size=110><TR>",
       "<input type=text name=website size=110  value='http://'></TR><TR><TD>簡介:<TD><textarea "
       "name=description rows=20 cols=100 wrap=VIRTUAL></textarea></TR></TABLE><P><INPUT "
       "class=button type=submit value=加入><input type=button class=button value='返回列表' "
       "onClick=\"location='?page=searchProduct&session=" +
           std::to_string(admin) + "';\"></FORM></CENTER></body></html>"},
      {"最近更改員工"});
}

TEST_F(ProductPages, UpdateFormShowsTheStoredProduct) {
  // A sale price of 12.3 is expected back as 12.30 and the quantity as 5; the version is still 0.
  update<Product>(seededProduct, [](Product& p) {
    p.salePrice = 12.3f;
    p.totalQuantity = 5;
  });
  const std::string oid = std::to_string(seededProduct);
  const std::string body = asAdmin("page=updateProductForm&oid=" + oid);
  expectFragments(
      body,
      {"<CENTER><FORM action= method=post><INPUT type=hidden value=updateProduct name=page><INPUT type=hidden value=" +
           oid + " name=oid><INPUT type=hidden value=0 name=version><INPUT type=hidden value=" + std::to_string(admin) +
           " name=session>&nbsp;&nbsp;&nbsp;最近更改員工: Adminstrator<P><TABLE bgcolor=#FFFFCC><TR><TD "
           "width=110>編號:<TD><input type=text name=id value='10000'><TR><TD>類別:<TD><select name=category>",
       "<option value=" + std::to_string(site.idOf<ProductCategory>("100")) +
           " selected>軟件</option><option value=" + std::to_string(site.idOf<ProductCategory>("101")) + ">硬件</option>",
       "<TR><TD>名稱:<TD><input type=text name=name size=110 value='Tavro會計系統 "
       "(總帳版)'><TR><TD>採購價格:<TD><input "
       "type=text name=purchasePrice size=110 value='250.00'><TR><TD>銷售價格:<TD><input type=text name=salePrice "
       "size=110 value='12.30'><TR><TD>總存量:<TD><input type=text name=totalQuantity size=110 value='5'></TR><TR><TD>"
       "網站:<TD><input type=text name=website size=110  value='http://www.example.com/tavro/accounting'></TR>",
       "wrap=VIRTUAL>Tavro會計系統 (總帳版) 為中小企業而設",
       "</textarea></TR></TABLE><P><INPUT class=button type=submit value=更改><input type=button class=button "
       "value='返回上一頁' onClick=javascript:history.go(-1)><input type=button class=button value='更改記錄' "
       "onClick=\"location='?page=productHistory&session=",
       "&oid=" + oid + "';\"></FORM><P><TABLE bgcolor=#FFFFCC width=780><TR><TD "
       "width=110>相片:<TD><TR><TD><TD><FORM action='?page=updateProductPhotos&session=" +
           std::to_string(admin) + "' method=post enctype=multipart/form-data>",
       "</FORM></TABLE></CENTER></body></html>"});
  // The visitor's view shows the same two-decimal sale price.
  expectFragments(site.get("page=selectProduct&oid=" + oid), {"<TR><TD>銷售價格:<TD>12.30<TR>"});
}

TEST_F(ProductPages, InsertStoresTheFormAndWhoSavedIt) {
  const oid_t hardware = site.idOf<ProductCategory>("101");
  const std::string body =
      postAsAdmin("page=insertProduct&id=20010&name=" + big5Param("滑鼠") + "&website=https%3A%2F%2Fexample.com%2Fm" +
                  "&description=" + big5Param("無線") + "&category=" + std::to_string(hardware) +
                  "&style=0&unit=999999&purchasePrice=12.3&salePrice=-1.5e1&totalQuantity=%2B7");
  // Finds the new product by its id text and reads it back by its oid.
  const std::optional<StoredProduct> p = [&] {
    const oid_t oid = site.inTransaction([&] {
      BoundQuery q;
      q.text("id=").string("20010");
      tavroCursor<Product> products;
      return products.select(q) != 0 ? products.currentId().getOid() : 0;
    });
    return stored(oid);
  }();
  ASSERT_TRUE(p.has_value()) << body;
  EXPECT_EQ(p->name, "滑鼠");
  EXPECT_EQ(p->website, "https://example.com/m");
  EXPECT_EQ(p->description, "無線");
  EXPECT_EQ(p->category, hardware);
  EXPECT_EQ(p->style, 0u);
  // An oid naming no unit is stored as no unit, while style=0 is none by definition.
  EXPECT_EQ(p->unit, 0u);  // 999999 names no unit: no reference rather than one that leads nowhere
  EXPECT_FLOAT_EQ(p->purchasePrice, 12.3f);
  EXPECT_FLOAT_EQ(p->salePrice, -15);
  EXPECT_FLOAT_EQ(p->totalQuantity, 7);
  EXPECT_EQ(p->modifiedBy, site.idOf<Employee>("admin"));
  // The oid field kept in the record equals the oid the database gave it.
  EXPECT_EQ(static_cast<oid_t>(p->oid), site.inTransaction([&] {
    BoundQuery q;
    q.text("id=").string("20010");
    tavroCursor<Product> products;
    products.select(q);
    return products.currentId().getOid();
  }));
  // The success page shows the sale price with two decimals (-15.00), and the empty style and unit
  // cells.
  expectFragments(body, {"<title>成功加入產品</title>",
                         "<CENTER><TABLE bgcolor=#FFFFCC width=780><TR><TD width=110>編號:<TD>20010<TR><TD>類別:<TD>"
                         "硬件<TR><TD>種類:<TD><TR><TD>單位:<TD><TR><TD>名稱:<TD>滑鼠<TR><TD>網站:<TD><a "
                         "href='https://example.com/m' target='_blank'>https://example.com/m</a><TR><TD>銷售價格:<TD>"
                         "-15.00<TR><TD>簡介:<TD>無線</TABLE></CENTER><P><CENTER><input type=button class=button "
                         "value='加入新資料' onClick=\"location='?page=insertProductForm&session=" +
                             std::to_string(admin) +
                             "';\"><input type=button class=button value='返回列表' "
                             "onClick=\"location='?page=searchProduct&session=" +
                             std::to_string(admin) + "';\"></CENTER></body></html>"});
  EXPECT_SOUND(site.db());
}

TEST_F(ProductPages, PricesAreReadUntilTheFirstThatIsNoNumber) {
  const struct {
    const char* purchase;
    const char* sale;
    const char* quantity;
    real4 expected[3];
  } cases[] = {
      {"abc", "5", "3", {0, 0, 0}},        {"12.5", "x", "4", {12.5f, 0, 0}}, {"1", "2", "", {1, 2, 0}},
      {".5", "3.", "1E2", {0.5f, 3, 100}}, {"1 ", "2", "3", {0, 0, 0}},       {"1.2.3", "2", "3", {0, 0, 0}},
      {"1e", "2", "3", {0, 0, 0}},         {"+-1", "2", "3", {0, 0, 0}},      {"inf", "2", "3", {0, 0, 0}},
      {"0x10", "2", "3", {0, 0, 0}},       {"1", "1e39", "3", {1, 0, 0}},  // beyond a 4-byte real: no number rather
                                                                           // than an infinity
  };
  const std::string oid = std::to_string(seededProduct);
  // Each successful update moves the version up by one, so each post sends the version the product
  // has at that point.
  int version = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.purchase) + " / " + c.sale + " / " + c.quantity);
    const std::string body = postAsAdmin("page=updateProduct&oid=" + oid + "&version=" + std::to_string(version++) +
                                         "&id=10000&purchasePrice=" + std::string(c.purchase) + "&salePrice=" + c.sale +
                                         "&totalQuantity=" + c.quantity);
    // ASSERT stops the loop, so later cases are not checked against values a refused update left
    // behind.
    ASSERT_TRUE(has(body, "<title>成功更改產品</title>")) << body;
    const StoredProduct p = *stored(seededProduct);
    EXPECT_FLOAT_EQ(p.purchasePrice, c.expected[0]);
    EXPECT_FLOAT_EQ(p.salePrice, c.expected[1]);
    EXPECT_FLOAT_EQ(p.totalQuantity, c.expected[2]);
  }
  EXPECT_SOUND(site.db());
}

TEST_F(ProductPages, SecondEditorOfAnOlderFormIsToldThenSucceeds) {
  // The clerk's shown name is stored in Big5 and is expected as 文員 on the refused form.
  site.addEmployee("clerk", "pass", permitLogin | permitProducts | permitUpdateProduct, big5("文員").c_str());
  const db_int4 clerk = site.sessionFor("clerk");
  const std::string oid = std::to_string(seededProduct);
  const std::string form = "page=updateProduct&oid=" + oid + "&id=10000&purchasePrice=1&salePrice=2&totalQuantity=3";
  // A fresh product's form carries version 0.
  expectFragments(asAdmin("page=updateProductForm&oid=" + oid), {"value=0 name=version>"});

  // The admin's save moves the version from 0 to 1.
  const std::string first = postAsAdmin(form + "&version=0&name=" + big5Param("第一"));
  expectFragments(first, {"<title>成功更改產品</title>", "<TR><TD>名稱:<TD>第一<TR>",
                          "<P><CENTER><input type=button class=button value='返回列表' "
                          "onClick=\"location='?page=searchProduct&session=" +
                              std::to_string(admin) + "';\"></CENTER></body></html>"});

  // The clerk still sends version 0, so the update is refused. The form comes back with version 1
  // and keeps the clerk's typed name 第二.
  const std::string refused =
      site.post(form + "&version=0&name=" + big5Param("第二") + "&session=" + std::to_string(clerk));
  expectFragments(refused,
                  {"<title>更改產品錯誤</title>",
                   "<P><CENTER><FONT COLOR=#FF0000>資料版本錯誤, 有其他員工更改這資料, 以下是更新版本, "
                   "請重新更改.<BR></FONT></CENTER><P><CENTER><FORM action= method=post><INPUT type=hidden "
                   "value=updateProduct name=page><INPUT type=hidden value=" +
                       std::to_string(clerk) + " name=session><INPUT type=hidden value=" + oid +
                       " name=oid><INPUT type=hidden value=1 "
                       "name=version>&nbsp;&nbsp;&nbsp;最近更改員工: 文員<P>",
                   "name=name size=110 value='第二'>",
                   "<input type=button class=button value='返回列表' onClick=\"location='?page=searchProduct&session=" +
                       std::to_string(clerk) + "';\"></FORM></CENTER></body></html>"});
  // The refused post changed nothing: the name, the version 1 and the admin as last editor stay.
  StoredProduct p = *stored(seededProduct);
  EXPECT_EQ(p.name, "第一");
  EXPECT_EQ(p.version, 1);
  EXPECT_EQ(p.modifiedBy, site.idOf<Employee>("admin"));

  // An empty version, a version that is no number, or no version at all is refused the same way.
  for (const char* version : {"&version=", "&version=abc", ""}) {
    SCOPED_TRACE(version);
    expectFragments(site.post(form + version + "&name=x&session=" + std::to_string(clerk)), {"資料版本錯誤"});
  }

  // Resent with version 1, the clerk's change is stored: the version becomes 2 and the clerk is
  // the last editor.
  const std::string again =
      site.post(form + "&version=1&name=" + big5Param("第二") + "&session=" + std::to_string(clerk));
  expectFragments(again, {"<title>成功更改產品</title>", "名稱:<TD>第二<TR>"});
  p = *stored(seededProduct);
  EXPECT_EQ(p.name, "第二");
  EXPECT_EQ(p.version, 2);
  EXPECT_EQ(p.modifiedBy, site.idOf<Employee>("clerk"));
  EXPECT_SOUND(site.db());
}

TEST_F(ProductPages, VersionWrapsFrom127) {
  // The one-byte version is set to its greatest value.
  update<Product>(seededProduct, [](Product& p) { p.version = 127; });
  const std::string oid = std::to_string(seededProduct);
  // The form's version 127 matches, so the update succeeds.
  expectFragments(postAsAdmin("page=updateProduct&oid=" + oid + "&version=127&id=10000"), {"成功更改產品"});
  // One more than 127 wraps to -128, and the next form must carry -128 for the following update to
  // match.
  EXPECT_EQ(stored(seededProduct)->version, -128);
  expectFragments(asAdmin("page=updateProductForm&oid=" + oid), {"<INPUT type=hidden value=-128 name=version>"});
  EXPECT_SOUND(site.db());
}

TEST_F(ProductPages, DeleteAsksThenRemoves) {
  const std::string oid = std::to_string(seededProduct);
  expectFragments(
      asAdmin("page=deleteProductForm&oid=" + oid),
      {"<title>刪除產品確認</title>", "<TD>Tavro會計系統 (總帳版)<TR>",
       "</TABLE></CENTER><P><CENTER>是否確認刪除以上確認<P><input type=button class=button value='是, 立即刪除' "
       "onClick=\"location='?page=deleteProduct&session=" +
           std::to_string(admin) + "&oid=" + oid +
           "';\"><input type=button class=button value='返回上一頁' "
           "onClick=javascript:history.go(-1)></CENTER></body></html>"});
  // Showing the confirmation removes nothing; only the deleteProduct request does.
  EXPECT_TRUE(stored(seededProduct).has_value());
  expectFragments(
      asAdmin("page=deleteProduct&oid=" + oid),
      {"<title>成功刪除產品</title>", "<CENTER>以下產品己成功被刪除:<P><CENTER><TABLE bgcolor=#FFFFCC width=780>",
       "<TD>Tavro會計系統 (總帳版)<TR>",
       "</TABLE></CENTER><P><input type=button class=button value='返回列表' "
       "onClick=\"location='?page=searchProduct&session=" +
           std::to_string(admin) + "';\"></CENTER></body></html>"});
  EXPECT_FALSE(stored(seededProduct).has_value());
  EXPECT_SOUND(site.db());
}

TEST_F(ProductPages, ProductThatIsNotThereIsAnError) {
  const std::string error = "<CENTER>產品錯誤.<p><input type=button class=button value='返回上一頁'";
  // Each page gets three requests: no oid, an oid naming no product, and an oid with trailing
  // text. The last is answered with 404.
  for (const std::string page :
       {"selectProduct", "updateProductForm", "updateProduct", "deleteProductForm", "deleteProduct"}) {
    SCOPED_TRACE(page);
    expectFragments(asAdmin("page=" + page), {error});
    expectFragments(asAdmin("page=" + page + "&oid=999999"), {error});
    EXPECT_TRUE(site.rawGet("/?page=" + page + "&oid=1x&session=" + std::to_string(admin)).starts_with("HTTP/1.1 404"));
  }
  // None of the requests, the delete ones included, removed the seeded product.
  EXPECT_TRUE(stored(seededProduct).has_value());
}

TEST_F(ProductPages, VisitorOpensAProduct) {
  const std::string body = site.get("page=selectProduct&oid=" + std::to_string(seededProduct));
  expectFragments(body,
                  {"<title>檢視產品</title>", "<body class=catalogue bgcolor=#FFFFFF text=#000000 onLoad=\"\">",
                   "<CENTER><TABLE bgcolor=#FFFFCC width=780><TR><TD width=110>編號:<TD>10000<TR><TD>類別:<TD>軟件"
                   "<TR><TD>種類:<TD>會計<TR><TD>單位:<TD>套<TR><TD>名稱:<TD>Tavro會計系統 (總帳版)<TR><TD>網站:"
                   "<TD><a href='http://www.example.com/tavro/accounting' target='_blank'>"
                   "http://www.example.com/tavro/accounting</a><TR><TD>銷售價格:<TD>500.00<TR><TD>簡介:<TD>"
                   "Tavro會計系統",
                   "</TABLE></CENTER><P><CENTER><input type=button class=button value='返回列表' "
                   "onClick=javascript:history.go(-1)></CENTER></body></html>"},
                  {"250.00"});  // the purchase price is the staff's
}

// ---------------------------------------------------------------------------
// Values that must come back as text

TEST_F(ProductPages, HostileValuesComeBackAsText) {
  // name and description get the same hostile text, and escaped is what it must look like in the
  // page.
  const std::string hostile = "<script>alert(1)</script>'\"";
  const std::string escaped = "&lt;script&gt;alert(1)&lt;/script&gt;&#39;&quot;";
  const struct {
    const char* website;
    std::string link;
  } addresses[] = {
      {"javascript:alert(1)", "<a href='#' target='_blank'>javascript:alert(1)</a>"},
      {" javascript:alert(1)", "<a href='#' target='_blank'> javascript:alert(1)</a>"},
      {"JavaScript:alert(1)//http://", "<a href='#' target='_blank'>JavaScript:alert(1)//http://</a>"},
      {"data:text/html,x", "<a href='#' target='_blank'>data:text/html,x</a>"},
      {"HTTPS://Example.com/a", "<a href='HTTPS://Example.com/a' target='_blank'>HTTPS://Example.com/a</a>"},
      {"http://x' onmouseover='alert(1)",
       "<a href='http://x&#39; onmouseover=&#39;alert(1)' target='_blank'>http://x&#39; onmouseover=&#39;alert(1)</a>"},
  };
  for (const auto& a : addresses) {
    SCOPED_TRACE(a.website);
    // The category name is stored raw, without Big5 conversion, so its tags must be escaped in the
    // list and in the form's select.
    update<ProductCategory>(site.idOf<ProductCategory>("100"), [](ProductCategory& c) { c.name = "<b>x</b>"; });
    const std::string website = a.website;
    site.inTransaction([&] {
      tavroCursor<Product> products(dbCursorForUpdate);
      products.at(dbReference<Product>(seededProduct));
      // The copy lives until update, so the pointers given to name and description stay valid.
      const std::string name = hostile;
      products->name = name.c_str();
      products->website = website.c_str();
      products->description = name.c_str();
      products.update();
      return 0;
    });
    const std::string oid = std::to_string(seededProduct);
    // The list row must show the escaped category, name and link, and the raw hostile text
    // nowhere.
    expectFragments(site.get("page=searchProduct"),
                    {row("&lt;b&gt;x&lt;/b&gt;", "會計", "10000") + escaped + "<TD>500.00<TD>" + a.link}, {hostile});
    expectFragments(site.get("page=selectProduct&oid=" + oid),
                    {"<TR><TD>名稱:<TD>" + escaped + "<TR><TD>網站:<TD>" + a.link, "<TR><TD>簡介:<TD>" + escaped},
                    {hostile});
    expectFragments(
        asAdmin("page=updateProductForm&oid=" + oid),
        {"name=name size=110 value='" + escaped + "'>", "wrap=VIRTUAL>" + escaped + "</textarea>",
         "<option value=" + std::to_string(site.idOf<ProductCategory>("100")) + " selected>&lt;b&gt;x&lt;/b&gt;"},
        {hostile});
  }
}

// The category caption comes from the basic setup. "<i>" must be escaped in the filter label, the
// table head, the insert form and the view.
TEST_F(ProductPages, CaptionsAreEscapedWhereverTheyAreShown) {
  site.inTransaction([&] {
    tavroCursor<BasicSetup> setup(dbCursorForUpdate);
    setup.select();
    setup->productCategory = "<i>";
    setup.update();
    return 0;
  });
  expectFragments(site.get("page=searchProduct"), {"name=session>&lt;i&gt;:<select", "<TH width=50>&lt;i&gt;<TH"},
                  {"<i>"});
  expectFragments(asAdmin("page=insertProductForm"), {"<TR><TD>&lt;i&gt;:<TD><select"}, {"<i>"});
  expectFragments(site.get("page=selectProduct&oid=" + std::to_string(seededProduct)), {"<TR><TD>&lt;i&gt;:<TD>"},
                  {"<i>"});
}

// strictDecimal accepts a sign, digits with at most one point, and an exponent with digits.
// Anything else gives nullopt: null, empty, spaces, inf, nan, hex, trailing text, or a value past
// the double range such as 1e999.
TEST(PriceReading, StrictDecimalNumbers) {
  const struct {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"12.3", 12.3},
      {"-12.5", -12.5},
      {"+7", 7},
      {"3.", 3},
      {".5", 0.5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"2.5e+1", 25},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {".", std::nullopt},
      {"e3", std::nullopt},
      {"1e", std::nullopt},
      {"1.2.3", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"--1", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0x10", std::nullopt},
      {"1e999", std::nullopt},
      {"12abc", std::nullopt},
  };
  for (const auto& c : cases) {
    // The null case is printed as "(null)", since streaming a null char pointer is undefined
    // behavior.
    EXPECT_EQ(strictDecimal(c.text), c.expected) << (c.text != nullptr ? c.text : "(null)");
  }
}

}  // namespace
