// The shared page pieces over real HTTP: the head with its title, the two
// kinds of error page, and the searched, paged list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "searchlist.h"
#include "page_checks.h"
#include "support/page_server.h"

namespace {

bool titled(WWWconnection& con) {
  beginPage();
  Html html(con);
  pageHeader(html, con.param("title") != nullptr ? con.param("title") : "");
  pageFooter(html);
  return true;
}

bool failed(WWWconnection& con) {
  beginPage();
  return errorPage(con, con.param("message") != nullptr ? con.param("message") : "");
}

// A list page as the lookup lists are written.
bool unitList(WWWconnection& con) {
  beginPage();
  // The 7 is the session the list carries, in its hidden session field and in every paging button,
  // as the Paging tests expect session=7.
  SearchList list(con, "unitList", 7);
  pageHeader(list.html, "產品單位列表"_big5, "formatTable('oTable');inputForm['name'].focus()");
  list.beginForm();
  BoundQuery q;
  // A field adds its condition only when textField hands back a value; the search test sends id=
  // empty and still counts all 12 "中" units, so an empty field adds no condition.
  if (const char* id = list.textField("編號: "_big5, "id")) q.text("id=").string(id);
  // Matching by containing means a name search for "中" in the Paging fixture finds the 12 even ids
  // 102 to 124. The seeded unit 100 is not among them.
  if (const char* name = list.textField("名稱: "_big5, "name")) q.andText("name like ").containing(name);
  // Ids are text, but every unit here has a three-digit id (100 to 124), so text order and number
  // order agree.
  q.text(" order by id");
  list.html.markup("<P><INPUT class=button type=submit value=尋找>"_big5);
  tavroCursor<ProductUnit> units;
  // The first lambda writes the table head once; the second writes one row per unit on the current
  // page. With no matches the tests expect "沒有資料" in place of the table.
  list.show(
      units, q,
      [](Html& h) { h.markup("<P><Table id=oTable width=780 border=1><TR><TH width=60>編號<TH>名稱</TR>"_big5); },
      [](Html& h, const ProductUnit& u) { h.markup("<TR><TD>").text(u.id).markup("<TD>").text(u.name).markup("</TR>"); });
  list.end();
  return true;
}

// The page parameter of a request picks the handler by these names.
const std::vector<PageEntry> piecePages = {{"titled", titled}, {"failed", failed}, {"unitList", unitList}};

TEST(Pieces, TitleIsEscapedInTheTitleAndTheBanner) {
  PageServer site(true, piecePages);
  // The title carries <, > and & together with Big5 text, so both the title tag and the banner
  // must show the escaped form.
  const std::string body = site.get("page=titled&title=" + big5Param("a<b>&產品"));
  EXPECT_EQ(body,
            "<LINK href='style.css' type=text/css rel=stylesheet><SCRIPT language=javascript src='common.js'></SCRIPT>"
            "<html><head><title>a&lt;b&gt;&amp;產品</title><meta http-equiv=Content-Type content=text/html; "
            "charset=big5></head><body bgcolor=#FFFFFF text=#000000><TABLE height=80 cellSpacing=0 cellPadding=0 "
            "width=481 bgColor=white border=0>        <TR>          <TD  vAlign=bottom width='90%'><font size=5 "
            "color=#0000FF><b>a&lt;b&gt;&amp;產品</b></font></TD></TR>        <TR height='5%'><TD "
            "style='BORDER-TOP: #bcbcbc 2px solid' width='80%'>&nbsp;</TD>        </TABLE></body></html>");
}

TEST(Pieces, ErrorPagesEndWithCloseOrBack) {
  PageServer site(true, piecePages);
  const std::string close = "<p><input type=button class=button value='關閉視窗' onClick=window.close()></CENTER>";
  const std::string back =
      "<p><input type=button class=button value='返回上一頁' onClick=javascript:history.go(-1)></CENTER>";
  // ending refers to close or back, which live until the end of the test, so the references in
  // cases stay valid while the loop runs.
  const struct {
    const char* message;
    const std::string& ending;
  } cases[] = {
      {"員工或密碼錯誤", close},
      {"員工還沒有登入權限", close},
      {"這登入Session 已無法使用, 請重新登入.", close},
      {"Session 錯誤.", back},
      {"員工或密碼錯誤.", back},  // compared by whole content
  };
  // Each case checks the whole message followed by its ending. Only the full text decides the
  // ending, so the same words with and without a final period end differently.
  for (const auto& c : cases) {
    const std::string body = site.get(std::string("page=failed&message=") + big5Param(c.message));
    EXPECT_TRUE(has(body, "<title>錯誤信息</title>")) << body;
    EXPECT_TRUE(has(body, std::string("<CENTER>") + c.message + c.ending + "</body></html>")) << c.message << "\n"
                                                                                             << body;
  }
}

// Fixture with 25 units in all: the seeded 100 and 101 to 124, listed a given number of rows at a
// time.
class Paging : public ::testing::Test {
 protected:
  // Units 100 .. 124 (the seeded 100 is the first) and the given rows per page.
  void setUp(int rows) {
    // The Big5 text is kept in middle outside the transaction, so the pointer taken by c_str stays
    // valid while each unit is inserted.
    const std::string middle = *utf8ToBig5("中");  // stored as browsers send it
    site.inTransaction([&] {
      // 24 inserts plus the seeded unit give the "總數: 25" the paging test expects.
      for (int id = 101; id <= 124; id++) {
        ProductUnit unit;
        const std::string text = std::to_string(id);
        unit.id = text.c_str();
        // Even ids get "中" and odd ids get "x", so exactly 12 of the inserted units match a search
        // for "中".
        unit.name = id % 2 == 0 ? middle.c_str() : "x";
        insertWithOwnId(unit, site.db());
      }
      return 0;
    });
    // The row count is set after the units are stored; the later requests page by it.
    site.setListRows(rows);
  }
  // carried is appended after the index, as the list writes the search fields it carries into each
  // button.
  static std::string button(const char* label, long long index, const std::string& carried = "") {
    return std::string("<input class=button type=button value='") + label +
           "' onClick=\"location='?page=unitList&session=7&index=" + std::to_string(index) + carried + "'\">";
  }
  // Only the start of a row is matched, so the name that follows does not matter.
  static std::string row(int id) { return "<TR><TD>" + std::to_string(id) + "<TD>"; }

  PageServer site{true, piecePages};
};

// With 10 rows a page, index 0 shows 1 to 10 and offers only "next" (index 10). Index 20 shows 21
// to 25 and offers only "previous" (index 10). Index 10 offers both.
TEST_F(Paging, TwentyFiveMatchesTenRowsAPage) {
  setUp(10);
  struct Case {
    const char* query;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"index=0",
       {button("下一頁", 10), "<P>總數: 25 --- 顯示: 1 至 10<P>", row(100), row(109)},
       {"value='上一頁'", row(110)}},
      {"index=20",
       {button("上一頁", 10), "<P>總數: 25 --- 顯示: 21 至 25<P>", row(120), row(124)},
       {"value='下一頁'", row(119)}},
      {"index=10", {button("上一頁", 0), button("下一頁", 20), "顯示: 11 至 20<P>", row(110), row(119)}, {row(120)}},
      // Beyond the matches: the first match is shown, the counts say what was asked.
      {"index=30", {button("上一頁", 20), "顯示: 31 至 25<P>", row(100)}, {"value='下一頁'", row(101)}},
      {"", {button("下一頁", 10), "顯示: 1 至 10<P>"}, {"value='上一頁'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string body = site.get(std::string("page=unitList&") + c.query);
    expectFragments(body, c.present, c.absent);
    // Every case, including the one past the end, must still close the table, form and page.
    EXPECT_TRUE(has(body, "</TABLE></FORM><P></CENTER></body></html>")) << body;
  }
}

TEST_F(Paging, SearchFieldsAreShownAndCarriedEncoded) {
  setUp(10);
  const std::string body = site.get("page=unitList&index=0&id=&name=" + big5Param("中"));
  EXPECT_TRUE(has(body, "<INPUT type=hidden value=unitList name=page><INPUT type=hidden value=7 name=session>"))
      << body;
  EXPECT_TRUE(has(body, "編號: <INPUT size=10 name=id>名稱: <INPUT size=10 name=name value='中'>")) << body;
  EXPECT_TRUE(has(body, "總數: 12 --- 顯示: 1 至 10")) << body;
  // The name is carried percent-encoded as Big5, and the empty id field leaves nothing in the
  // button.
  EXPECT_TRUE(has(body, button("下一頁", 10, "&name=%A4%A4"))) << body;  // the empty id is not carried

  // A quote in the search text must come back as &#39; inside the value attribute, and the search
  // itself finds nothing.
  const std::string quoted = site.get("page=unitList&name=" + big5Param("x' onfocus='y"));
  EXPECT_TRUE(has(quoted, "name=name value='x&#39; onfocus=&#39;y'>")) << quoted;
  EXPECT_TRUE(has(quoted, "<P>沒有資料</FORM>")) << quoted;
}

// A row count of 0 or below still shows one row a page: index 3 shows 4 to 4, unit 103, "previous"
// at 2 and "next" at 4.
TEST_F(Paging, RowsOfZeroOrLessStillMoveOn) {
  for (int rows : {0, -5}) {
    SCOPED_TRACE(rows);
    setUp(rows);
    const std::string body = site.get("page=unitList&index=3");
    EXPECT_TRUE(has(body, button("上一頁", 2) + button("下一頁", 4))) << body;
    EXPECT_TRUE(has(body, "顯示: 4 至 4<P>")) << body;
    EXPECT_TRUE(has(body, row(103) + "x</TR></TABLE>")) << body;
    // Every unit except the seeded 100 is removed before the next pass, so the next setUp can
    // insert 101 to 124 again.
    site.inTransaction([&] {
      tavroCursor<ProductUnit> units(dbCursorForUpdate);
      BoundQuery q;
      q.text("id!=").string("100");
      // removeAllSelected is only called when the select found rows.
      if (units.select(q) != 0) units.removeAllSelected();
      return 0;
    });
  }
}

TEST_F(Paging, IndexThatIsNotANumberStopsThePageBeforeItWrites) {
  setUp(10);
  for (const char* index : {"abc", "1x", ""}) {
    // An index that is text, has a trailing letter, or is empty is answered with 404 and no page
    // body.
    const std::string reply = site.rawGet(std::string("/?page=unitList&index=") + index);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 404 Not found")) << index << "\n" << reply;
  }
  EXPECT_SOUND(site.db());
}

}  // namespace
