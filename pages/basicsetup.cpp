/*
 * Renders and stores the basic setup record behind a session check for the setup permission. The
 * form carries the record's version in a hidden field, and updateBasicSetup refuses a post whose
 * version differs from the stored one, redrawing the form with the newer values instead. A
 * successful post increments the version, logs the old and new records, writes them, and then
 * shows the stored values.
 */
#include "basicsetup.h"

#include "changelog.h"
#include "login.h"

namespace {

// A caption with the button that opens its member's list.
void captionRow(Html& html, const Text& label, Markup field, const std::string& caption, Markup list,
                db_int4 session) {
  // Each caption gets a text field and a button that goes to the list page with the session; for
  // example, field productCategory with list searchProductCategory links to
  // ?page=searchProductCategory&session=N.
  html.markup(label)
      .markup("<input type=text name=")
      .markup(field)
      .markup(" value=")
      .attr(caption)
      .markup(">")
      .markup("<input type=button value='設定' onClick=\"location='?page="_big5)
      .markup(list)
      .markup("&session=")
      .number(session)
      .markup("';\"></TR>");
}

// The form with the stored values; messages (HTML) above it when given.
void writeForm(WWWconnection& con, db_int4 session, std::string_view messages = {}) {
  // Read afresh on each call, so after a version conflict the form shows the other employee's
  // values and the current version.
  const PageSettings setup = readBasicSetup();
  Html html(con);
  pageHeader(html, "基本設定"_big5);
  // The messages are written as markup, so callers must pass HTML.
  if (!messages.empty()) redMessage(html, messages);
  html.markup("<CENTER><FORM action= method=post>")
      .markup("<INPUT type=hidden value=updateBasicSetup name=page>")
      .markup("<INPUT type=hidden value=")
      .number(setup.version)
      .markup(" name=version>");
  hiddenSession(html, session);
  html.markup("<TABLE bgcolor=#FFFFCC width=780>")
      .markup("<TR><TD width=110>列表行數:<TD><input type=text name=row value='"_big5)
      .number(setup.row)
      .markup("'</TR>");
  captionRow(html, "<TR><TD>產品第一分類:<TD>"_big5, "productCategory", setup.productCategory, "searchProductCategory",
             session);
  captionRow(html, "<TR><TD>產品第二分類:<TD>"_big5, "productStyle", setup.productStyle, "searchProductStyle", session);
  captionRow(html, "<TR><TD>產品第三分類:<TD>"_big5, "productUnit", setup.productUnit, "searchProductUnit", session);
  // The days come from historyKeepDays, not from the setup record, and are saved apart from it.
  html.markup("<TR><TD>更改記錄保留日數:<TD><input type=text name=historyDays value='"_big5)
      .number(historyKeepDays())
      .markup("'></TR>");
  html.markup("</TABLE>").markup("<P><INPUT class=button type=submit value=更改></FORM></CENTER>"_big5);
  pageFooter(html);
}

void settingRow(Html& html, const Text& label, std::string_view value) {
  html.markup(label).text(value).markup("</TR>");
}

}  // namespace

bool updateBasicSetupForm(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitSetup);
  if (session == 0) return true;
  writeForm(con, session);
  return true;
}

bool updateBasicSetup(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitSetup);
  if (session == 0) return true;
  // Opened for update. The first selected record is taken as the setup.
  tavroCursor<BasicSetup> setups(dbCursorForUpdate);
  setups.select();
  BasicSetup& setup = *setups.get();
  // The unchanged copy is what recordUpdate compares against the edited record.
  const BasicSetup before = setup;
  // A form rendered before someone else's save still posts the old version, so it fails here and
  // nothing is written.
  if (lenientInteger(con.param("version")) != setup.version) {
    writeForm(con, session, "資料版本錯誤, 有其他員工更改, 以下是更新版本, 請重新更改.<BR>"_big5);
    return true;
  }
  // For example, 70000 is stored as 4464.
  setup.row = static_cast<db_int2>(lenientInteger(con.param("row")));  // its low 16 bits
  setup.productCategory = textParam(con, "productCategory");
  setup.productStyle = textParam(con, "productStyle");
  setup.productUnit = textParam(con, "productUnit");
  // The cast keeps the version within db_int1, so it wraps at its limit instead of growing.
  setup.version = static_cast<db_int1>(setup.version + 1);
  recordUpdate(before, setup, sessionEmployee(session));
  setups.update();
  // The days the history keeps: a whole number of days from one on; any
  // other value (or none) leaves them as they were.
  const long long days = lenientInteger(con.param("historyDays"));
  // This is checked only after the version check passes. Values outside 1 to 36500 leave the
  // setting as it was.
  if (days >= 1 && days <= 36500) setHistoryKeepDays(static_cast<int>(days));

  Html html(con);
  pageHeader(html, "成功更改基本設定"_big5);
  html.markup("<CENTER><TABLE bgcolor=#FFFFCC width=780>");
  html.markup("<TR><TD width=110>列表行數:<TD>"_big5).number(setup.row).markup("</TR>");
  settingRow(html, "<TR><TD>產品第一分類:<TD>"_big5, setup.productCategory);
  settingRow(html, "<TR><TD>產品第二分類:<TD>"_big5, setup.productStyle);
  settingRow(html, "<TR><TD>產品第三分類:<TD>"_big5, setup.productUnit);
  // This is read back, so a rejected day count shows the value still in force.
  html.markup("<TR><TD>更改記錄保留日數:<TD>"_big5).number(historyKeepDays()).markup("</TR>");
  html.markup("</TABLE><P>");
  backOnePage(html);
  html.markup("</CENTER>");
  pageFooter(html);
  return true;
}
