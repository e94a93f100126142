/*
 * Serves the change-history pages: a search over every HistoryEntry by employee, table and date
 * range, and the list of changes to one product. Both build a BoundQuery and hand it to SearchList
 * together with historyHead and historyRow, and SearchList pages the rows. Each row shows the time
 * in local time, the employee's login id and every changed field.
 */
#include "history.h"

#include <ctime>
#include <optional>
#include <string>

#include "changelog.h"
#include "login.h"
#include "searchlist.h"

namespace {

// Local midnight at the start of a YYYY-MM-DD day, nullopt for anything
// else (a 31 February included).
std::optional<db_int4> dayStart(const char* text) {
  int year = 0, month = 0, day = 0;
  char end = 0;
  // The trailing %c matches only when text goes on after the day; that gives a count of 4, so such
  // text is refused.
  if (std::sscanf(text, "%4d-%2d-%2d%c", &year, &month, &day, &end) != 3) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // -1 lets mktime work out whether daylight saving applies at that moment.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime rolls an impossible day forward into the next month, so comparing the fields after the
  // call catches a day 31 in month 2.
  if (t == -1 || tm.tm_year != year - 1900 || tm.tm_mon != month - 1 || tm.tm_mday != day) return std::nullopt;
  return static_cast<db_int4>(t);
}

// The next day's local midnight (days of 23 or 25 hours included).
db_int4 nextDayStart(db_int4 start) {
  std::time_t t = start;
  std::tm tm{};
  localtime_r(&t, &tm);
  // mktime normalises the day past a month or year end. Setting midnight and a fresh DST flag
  // lands on the real start of the next day even on a 23- or 25-hour day.
  tm.tm_mday += 1;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return static_cast<db_int4>(std::mktime(&tm));
}

std::string localTime(db_int4 stamp) {
  const std::time_t t = stamp;
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

const Text& actionName(db_int1 action) {
  switch (action) {
    case historyInsert: return "加入"_big5;
    case historyRemoval: return "刪除"_big5;
    // Any action other than insert or removal is shown as a change.
    default: return "更改"_big5;
  }
}

std::string employeeId(dbReference<Employee> employee) {
  tavroCursor<Employee> employees;
  // checkedAt gives null for an employee no longer stored, and the row then shows an empty id.
  const Employee* e = employees.checkedAt(employee);
  return e != nullptr ? e->id : "";
}

void historyHead(Html& html) {
  html.markup("<P><Table id=oTable width=780 border=1><TR><TH width=140>時間<TH width=80>員工<TH width=100>資料"
              "<TH width=60>編號<TH width=40>動作<TH>更改內容</TR>"_big5);
}

void historyRow(Html& html, const HistoryEntry& entry) {
  html.markup("<TR><TD>")
      .text(localTime(entry.changedAt.stamp))
      .markup("<TD>")
      .text(employeeId(entry.employee))
      .markup("<TD>")
      .text(entry.tableName)
      .markup("<TD>")
      .number(entry.record)
      .markup("<TD>")
      .markup(actionName(entry.action))
      .markup("<TD>");
  for (const FieldChange& change : changedFields(entry.fields)) {
    html.text(change.field).markup(": ").text(change.before).markup(" -&gt; ").text(change.after).markup("<BR>");
  }
  html.markup("</TR>");
}

// The employee with this login id, or none.
dbReference<Employee> employeeWithId(const char* id) {
  BoundQuery q;
  q.text("id=").string(id);
  tavroCursor<Employee> employees;
  // The reference is built from the found oid; no match gives a null reference.
  return employees.select(q) != 0 ? dbReference<Employee>(employees.currentId().getOid()) : dbReference<Employee>();
}

void dateCondition(BoundQuery& q, const char* from, const char* to) {
  for (const char* date : {from, to}) {
    // One invalid date makes the whole search match nothing instead of being ignored.
    if (date != nullptr && !dayStart(date)) {
      q.andText("false");
      return;
    }
  }
  if (from != nullptr) q.andText("changedAt.stamp>=").integer(*dayStart(from));
  // The upper bound is the start of the day after the to date and is exclusive, so the whole to
  // day is included.
  if (to != nullptr) q.andText("changedAt.stamp<").integer(nextDayStart(*dayStart(to)));
}

}  // namespace

bool searchHistory(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitEmployees);
  if (session == 0) return true;
  SearchList list(con, "searchHistory", session);
  pageHeader(list.html, "更改記錄"_big5, "formatTable('oTable');inputForm['employee'].focus()");
  list.beginForm();
  BoundQuery q;
  if (const char* employee = list.textField("員工編號: "_big5, "employee")) {
    const dbReference<Employee> who = employeeWithId(employee);
    if (who.isNull()) {
      // An id no employee has adds a false condition, so the search matches nothing.
      q.andText("false");
    } else {
      q.andText("employee=").reference(who);
    }
  }
  if (const char* table = list.textField("資料: "_big5, "table")) q.andText("tableName=").string(table);
  const char* from = list.textField("由 (YYYY-MM-DD): "_big5, "from");
  const char* to = list.textField("至: "_big5, "to");
  dateCondition(q, from, to);
  // The ordering is appended after every condition, because it has to end the query.
  q.text(" order by changedAt.stamp desc");
  list.html.markup("<P><INPUT class=button type=submit value=尋找>"_big5);
  tavroCursor<HistoryEntry> entries;
  list.show(entries, q, historyHead, historyRow);
  list.end();
  return true;
}

bool productHistory(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitProducts);
  if (session == 0) return true;
  const db_int4 oid = strictInteger(con.param("oid") != nullptr ? con.param("oid") : "");
  SearchList list(con, "productHistory", session);
  pageHeader(list.html, "產品更改記錄"_big5, "formatTable('oTable')");
  list.beginForm();
  // Carrying oid keeps the same product when the list is paged.
  list.carry("oid", oid);
  BoundQuery q;
  // The product's oid is matched only within Product entries, because an oid alone could belong to
  // a record of another table.
  q.text("record=").integer(oid).andText("tableName='Product' order by changedAt.stamp desc");
  tavroCursor<HistoryEntry> entries;
  list.show(entries, q, historyHead, historyRow);
  backOnePage(list.html);
  list.end();
  return true;
}
