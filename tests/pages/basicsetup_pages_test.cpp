// The basic setup pages over real HTTP: the form, the stored change with its
// version check, and captions and rows that act on the very next request.
#include <gtest/gtest.h>

#include <string>

#include "page_checks.h"

namespace {

class BasicSetupPagesTest : public ::testing::Test {
 protected:
  std::string s() const { return std::to_string(session); }
  // Posts updateBasicSetup with every field except historyDays. The change only takes when version
  // equals the stored version, so callers must track it: each accepted save raises it by one (0,
  // then 1, then 2 in the two-administrator test).
  std::string save(const std::string& version, const std::string& row, const std::string& category,
                   const std::string& style, const std::string& unit) {
    return site.post(formBody({{"page", "updateBasicSetup"},
                               {"session", s()},
                               {"version", version},
                               {"row", row},
                               {"productCategory", category},
                               {"productStyle", style},
                               {"productUnit", unit}}));
  }
  // Reads the one setup record inside a transaction and hands back a copy. The three caption
  // pointers are blanked first, so the copy carries no pointer into storage once the transaction
  // is over.
  BasicSetup stored() {
    return site.inTransaction([&] {
      tavroCursor<BasicSetup> setups;
      // Selects with no condition and takes the first record; the tests rely on there being
      // exactly one setup record.
      setups.select();
      BasicSetup copy = *setups.get();
      copy.productCategory = copy.productStyle = copy.productUnit = "";  // they point into the file
      return copy;
    });
  }
  std::string form() { return site.get("page=updateBasicSetupForm&session=" + s()); }

  // Declared before session because members are built in declaration order; sessionFor needs a
  // running server.
  PageServer site;
  db_int4 session = site.sessionFor("admin");
};

// Pins the whole form for the starting values. The hidden version 0 is what a save must send back,
// and each caption box has a button to its own list page.
TEST_F(BasicSetupPagesTest, FormShowsTheStoredSetup) {
  const std::string button = "<input type=button value='設定' onClick=\"location='?page=";
  expectFragments(form(),
                  {"<title>基本設定</title>",
                   "<CENTER><FORM action= method=post><INPUT type=hidden value=updateBasicSetup name=page><INPUT "
                   "type=hidden value=0 name=version><INPUT type=hidden value=" + s() +
                       " name=session><TABLE bgcolor=#FFFFCC width=780><TR><TD width=110>列表行數:<TD><input type=text "
                       "name=row value='20'</TR><TR><TD>產品第一分類:<TD><input type=text name=productCategory "
                       "value='類別'>" + button + "searchProductCategory&session=" + s() +
                       "';\"></TR><TR><TD>產品第二分類:<TD><input type=text name=productStyle value='種類'>" + button +
                       "searchProductStyle&session=" + s() +
                       "';\"></TR><TR><TD>產品第三分類:<TD><input type=text name=productUnit value='單位'>" + button +
                       "searchProductUnit&session=" + s() +
                       "';\"></TR><TR><TD>更改記錄保留日數:<TD><input type=text name=historyDays value='365'></TR>"
                       "</TABLE><P><INPUT class=button type=submit value=更改></FORM></CENTER></body></html>"});
}

// The style caption is saved as 款式, and the style pages answer the very next requests with it: the
// list title, the error for an empty name, and the error for the unknown oid 999999.
TEST_F(BasicSetupPagesTest, ACaptionChangeShowsInTheNextPagesTitlesAndMessages) {
  expectFragments(save("0", "20", "類別", "款式", "單位"),
                  {"<title>成功更改基本設定</title>",
                   "<CENTER><TABLE bgcolor=#FFFFCC width=780><TR><TD width=110>列表行數:<TD>20</TR><TR><TD>產品第一分類:"
                   "<TD>類別</TR><TR><TD>產品第二分類:<TD>款式</TR><TR><TD>產品第三分類:<TD>單位</TR>"
                   "<TR><TD>更改記錄保留日數:<TD>365</TR></TABLE><P><input "
                   "type=button class=button value='返回上一頁' onClick=javascript:history.go(-1)></CENTER>"});
  expectFragments(site.get("page=searchProductStyle&session=" + s()), {"<title>產品款式列表</title>"});
  expectFragments(site.post(formBody({{"page", "insertProductStyle"}, {"session", s()}, {"name", ""}})),
                  {"<title>無法加入產品款式</title>", "<FONT COLOR=#FF0000>產品款式名稱錯誤.<BR></FONT>"});
  expectFragments(site.get("page=deleteProductStyle&session=" + s() + "&oid=999999"), {"<CENTER>產品款式錯誤.<p>"});

  // A caption is the users' text: it is escaped wherever it lands.
  save("1", "20", "<b>'x'</b>", "款式", "單位");
  // The same caption is escaped inside a single-quoted attribute, so the quotes cannot end the
  // value early.
  expectFragments(form(), {"name=productCategory value='&lt;b&gt;&#39;x&#39;&lt;/b&gt;'>"});
  // The insert failure shows the escaped caption in both the title and the message. The third list
  // requires the raw "<b>'x'" to be absent.
  expectFragments(site.post(formBody({{"page", "insertProductCategory"}, {"session", s()}, {"name", ""}})),
                  {"<title>無法加入產品&lt;b&gt;&#39;x&#39;&lt;/b&gt;</title>",
                   "<FONT COLOR=#FF0000>產品&lt;b&gt;&#39;x&#39;&lt;/b&gt;名稱錯誤.<BR></FONT>"},
                  {"<b>'x'"});
  const std::string list = site.get("page=searchProductCategory&session=" + s());
  // Takes the first oid in the list. std::stoi stops at the first non-digit, so "&oid=42'>" gives
  // 42.
  const std::string oid = std::to_string(std::stoi(list.substr(list.find("&oid=") + 5)));
  expectFragments(site.get("page=deleteProductCategoryForm&session=" + s() + "&oid=" + oid),
                  {"<P><CENTER>是否確認刪除以上&lt;b&gt;&#39;x&#39;&lt;/b&gt;確認<P>"});
  EXPECT_SOUND(site.db());
}

// Each typed value is read leniently into a 16-bit field. "70000" wraps to 70000 - 65536 = 4464,
// "abc" gives 0, and " 12rows" gives 12 because the leading blank and trailing letters are
// dropped.
TEST_F(BasicSetupPagesTest, RowsPerPageAreStoredInSixteenBitsAndUsedAtOnce) {
  const struct {
    std::string typed;
    db_int2 stored;
  } cases[] = {{"5", 5}, {"70000", 4464}, {"-3", -3}, {"abc", 0}, {" 12rows", 12}};
  // Counts up with the stored version, because a save sent with any other version would be refused
  // and the row would not change.
  db_int1 version = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    save(std::to_string(version++), c.typed, "類別", "種類", "單位");
    EXPECT_EQ(stored().row, c.stored);
  }
  // A page size of 2 takes effect at once: the category list counts three records but shows only
  // the first two.
  save(std::to_string(version), "2", "類別", "種類", "單位");
  expectFragments(site.get("page=searchProductCategory&session=" + s()), {"總數: 3 --- 顯示: 1 至 2"});
  EXPECT_SOUND(site.db());
}

// The first save takes version 0 to 1, so the second, still sending 0, is refused. The refusal
// shows the form again with the stored 15 and 甲類 and the new version 1, and resubmitting with that
// version succeeds and leaves version 2.
TEST_F(BasicSetupPagesTest, TheSecondOfTwoAdministratorsSeesTheFirstOnesValuesThenSaves) {
  const std::string message = "<FONT COLOR=#FF0000>資料版本錯誤, 有其他員工更改, 以下是更新版本, 請重新更改.<BR></FONT>";
  save("0", "15", "甲類", "種類", "單位");
  const std::string refused = save("0", "30", "乙類", "種類", "單位");
  expectFragments(refused, {"<title>基本設定</title>", "</TABLE><P><CENTER>" + message + "</CENTER><P><CENTER><FORM action= method=post>",
                            "value=1 name=version>", "name=row value='15'</TR>", "value='甲類'>"});
  EXPECT_EQ(stored().row, 15);
  expectFragments(save("1", "30", "乙類", "種類", "單位"), {"<title>成功更改基本設定</title>"});
  EXPECT_EQ(stored().row, 30);
  EXPECT_EQ(stored().version, 2);
  // No version at all reads as 0, which the stored 2 is not.
  expectFragments(site.post(formBody({{"page", "updateBasicSetup"}, {"session", s()}, {"row", "9"}})), {message});
  EXPECT_SOUND(site.db());
}

// The clerk has every bit but setup. Both pages refuse even with a matching version=0 sent by GET,
// and the row still being 20 proves nothing was written.
TEST_F(BasicSetupPagesTest, BothPagesNeedTheSetupBit) {
  site.addEmployee("clerk", "secret", permitLogin | permitEmployees | permitProducts);
  const std::string clerk = std::to_string(site.sessionFor("clerk"));
  for (const char* page : {"updateBasicSetupForm", "updateBasicSetup"}) {
    expectFragments(site.get(std::string("page=") + page + "&version=0&row=1&session=" + clerk),
                    {"員工沒有使用這功能的權限."});
  }
  EXPECT_EQ(stored().row, 20);
}

}  // namespace
