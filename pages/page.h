// The page framework: what every page handler uses. pages/HOWTO.md shows how
// a page, a list page and a page test are written.
//
// A page handler is `bool name(WWWconnection& con)`, listed in pageTable
// (pagetable.cpp). It reads its parameters (con.param), begins the
// database's exclusive transaction (beginPage, or checkSession which begins
// it), selects through cursors with BoundQuery conditions, and writes one
// whole reply through Html: pageHeader, its body, pageFooter. It returns
// true. The server commits the transaction after the handler returns.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "big5.h"
#include "boundquery.h"
#include "html.h"
#include "numbers.h"
#include "schema.h"
#include "tavrobuffer.h"
#include "tavrocursor.h"
#include "wwwapi.h"

#include "database.h"

// The program's database, set once before the server starts.
void setPageDatabase(dbDatabase* db);
dbDatabase& pageDatabase();

// Begins the exclusive transaction of the calling worker (pages run one
// after another in the database).
void beginPage();

// Begins a shared transaction instead, for a page that only reads (the
// public catalogue): such pages run side by side, though never beside one
// that writes. Nothing of the page may then change the database.
void beginReadOnlyPage();

// Runs change in the calling page's exclusive transaction, all or nothing:
// when it throws, the transaction is rolled back (nothing of it, nor of
// the page before it, is stored) and the result is false. The server
// commits a page's transaction even when the page throws, so a page whose
// change must not be stored in part makes it here.
bool allOrNothing(const std::function<void()>& change);

// The whole head of a page: the header line, the style sheet and script,
// <title> and the title banner (the title escaped in both), and <body>,
// with the script onLoad when given:
//   pageHeader(html, "員工列表"_big5, "formatTable('oTable');inputForm['name'].focus()");
void pageHeader(Html& html, std::string_view title);
void pageHeader(Html& html, std::string_view title, Markup onLoad);
// The head of a page of the public catalogue: as pageHeader, with a viewport
// declaration (a phone shows the page at its own width) and the body's
// class "catalogue", which the style sheet's narrow-screen rules apply to.
void cataloguePageHeader(Html& html, std::string_view title, Markup onLoad);
void pageFooter(Html& html);

// A whole error page: the title "錯誤信息", the message (escaped), and a
// close-window button after the three messages that end a session's window
// ("員工還沒有登入權限", "員工或密碼錯誤", "這登入Session 已無法使用, 請重新登入."),
// a back button after any other. Returns true, for the handler to return.
bool errorPage(WWWconnection& con, std::string_view message);

// The messages above a form shown again. messages is HTML built with an Html
// over a string (so that captions in it are escaped): it holds <BR>s.
void redMessage(Html& html, std::string_view messages);

// A text parameter of the request; a missing one reads as "" (pages store,
// compare and measure it as an empty text).
const char* textParam(const WWWconnection& con, const char* name);

// The button that goes back one page in the browser's history.
void backOnePage(Html& html);

// The hidden form field that carries the session number.
void hiddenSession(Html& html, db_int4 session);

// The single BasicSetup record (it always exists), copied out of the
// database.
struct PageSettings {
  int row = 20;  // rows per list page, as stored (may be 0 or negative)
  std::string productCategory;
  std::string productStyle;
  std::string productUnit;
  db_int1 version = 0;
};
PageSettings readBasicSetup();

// Inserts record, then stores the new object's id in its `oid` field, as
// every record with an `oid` keeps its own id. Returns the new reference.
template <class T>
dbReference<T> insertWithOwnId(T& record, dbDatabase& db = pageDatabase()) {
  dbReference<T> ref = db.insert(record);
  record.oid = static_cast<db_int4>(ref.getOid());
  db.updateRecord(ref.getOid(), dbTableOf<T>(), &record);
  return ref;
}

// Reads the request's `oid` strictly and selects, through records (with the
// cursor's own type), the record whose `oid` field holds it. nullopt after
// errorPage(missing) when `oid` is absent or names no record; an `oid` that
// is not an integer throws NotAnInteger before anything is written.
template <class T>
std::optional<db_int4> selectByOid(WWWconnection& con, tavroCursor<T>& records, std::string_view missing) {
  const char* text = con.param("oid");
  if (text == nullptr) {
    errorPage(con, missing);
    return std::nullopt;
  }
  const db_int4 oid = strictInteger(text);
  BoundQuery q;
  q.text("oid=").integer(oid);
  if (records.select(q) == 0) {
    errorPage(con, missing);
    return std::nullopt;
  }
  return oid;
}

// A list row's link to a page about one record:
//   <a href='?page=updateProductUnitForm&session=S&oid=N'>更改</a>
void recordLink(Html& html, Markup page, db_int4 session, db_int4 oid, const Text& label);

// A delete confirmation's two buttons: delete now (the page with the
// session and the record's oid), and back one page.
void confirmDeleteButtons(Html& html, Markup page, db_int4 session, db_int4 oid);

// An update form's hidden fields: the record's oid and the version shown.
void hiddenOidAndVersion(Html& html, db_int4 oid, db_int1 version);

// Whether an update form's `version`, read leniently, is the stored one; a
// missing or empty one never is (someone else's save may lie between).
bool versionMatches(const char* formVersion, db_int1 stored);
