// The searched, paged list that five pages share (employees, products,
// categories, styles, units). A list page reads, top to bottom:
//
//   bool searchProductUnit(WWWconnection& con) {
//     const db_int4 session = checkSession(con, permitSetup);
//     if (session == 0) return true;
//     SearchList list(con, "searchProductUnit", session);  // reads `index`
//     pageHeader(list.html, title, "formatTable('oTable');inputForm['name'].focus()");
//     list.beginForm();
//     BoundQuery q;
//     if (const char* id = list.textField("編號: "_big5, "id")) q.text("id=").string(id);
//     if (const char* name = list.textField("名稱: "_big5, "name")) q.andText("name like ").containing(name);
//     q.text(" order by id");
//     list.html.markup("<P><INPUT class=button type=submit value=尋找>"_big5) ... the add button;
//     tavroCursor<ProductUnit> units;
//     list.show(units, q, writeHead, writeRow);
//     list.end();
//     return true;
//   }
//
// show() selects, then writes "<P>沒有資料" when nothing matches, or the
// page buttons, the counts line, the table head and the rows. A page shows
// and steps by max(BasicSetup.row, 1) rows, so that a row setting of 0 or
// less still moves on. The page buttons carry every search field that was
// given (in the order the fields were written), URL-encoded.
#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "page.h"

class SearchList {
 public:
  // Reads `index` (absent: 0) strictly: a value that is not an integer
  // throws NotAnInteger before anything is written (the server then answers
  // "404 Not found"). page is the list's own page name.
  SearchList(WWWconnection& con, Markup page, db_int4 session);

  Html html;

  // "<CENTER><FORM name=inputForm action= method=post>" with the hidden page
  // and session fields.
  void beginForm();

  // Writes label and a text input named name showing the request's value.
  // Returns the value when it is given (present and not empty), else null;
  // a given value is carried by the page buttons.
  const char* textField(const Text& label, Markup name);

  // A number the page buttons carry ("&category=3"), for fields that are
  // not text inputs.
  void carry(Markup name, long long value);

  // Selects with q and writes the list: writeHead(Html&) writes the table
  // head (it opens "<P><Table id=oTable width=780 border=1>"), writeRow(Html&,
  // T&) one row. After the rows: "</TABLE>".
  // The cursor keeps the matches up to the page's last row and only counts
  // the others.
  template <class T, class Head, class Row>
  void show(tavroCursor<T>& cursor, dbQuery& q, Head writeHead, Row writeRow) {
    cursor.setLimit(index_ >= 0 ? static_cast<size_t>(index_) + static_cast<size_t>(rows()) : 1);
    cursor.setCountingBeyondLimit(true);
    cursor.select(q);
    writeList(cursor, static_cast<long long>(cursor.matchCount()), writeHead, writeRow);
  }

  // show() for a list of every record, in the order of a field with a
  // T-tree (order is only that "order by" clause): the table's count is the
  // number of matches, and the walk down the tree stops after the last row
  // the page shows, instead of selecting every record for every page.
  template <class T, class Head, class Row>
  void showAll(tavroCursor<T>& cursor, dbQuery& order, Head writeHead, Row writeRow) {
    tavroCursor<T> all;
    const long long n = static_cast<long long>(all.select());
    if (n != 0) {
      // An index beyond the records shows the first one: one row is enough.
      cursor.setLimit(index_ >= 0 && index_ < n ? static_cast<size_t>(index_ + rows()) : 1);
      cursor.select(order);
    }
    writeList(cursor, n, writeHead, writeRow);
  }

  // "</FORM><P></CENTER>" and the page footer.
  void end();

  long long index() const { return index_; }
  db_int4 session() const { return session_; }

 private:
  // Rows a page shows and steps by: max(BasicSetup.row, 1).
  static long long rows() { return std::max(readBasicSetup().row, 1); }

  // What show() writes once the cursor holds the matches up to the page's
  // last row, of n.
  template <class T, class Head, class Row>
  void writeList(tavroCursor<T>& cursor, long long n, Head writeHead, Row writeRow) {
    if (n == 0) {
      html.markup("<P>沒有資料"_big5);
      return;
    }
    const long long step = rows();
    writePaging(n, step);
    // An index beyond the matches leaves the first match fetched: the list
    // then shows that one row.
    T* record = cursor.seekAndFetch(index_);
    writeHead(html);
    writeRow(html, record != nullptr ? *record : *cursor.get());
    for (long long written = 1; written < step && (record = cursor.nextAndFetch()) != nullptr; written++) {
      writeRow(html, *record);
    }
    html.markup("</TABLE>");
  }

  void writePaging(long long n, long long step);
  void pageButton(const Text& label, long long index);

  WWWconnection& con_;
  Markup page_;
  db_int4 session_;
  long long index_;
  std::vector<std::pair<Markup, std::string>> carried_;
};
