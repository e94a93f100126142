/*
 * Builds a searched, paged list page into one Html writer. The constructor reads the request's
 * starting index. beginForm opens the search form. textField and carry collect each given search
 * value in carried_, in the order they are called. writePaging turns the index, the row step and
 * the match count into previous and next buttons, whose URLs rebuild the request with those
 * carried values. For the buttons to carry the fields, the fields must be written before show();
 * end closes the form and writes the footer.
 */
#include "searchlist.h"

SearchList::SearchList(WWWconnection& con, Markup page, db_int4 session)
    : html(con), con_(con), page_(page), session_(session) {
  const char* index = con.param("index");
  index_ = index != nullptr ? strictInteger(index) : 0;
}

void SearchList::beginForm() {
  html.markup("<CENTER><FORM name=inputForm action= method=post>")
      .markup("<INPUT type=hidden value=")
      .markup(page_)
      .markup(" name=page>");
  hiddenSession(html, session_);
}

const char* SearchList::textField(const Text& label, Markup name) {
  const char* value = con_.param(name.text().data());
  html.markup(label).markup("<INPUT size=10 name=").markup(name);
  // An empty value counts as not given, so a blank search box neither filters the list nor is
  // carried by the page buttons.
  if (value == nullptr || *value == '\0') {
    html.markup(">");
    return nullptr;
  }
  html.markup(" value=").attr(value).markup(">");
  carried_.emplace_back(name, value);
  return value;
}

void SearchList::carry(Markup name, long long value) { carried_.emplace_back(name, std::to_string(value)); }

void SearchList::pageButton(const Text& label, long long index) {
  html.markup("<input class=button type=button value='")
      .markup(label)
      .markup("' onClick=\"location='?page=")
      .markup(page_)
      .markup("&session=")
      .number(session_)
      .markup("&index=")
      .number(index);
  for (const auto& [name, value] : carried_) {
    html.markup("&").markup(name).markup("=").urlPart(value);
  }
  html.markup("'\">");
}

void SearchList::writePaging(long long n, long long step) {
  // Example: with index 20, step 20 and 45 matches, previous goes to index 0 and next goes to
  // index 40. The counts line then reads 21 to 40.
  if (index_ != 0) pageButton("上一頁"_big5, index_ - step);
  if (index_ + step < n) pageButton("下一頁"_big5, index_ + step);
  const long long last = index_ + step < n ? index_ + step : n;
  html.markup("<P>總數: "_big5)
      .number(n)
      .markup(" --- 顯示: "_big5)
      .number(index_ + 1)
      .markup(" 至 "_big5)
      .number(last)
      .markup("<P>");
}

void SearchList::end() {
  html.markup("</FORM><P></CENTER>");
  pageFooter(html);
}
