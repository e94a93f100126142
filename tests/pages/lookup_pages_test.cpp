// The seven pages of categories, styles and units, over real HTTP. One table
// of members drives every test, since the three are written once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "page_checks.h"

namespace {

// A lookup record as the tests see it (texts in UTF-8).
struct Stored {
  // Texts are kept in UTF-8 here although the records store Big5.
  std::string id;
  std::string name;
  // version is a single signed byte, so it wraps from 127 to -128 (see the update test).
  db_int1 version = 0;
  db_int4 oid = 0;
};

// value() throws if the text has no Big5 form, so a bad fixture fails loudly.
std::string big5(const std::string& utf8) { return utf8ToBig5(utf8).value(); }
std::string utf8(const char* big5Text) { return big5ToUtf8(big5Text).value_or("(not Big5)"); }

// Table operations of one member, made for its record type.
template <class T>
struct Table {
  // The texts are converted to Big5 before the transaction, since the records store Big5; the new
  // record's object id is returned as a db_int4.
  static db_int4 add(PageServer& site, const std::string& id, const std::string& name) {
    const std::string storedId = big5(id), storedName = big5(name);
    return site.inTransaction([&] {
      T record;
      record.id = storedId.c_str();
      record.name = storedName.c_str();
      return static_cast<db_int4>(insertWithOwnId(record, site.db()).getOid());
    });
  }
  // Removes every record of the type; removeAllSelected runs only when select found any.
  static void clear(PageServer& site) {
    site.inTransaction([&] {
      tavroCursor<T> records(dbCursorForUpdate);
      if (records.select() != 0) records.removeAllSelected();
      return 0;
    });
  }
  // Looks the record up by object id; nullopt when none has it.
  static std::optional<Stored> find(PageServer& site, db_int4 oid) {
    return site.inTransaction([&]() -> std::optional<Stored> {
      tavroCursor<T> records;
      BoundQuery q;
      q.text("oid=").integer(oid);
      if (records.select(q) == 0) return std::nullopt;
      return Stored{utf8(records->id), utf8(records->name), records->version, records->oid};
    });
  }
  // Walks the cursor from its first record until nextAndFetch gives nullptr; an empty table gives
  // an empty list.
  static std::vector<std::string> names(PageServer& site) {
    return site.inTransaction([&] {
      std::vector<std::string> all;
      tavroCursor<T> records;
      for (T* r = records.select() != 0 ? records.get() : nullptr; r != nullptr; r = records.nextAndFetch()) {
        all.push_back(utf8(r->name));
      }
      return all;
    });
  }
  // Writes a version straight into the record, so a test can start it near the end of its range.
  static void setVersion(PageServer& site, db_int4 oid, db_int1 version) {
    site.inTransaction([&] {
      tavroCursor<T> records(dbCursorForUpdate);
      BoundQuery q;
      q.text("oid=").integer(oid);
      records.select(q);
      records->version = version;
      records.update();
      return 0;
    });
  }
};

// Each member holds one record type's Table functions as plain function pointers, so a single
// array can drive every test over all three types.
struct Member {
  const char* what;
  std::string table;    // "ProductUnit", as in the page names
  std::string caption;  // as seeded
  std::string seededName;
  db_int4 (*add)(PageServer&, const std::string& id, const std::string& name);
  void (*clear)(PageServer&);
  std::optional<Stored> (*find)(PageServer&, db_int4 oid);
  std::vector<std::string> (*names)(PageServer&);
  void (*setVersion)(PageServer&, db_int4 oid, db_int1 version);
  // use sets the product field that points at this member's table.
  void (*use)(Product&, oid_t);  // makes a product refer to the record

  // Builds a page name, e.g. page("update", "Form") for ProductUnit gives "updateProductUnitForm".
  std::string page(const char* action, const char* form = "") const { return action + table + form; }
  std::string name() const { return "產品" + caption; }  // how titles and messages name it
};

template <class T>
Member member(const char* what, const char* table, const char* caption, const char* seededName,
              void (*use)(Product&, oid_t)) {
  // The order of these values follows Member's fields.
  return {what, table, caption, seededName, Table<T>::add, Table<T>::clear, Table<T>::find,
          Table<T>::names, Table<T>::setVersion, use};
}

// seededName is a name already present in the site's data, used for the taken-name cases.
const Member members[] = {
    member<ProductCategory>("categories", "ProductCategory", "類別", "軟件",
                            [](Product& p, oid_t id) { p.category = dbReference<ProductCategory>(id); }),
    member<ProductStyle>("styles", "ProductStyle", "種類", "會計",
                         [](Product& p, oid_t id) { p.style = dbReference<ProductStyle>(id); }),
    member<ProductUnit>("units", "ProductUnit", "單位", "套",
                        [](Product& p, oid_t id) { p.unit = dbReference<ProductUnit>(id); }),
};

// A product that refers to the record through the member's field.
void addProductUsing(PageServer& site, const Member& m, db_int4 oid) {
  // The product's id and name are fixed; only the field set by m.use differs between members.
  site.inTransaction([&] {
    Product product;
    product.id = "20000";
    product.name = "user";
    m.use(product, static_cast<oid_t>(oid));
    return insertWithOwnId(product, site.db());
  });
}

class LookupPagesTest : public ::testing::Test {
 protected:
  // Every request carries the admin session made when the fixture was built.
  std::string s() const { return std::to_string(session); }
  std::string get(const std::string& query) { return site.get(query + "&session=" + s()); }
  std::string list(const Member& m, const std::string& search = "") {
    return get("page=" + m.page("search") + search);
  }
  std::string insert(const Member& m, const std::string& id, const std::string& name) {
    return site.post(formBody({{"page", m.page("insert")}, {"session", s()}, {"id", id}, {"name", name}}));
  }
  std::string update(const Member& m, db_int4 oid, const std::string& version, const std::string& id,
                     const std::string& name) {
    return site.post(formBody({{"page", m.page("update")},
                               {"session", s()},
                               {"oid", std::to_string(oid)},
                               {"version", version},
                               {"id", id},
                               {"name", name}}));
  }
  // The row of a record in the member's list, with its two links.
  std::string row(const Member& m, const std::string& id, const std::string& name, db_int4 oid) const {
    const std::string at = "&session=" + s() + "&oid=" + std::to_string(oid);
    return "<TR><TD>" + id + "<TD>" + name + "<TD><a href='?page=" + m.page("update", "Form") + at + "'>更改</a> / " +
           "<a href='?page=" + m.page("delete", "Form") + at + "'>刪除</a></TR>";
  }

  PageServer site;
  // Initialised after site because it is declared after it, so the server exists when the session
  // is made.
  db_int4 session = site.sessionFor("admin");
};

TEST_F(LookupPagesTest, ListShowsTheRecordsInTextOrderAndSearchesByWholeIdOrPartOfTheName) {
  for (const Member& m : members) {
    SCOPED_TRACE(m.what);
    // Cleared first so that seeded records do not show in the counts.
    m.clear(site);
    const db_int4 a = m.add(site, "100", "中文甲");
    const db_int4 b = m.add(site, "99", "O'Brien");
    const db_int4 c = m.add(site, "101", "50%_off");
    const std::string title = m.name() + "列表";
    const std::string head = "<P><Table id=oTable width=780 border=1><TR><TH width=60>編號<TH>名稱<TH width=60>功能</TR>";
    // The quote in O'Brien appears as &#39; in the list.
    const std::string rowA = row(m, "100", "中文甲", a), rowB = row(m, "99", "O&#39;Brien", b),
                      rowC = row(m, "101", "50%_off", c);
    struct Case {
      const char* what;
      std::string search;
      std::vector<std::string> present;
      std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"all, 99 after 101 in text order",
         "",
         {"<title>" + title + "</title>", "<CENTER><FORM name=inputForm action= method=post><INPUT type=hidden value=" +
                                              m.page("search") + " name=page><INPUT type=hidden value=" + s() +
                                              " name=session>編號: <INPUT size=10 name=id>名稱: <INPUT size=10 name=name>"
                                              "<P><INPUT class=button type=submit value=尋找><input class=button "
                                              "type=button value='加入' onClick=\"location='?page=" +
                                              m.page("insert", "Form") + "&session=" + s() + "';\">",
          "<P>總數: 3 --- 顯示: 1 至 3<P>" + head + rowA + rowC + rowB + "</TABLE></FORM><P></CENTER></body></html>"},
         {}},
        {"whole id", "&id=99", {"name=id value='99'>", rowB}, {rowA, rowC}},
        {"part of an id finds nothing", "&id=9", {"<P>沒有資料</FORM>"}, {}},
        {"part of a name", "&name=Bri", {"name=name value='Bri'>", rowB}, {rowA, rowC}},
        {"Chinese name", "&name=" + big5Param("文甲"), {rowA}, {rowB, rowC}},
        {"id and name both", "&id=100&name=" + big5Param("文"), {rowA}, {rowB, rowC}},
        {"id and a name it does not have", "&id=100&name=Bri", {"<P>沒有資料"}, {}},
        {"a quote finds its own", "&name=O%27Brien", {"value='O&#39;Brien'>", rowB}, {rowA, rowC}},
        {"pasted condition finds nothing", "&name=" + big5Param("' or 'a'='a"), {"<P>沒有資料"}, {rowA}},
        {"wildcards typed stay wildcards", "&name=%25_o", {rowC}, {rowA, rowB}},
        {"search text cannot add attributes",
         "&name=" + big5Param("x' onmouseover=alert(1) '"),
         {"name=name value='x&#39; onmouseover=alert(1) &#39;'>"},
         {"value=x'"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Each case lists fragments the page must contain and fragments it must not.
      expectFragments(list(m, c.search), c.present, c.absent);
    }
  }
}

TEST_F(LookupPagesTest, PageButtonsCarryTheSearchPercentEncoded) {
  // With one row per page, two records need a next-page button, which must carry the search.
  site.setListRows(1);
  for (const Member& m : members) {
    SCOPED_TRACE(m.what);
    m.add(site, "200", "D'Arcy");
    m.add(site, "201", "O'Hara");
    // The search text is a lone quote; the next-page link must repeat it percent-encoded as %27,
    // not as &#39;.
    const std::string body = list(m, "&index=0&name=%27");
    expectFragments(body, {"<input class=button type=button value='下一頁' onClick=\"location='?page=" + m.page("search") +
                               "&session=" + s() + "&index=1&name=%27'\">",
                           "總數: 2 --- 顯示: 1 至 1"},
                    {"&name=&#39;"});
  }
}

TEST_F(LookupPagesTest, InsertFormSuggestsTheNextId) {
  for (const Member& m : members) {
    SCOPED_TRACE(m.what);
    const struct {
      std::vector<const char*> ids;
      std::string field;  // what follows name=id
    } cases[] = {
        {{}, " value='100'>"},
        {{"100", "101"}, " value='102'>"},
        {{"99", "100"}, " value='100'>"},  // "99" is the greatest in text order
        {{"100", "abc"}, "></TR>"},
        {{"-5"}, "></TR>"},
        {{"99999999999999999999999"}, "></TR>"},  // beyond 64 bits: no next number
        {{" 7x"}, " value='8'>"},
    };
    // Trace: the suggestion is the greatest id in text order plus one, so {"99","100"} gives 100
    // and {"100","abc"} gives none, as "abc" is greatest. " 7x" gives 8, read past its leading
    // space and up to its first non-digit.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.field);
      m.clear(site);
      for (const char* id : c.ids) m.add(site, id, std::string("n") + id);
      const std::string body = get("page=" + m.page("insert", "Form"));
      // Cases whose field already ends with "</TR>" must not get a second one.
      expectFragments(body, {"<TR><TD width=110>編號:<TD><input type=text name=id" + c.field +
                                 (c.field.ends_with("</TR>") ? "" : "</TR>") +
                                 "<TR><TD>名稱:<TD><input type=text name=name size=100></TR></TABLE>"});
    }
    expectFragments(get("page=" + m.page("insert", "Form")),
                    {"<title>加入" + m.name() + "</title>", "onLoad=\"inputForm['id'].focus()\"",
                     "<INPUT type=hidden value=" + m.page("insert") + " name=page><INPUT type=hidden value=" + s() +
                         " name=session><TABLE bgcolor=#FFFFCC width=780>",
                     "<P><INPUT class=button type=submit value=加入><input type=button class=button value='返回列表' "
                     "onClick=\"location='?page=" +
                         m.page("search") + "&session=" + s() + "';\"></FORM></CENTER></body></html>"});
  }
}

TEST_F(LookupPagesTest, InsertStoresANewNameAndRefusesAnEmptyOrTakenOne) {
  for (const Member& m : members) {
    SCOPED_TRACE(m.what);
    m.add(site, "300", "O'Brien");
    const std::string taken = m.name() + "名稱已存在.";
    const std::string empty = m.name() + "名稱錯誤.<BR>";
    struct Case {
      const char* what;
      std::string id, name;
      bool stored;
      std::vector<std::string> present;
    };
    const Case cases[] = {
        {"new", "301", "新名稱", true,
         {"<title>成功加入" + m.name() + "</title>",
          "<CENTER><TABLE bgcolor=#FFFFCC width=780><TR><TD width=110>編號:<TD>301</TR><TR><TD>名稱:<TD>新名稱</TR>"
          "</TABLE></CENTER><P><CENTER><input type=button class=button value='加入新資料' onClick=\"location='?page=" +
              m.page("insert", "Form") + "&session=" + s() + "';\"><input type=button class=button value='返回列表' "
              "onClick=\"location='?page=" + m.page("search") + "&session=" + s() + "';\"></CENTER></body></html>"}},
        {"empty id is free", "", "無編號", true, {"<TD width=110>編號:<TD></TR>"}},
        {"hostile values stored as typed", "1<2", "<script>alert(1)</script>'\"", true,
         {"<TD>1&lt;2</TR>", "<TD>&lt;script&gt;alert(1)&lt;/script&gt;&#39;&quot;</TR>"}},
        {"Big5 with a backslash trail byte", "302", "功能", true, {"<TD>功能</TR>"}},
        {"taken name", "303", m.seededName, false,
         {"<title>無法加入" + m.name() + "</title>",
          "<P><CENTER><FONT COLOR=#FF0000>" + taken + "</FONT></CENTER><P><CENTER><FORM action= method=post>"
          "<INPUT type=hidden value=" + m.page("insert") + " name=page><INPUT type=hidden value=" + s() +
              " name=session><TABLE bgcolor=#FFFFCC width=780><TR><TD width=110>編號:<TD><input type=text name=id "
              "value='303'></TR><TR><TD>名稱:<TD><input type=text name=name size=100 value='" + m.seededName +
              "'></TR></TABLE><P><INPUT class=button type=submit value=加入>"}},
        {"a taken name with a quote is found", "304", "O'Brien", false, {taken}},
        {"empty name", "305", "", false, {"<FONT COLOR=#FF0000>" + empty + "</FONT>"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // The record count grows by one only when the case expects the record stored.
      const size_t before = m.names(site).size();
      expectFragments(insert(m, c.id, c.name), c.present);
      EXPECT_EQ(m.names(site).size(), before + (c.stored ? 1 : 0));
    }
    // A stored record holds its own object id, by which the pages reach it.
    const std::string listed = list(m, "&id=301");
    // The list's row link carries the object id; stoi stops at the first character that is not a
    // digit.
    const size_t at = listed.find("&oid=");
    ASSERT_NE(at, std::string::npos) << listed;
    const db_int4 oid = std::stoi(listed.substr(at + 5));
    ASSERT_TRUE(m.find(site, oid).has_value());
    EXPECT_EQ(m.find(site, oid)->name, "新名稱");
  }
  EXPECT_SOUND(site.db());
}

TEST_F(LookupPagesTest, TheSecondOfTwoEditorsGetsTheVersionMessageThenSavesHisValues) {
  for (const Member& m : members) {
    SCOPED_TRACE(m.what);
    const db_int4 oid = m.add(site, "400", "原名");
    // The form carries the version read when it was shown, 0 for a new record.
    const std::string form = get("page=" + m.page("update", "Form") + "&oid=" + std::to_string(oid));
    expectFragments(form, {"<title>更改" + m.name() + "</title>",
                           "<CENTER><FORM action= method=post><INPUT type=hidden value=" + m.page("update") +
                               " name=page><INPUT type=hidden value=" + std::to_string(oid) +
                               " name=oid><INPUT type=hidden value=0 name=version><INPUT type=hidden value=" + s() +
                               " name=session><TABLE bgcolor=#FFFFCC width=780><TR><TD width=110>編號:<TD><input "
                               "type=text name=id value='400'></TR><TR><TD>名稱:<TD><input type=text name=name "
                               "size=100 value='原名'></TR></TABLE><P><INPUT class=button type=submit value=更改><input "
                               "type=button class=button value='返回上一頁' onClick=javascript:history.go(-1)></FORM>"
                               "</CENTER></body></html>"});

    // The first editor submits version 0 and wins, which raises the stored version to 1.
    expectFragments(update(m, oid, "0", "400", "第一"), {"<title>成功更改" + m.name() + "</title>",
                                                         "<TD>第一</TR></TABLE></CENTER><P><CENTER><input type=button"});
    // The second editor also submits version 0, so he is refused; the form is shown again with
    // version 1 and his own typed values.
    const std::string refused = update(m, oid, "0", "401", "第二");
    expectFragments(refused,
                    {"<title>更改" + m.name() + "錯誤</title>",
                     "<FONT COLOR=#FF0000>資料版本錯誤, 有其他員工更改這資料, 以下是更新版本, 請重新更改.<BR></FONT>",
                     "<INPUT type=hidden value=" + m.page("update") + " name=page><INPUT type=hidden value=" + s() +
                         " name=session><INPUT type=hidden value=" + std::to_string(oid) +
                         " name=oid><INPUT type=hidden value=1 name=version>",
                     "name=id value='401'>", "value='第二'>"});
    // The refusal changed nothing in the record.
    EXPECT_EQ(m.find(site, oid)->name, "第一");
    // Sending the form again with version 1 stores his values and raises the version to 2.
    expectFragments(update(m, oid, "1", "401", "第二"), {"<title>成功更改" + m.name() + "</title>"});
    const Stored stored = *m.find(site, oid);
    EXPECT_EQ(stored.id, "401");
    EXPECT_EQ(stored.name, "第二");
    EXPECT_EQ(stored.version, 2);
  }
  EXPECT_SOUND(site.db());
}

TEST_F(LookupPagesTest, UpdateChecksTheNameAndTheVersion) {
  const std::string versionMessage = "資料版本錯誤, 有其他員工更改這資料, 以下是更新版本, 請重新更改.<BR>";
  for (const Member& m : members) {
    SCOPED_TRACE(m.what);
    const db_int4 oid = m.add(site, "500", "甲");
    m.add(site, "501", "乙");
    const std::string taken = m.name() + "名稱已存在.<BR>";
    const std::string empty = m.name() + "名稱錯誤.<BR>";
    struct Case {
      const char* what;
      std::string version, name;
      std::string messages;  // empty: stored
    };
    // Trace: own name at version 0 stores and gives version 1; the taken and empty names change
    // nothing; no version is refused; " +1x" is read as 1 and stores 丙 at version 2; the last case
    // reports the name message before the version message.
    const Case cases[] = {
        {"own name again", "0", "甲", ""},
        {"another's name", "1", "乙", taken},
        {"empty name", "1", "", empty},
        {"missing version", "", "丙", versionMessage},
        {"version read leniently", " +1x", "丙", ""},
        {"all at once, in order", "7", "", empty + versionMessage},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const std::string body = update(m, oid, c.version, "500", c.name);
      if (c.messages.empty()) {
        expectFragments(body, {"<title>成功更改"});
      } else {
        expectFragments(body, {"<FONT COLOR=#FF0000>" + c.messages + "</FONT>"}, {"<title>成功"});
      }
    }
    EXPECT_EQ(m.find(site, oid)->name, "丙");

    // Version 127 is the largest a single signed byte holds.
    m.setVersion(site, oid, 127);
    expectFragments(update(m, oid, "127", "500", "丁"), {"<title>成功更改"});
    // The update after 127 wraps the version to -128, and the form then carries -128.
    EXPECT_EQ(m.find(site, oid)->version, -128);
    expectFragments(get("page=" + m.page("update", "Form") + "&oid=" + std::to_string(oid)),
                    {"<INPUT type=hidden value=-128 name=version>"});
  }
  EXPECT_SOUND(site.db());
}

TEST_F(LookupPagesTest, DeleteIsRefusedWhileAProductUsesTheRecord) {
  for (const Member& m : members) {
    SCOPED_TRACE(m.what);
    const db_int4 used = m.add(site, "600", "用中");
    const db_int4 free = m.add(site, "601", "空閒");
    // Only the record a product uses is refused; the other one can be deleted.
    addProductUsing(site, m, used);
    const std::string oid = std::to_string(free);

    expectFragments(get("page=" + m.page("delete", "Form") + "&oid=" + oid),
                    {"<title>刪除" + m.name() + "確認</title>",
                     "<TD>空閒</TR></TABLE></CENTER><P><CENTER>是否確認刪除以上" + m.caption +
                         "確認<P><input type=button class=button value='是, 立即刪除' onClick=\"location='?page=" +
                         m.page("delete") + "&session=" + s() + "&oid=" + oid +
                         "';\"><input type=button class=button value='返回上一頁' onClick=javascript:history.go(-1)>"
                         "</CENTER></body></html>"});

    expectFragments(get("page=" + m.page("delete") + "&oid=" + std::to_string(used)),
                    {"<title>錯誤信息</title>", "<CENTER>還有產品資料使用這資料, 不能刪除.<p>"});
    // The refused delete leaves the used record in place.
    EXPECT_TRUE(m.find(site, used).has_value());

    expectFragments(get("page=" + m.page("delete") + "&oid=" + oid),
                    {"<title>成功刪除" + m.name() + "</title>",
                     "<CENTER>以下" + m.name() + "己成功被刪除:<P><CENTER><TABLE bgcolor=#FFFFCC width=780><TR><TD "
                     "width=110>編號:<TD>601</TR><TR><TD>名稱:<TD>空閒</TR></TABLE></CENTER><P><input type=button "
                     "class=button value='返回列表' onClick=\"location='?page=" +
                         m.page("search") + "&session=" + s() + "';\"></CENTER></body></html>"});
    EXPECT_FALSE(m.find(site, free).has_value());
  }
  EXPECT_SOUND(site.db());
}

TEST_F(LookupPagesTest, PagesThatNameARecordRefuseAMissingOrUnknownOne) {
  for (const Member& m : members) {
    SCOPED_TRACE(m.what);
    for (const std::string& page : {m.page("update", "Form"), m.page("update"), m.page("delete", "Form"),
                                    m.page("delete")}) {
      SCOPED_TRACE(page);
      // A missing oid and an unknown oid both give this message.
      const std::string error = "<CENTER>" + m.name() + "錯誤.<p>";
      expectFragments(get("page=" + page), {error});
      expectFragments(get("page=" + page + "&oid=999999"), {error});
      // An oid that is not a number gets the server's fixed 404 reply instead of a page.
      const std::string reply = site.rawGet("/?page=" + page + "&session=" + s() + "&oid=12x");
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 404 Not found")) << reply;
    }
  }
}

TEST_F(LookupPagesTest, EveryPageNeedsTheSetupBit) {
  // The clerk has every bit named here but not the setup bit.
  site.addEmployee("clerk", "secret", permitLogin | permitEmployees | permitProducts | permitDeleteProduct |
                                           permitUpdateProduct);
  const std::string clerk = std::to_string(site.sessionFor("clerk"));
  for (const Member& m : members) {
    for (const char* action : {"search", "insert", "update", "delete"}) {
      for (const char* form : {"", "Form"}) {
        // search has no Form page.
        if (std::string(action) == "search" && *form != '\0') continue;
        const std::string page = m.page(action, form);
        expectFragments(site.get("page=" + page + "&oid=1&session=" + clerk), {"員工沒有使用這功能的權限."});
      }
    }
  }
  // The categories still hold the three seeded names, so none of the refused pages changed them.
  EXPECT_EQ(members[0].names(site), (std::vector<std::string>{"軟件", "硬件", "其他"}));
}

}  // namespace
