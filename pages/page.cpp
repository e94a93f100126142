/*
 * Holds the one database pointer that the page helpers use, and writes the HTML pieces that pages
 * share. These pieces are the response head with its title banner, the error page, red message
 * blocks, record links, hidden session, oid and version fields, and back and confirm buttons.
 * Links and hidden inputs carry session and oid, so the next page can read them back with
 * textParam or from con.
 */
#include "page.h"

#include "database.h"

namespace {
dbDatabase* database = nullptr;
}  // namespace

void setPageDatabase(dbDatabase* db) { database = db; }

// database must have been set through setPageDatabase first; it is dereferenced without a check.
dbDatabase& pageDatabase() { return *database; }

void beginPage() { database->lock(); }

void beginReadOnlyPage() { database->beginTransaction(dbDatabase::dbSharedLock); }

// Any exception from change is swallowed after a rollback, and the caller gets false. True means
// only that change returned normally; nothing is committed here.
bool allOrNothing(const std::function<void()>& change) {
  try {
    change();
    return true;
  } catch (...) {
    database->rollback();
    return false;
  }
}

namespace {

void pageHead(Html& html, std::string_view title, Markup headExtra = "") {
  // The Content-type line and the blank line end the response headers, so pageHead must be the
  // first thing written to a page.
  html.markup("Content-type: text/html\r\n\r\n")
      .markup("<LINK href='style.css' type=text/css rel=stylesheet>")
      .markup("<SCRIPT language=javascript src='common.js'></SCRIPT>")
      .markup("<html><head><title>")
      .text(title)
      .markup("</title><meta http-equiv=Content-Type content=text/html; charset=big5>")
      .markup(headExtra)
      .markup("</head>");
}

void titleBanner(Html& html, std::string_view title) {
  html.markup("<TABLE height=80 cellSpacing=0 cellPadding=0 width=481 bgColor=white border=0>        <TR>          "
              "<TD  vAlign=bottom width='90%'><font size=5 color=#0000FF><b>")
      .text(title)
      .markup("</b></font></TD></TR>        <TR height='5%'><TD style='BORDER-TOP: #bcbcbc 2px solid' "
              "width='80%'>&nbsp;</TD>        </TABLE>");
}

}  // namespace

void pageHeader(Html& html, std::string_view title) {
  pageHead(html, title);
  html.markup("<body bgcolor=#FFFFFF text=#000000>");
  titleBanner(html, title);
}

void pageHeader(Html& html, std::string_view title, Markup onLoad) {
  pageHead(html, title);
  // onLoad is placed inside double quotes, so callers write their scripts with single quotes, as
  // in "inputForm['id'].focus()".
  html.markup("<body bgcolor=#FFFFFF text=#000000 onLoad=\"").markup(onLoad).markup("\">");
  titleBanner(html, title);
}

void cataloguePageHeader(Html& html, std::string_view title, Markup onLoad) {
  // Only catalogue pages get the viewport meta tag and the catalogue body class.
  pageHead(html, title, "<meta name=viewport content='width=device-width, initial-scale=1'>");
  html.markup("<body class=catalogue bgcolor=#FFFFFF text=#000000 onLoad=\"").markup(onLoad).markup("\">");
  titleBanner(html, title);
}

void pageFooter(Html& html) { html.markup("</body></html>"); }

bool errorPage(WWWconnection& con, std::string_view message) {
  Html html(con);
  pageHeader(html, "錯誤信息"_big5);
  html.markup("<CENTER>").text(message);
  // Only these three exact messages get a close-window button; any other message gets a back
  // button.
  const bool endsWindow = message == "員工還沒有登入權限"_big5 || message == "員工或密碼錯誤"_big5 ||
                          message == "這登入Session 已無法使用, 請重新登入."_big5;
  html.markup("<p>");
  if (endsWindow) {
    html.markup("<input type=button class=button value='關閉視窗' onClick=window.close()>"_big5);
  } else {
    backOnePage(html);
  }
  html.markup("</CENTER>");
  pageFooter(html);
  // Returning true lets a handler end with return errorPage(...), as remove in lookups.cpp does.
  return true;
}

void redMessage(Html& html, std::string_view messages) {
  // messages is written as it stands, because callers pass text that their own Html writer has
  // already built.
  html.markup("<P><CENTER><FONT COLOR=#FF0000>").trusted(messages).markup("</FONT></CENTER><P>");
}

const char* textParam(const WWWconnection& con, const char* name) {
  const char* value = con.param(name);
  // Never null: a missing parameter reads as "".
  return value != nullptr ? value : "";
}

void recordLink(Html& html, Markup page, db_int4 session, db_int4 oid, const Text& label) {
  html.markup("<a href='?page=")
      .markup(page)
      .markup("&session=")
      .number(session)
      .markup("&oid=")
      .number(oid)
      .markup("'>")
      .markup(label)
      .markup("</a>");
}

void hiddenOidAndVersion(Html& html, db_int4 oid, db_int1 version) {
  html.markup("<INPUT type=hidden value=")
      .number(oid)
      .markup(" name=oid>")
      .markup("<INPUT type=hidden value=")
      .number(version)
      .markup(" name=version>");
}

bool versionMatches(const char* formVersion, db_int1 stored) {
  // A missing or empty form version never matches. Any other text is read leniently, so "3abc"
  // matches a stored 3.
  return formVersion != nullptr && *formVersion != '\0' && lenientInteger(formVersion) == stored;
}

void confirmDeleteButtons(Html& html, Markup page, db_int4 session, db_int4 oid) {
  html.markup("<input type=button class=button value='是, 立即刪除' onClick=\"location='?page="_big5)
      .markup(page)
      .markup("&session=")
      .number(session)
      .markup("&oid=")
      .number(oid)
      .markup("';\">");
  backOnePage(html);
}

void backOnePage(Html& html) {
  html.markup("<input type=button class=button value='返回上一頁' onClick=javascript:history.go(-1)>"_big5);
}

void hiddenSession(Html& html, db_int4 session) {
  html.markup("<INPUT type=hidden value=").number(session).markup(" name=session>");
}

PageSettings readBasicSetup() {
  tavroCursor<BasicSetup> setup;
  PageSettings settings;
  // With no BasicSetup row, the default PageSettings are returned; otherwise only the first row
  // selected is copied.
  if (setup.select() == 0) return settings;
  settings.row = setup->row;
  settings.productCategory = setup->productCategory;
  settings.productStyle = setup->productStyle;
  settings.productUnit = setup->productUnit;
  settings.version = setup->version;
  return settings;
}
