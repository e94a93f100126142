/*
 * Implements the seven lookup pages once as templates over a LookupFamily constant F and
 * instantiates them for the three families at the end. Each handler first checks the session with
 * permitSetup, then reads the family's caption from the basic setup, and works on the family's
 * record type through tavroCursor. insert and update collect validation messages into a string
 * through an Html writer. Then they either save, log and show the record, or show the form again
 * with the messages in red. update keeps a version that travels through the form, and remove
 * refuses while any Product refers to the record.
 */
#include "lookups.h"

#include <limits>
#include <optional>

#include "changelog.h"
#include "login.h"
#include "searchlist.h"

namespace {

// remove_cvref_t strips the const reference from F's declared type to reach
// LookupFamily<T>::Record, so RecordOf<productUnits> is ProductUnit.
template <const auto& F>
using RecordOf = typename std::remove_cvref_t<decltype(F)>::Record;

// How a member is named on screen, from its caption in the basic setup,
// read afresh for every page so that a changed caption shows at once.
struct MemberNames {
  std::string caption;  // "單位"
  std::string name;     // "產品單位": titles and messages

  // The error page's message for a record that is not there.
  std::string notFound() const { return join({name, "錯誤."_big5}); }
};

template <const auto& F>
MemberNames namesOf() {
  // Member access binds tighter than .*, so F.caption is taken first and the resulting member
  // pointer is applied to the returned PageSettings.
  std::string caption = readBasicSetup().*F.caption;
  std::string name = join({"產品"_big5, caption});
  return {std::move(caption), std::move(name)};
}

// The next code after the greatest one in text order ("99" sorts after
// "100"), read leniently; nothing when that code does not start with a
// number above 0. With no record at all: 100.
template <class T>
std::optional<long long> suggestedId() {
  BoundQuery q;
  q.text("order by id desc");
  tavroCursor<T> records;
  // select returns the number of rows found, so an empty table gives 100.
  if (records.select(q) == 0) return 100;
  // records-> is the first row in descending text order. Ids "99" and "100" give greatest 99 and a
  // suggestion of 100. A code like "A7" reads as 0 and gives no suggestion.
  const long long greatest = lenientInteger(records->id);
  // lenientInteger saturates at the largest long long, so this check keeps the + 1 from
  // overflowing.
  if (greatest <= 0 || greatest == std::numeric_limits<long long>::max()) return std::nullopt;
  return greatest + 1;
}

// The form's two fields: filled from record, or empty with the suggested id.
template <class T>
void inputTable(Html& html, const T* record) {
  html.markup("<TABLE bgcolor=#FFFFCC width=780>").markup("<TR><TD width=110>編號:<TD><input type=text name=id"_big5);
  if (record != nullptr) {
    html.markup(" value=").attr(record->id);
  } else if (const std::optional<long long> id = suggestedId<T>()) {
    html.markup(" value='").number(*id).markup("'");
  }
  html.markup("></TR><TR><TD>名稱:<TD><input type=text name=name size=100"_big5);
  if (record != nullptr) html.markup(" value=").attr(record->name);
  html.markup("></TR></TABLE>");
}

template <class T>
void displayTable(Html& html, const T& record) {
  html.markup("<CENTER><TABLE bgcolor=#FFFFCC width=780>")
      .markup("<TR><TD width=110>編號:<TD>"_big5)
      .text(record.id)
      .markup("</TR>")
      .markup("<TR><TD>名稱:<TD>"_big5)
      .text(record.name)
      .markup("</TR>")
      .markup("</TABLE></CENTER>");
}

// A button that leads back to the member's list.
template <const auto& F>
void backToList(Html& html, db_int4 session) {
  html.markup("<input type=button class=button value='返回列表' onClick=\"location='?page="_big5)
      .markup(F.search)
      .markup("&session=")
      .number(session)
      .markup("';\">");
}

template <class T>
bool nameTaken(const char* name) {
  BoundQuery q;
  q.text("name=").string(name);
  tavroCursor<T> records;
  return records.select(q) != 0;
}

}  // namespace

template <const auto& F>
bool LookupPages<F>::search(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitSetup);
  // A session of 0 ends the handler at once; every handler returns true either way.
  if (session == 0) return true;
  SearchList list(con, F.search, session);
  const MemberNames names = namesOf<F>();
  pageHeader(list.html, join({names.name, "列表"_big5}), "formatTable('oTable');inputForm['name'].focus()");
  list.beginForm();
  BoundQuery q;
  // Each filter is added only when textField yields a text. The id must match exactly, while the
  // name only has to contain the entered text.
  if (const char* id = list.textField("編號: "_big5, "id")) q.text("id=").string(id);
  if (const char* name = list.textField("名稱: "_big5, "name")) q.andText("name like ").containing(name);
  // The leading space keeps "order by" apart from the last condition.
  q.text(" order by id");
  list.html.markup("<P><INPUT class=button type=submit value=尋找>"_big5)
      .markup("<input class=button type=button value='加入' onClick=\"location='?page="_big5)
      .markup(F.insertForm)
      .markup("&session=")
      .number(session)
      .markup("';\">");
  tavroCursor<RecordOf<F>> records;
  list.show(
      records, q,
      [](Html& h) {
        h.markup("<P><Table id=oTable width=780 border=1><TR><TH width=60>編號<TH>名稱<TH width=60>功能</TR>"_big5);
      },
      [&](Html& h, const auto& record) {
        h.markup("<TR><TD>")
            .text(record.id)
            .markup("<TD>")
            .text(record.name)
            .markup("<TD>");
        // Links carry the record's oid rather than its id, since ids are free text and nothing
        // here keeps them unique.
        recordLink(h, F.updateForm, session, record.oid, "更改"_big5);
        h.markup(" / ");
        recordLink(h, F.deleteForm, session, record.oid, "刪除"_big5);
        h.markup("</TR>");
      });
  list.end();
  return true;
}

template <const auto& F>
bool LookupPages<F>::insertForm(WWWconnection& con) {
  using T = RecordOf<F>;
  const db_int4 session = checkSession(con, permitSetup);
  if (session == 0) return true;
  const MemberNames names = namesOf<F>();
  Html html(con);
  pageHeader(html, join({"加入"_big5, names.name}), "inputForm['id'].focus()");
  html.markup("<CENTER><FORM name=inputForm action= method=post>")
      .markup("<INPUT type=hidden value=")
      .markup(F.insert)
      .markup(" name=page>");
  hiddenSession(html, session);
  // The template argument is explicit because T cannot be deduced from nullptr.
  inputTable<T>(html, nullptr);
  html.markup("<P><INPUT class=button type=submit value=加入>"_big5);
  backToList<F>(html, session);
  html.markup("</FORM></CENTER>");
  pageFooter(html);
  return true;
}

template <const auto& F>
bool LookupPages<F>::insert(WWWconnection& con) {
  using T = RecordOf<F>;
  const db_int4 session = checkSession(con, permitSetup);
  if (session == 0) return true;
  const MemberNames names = namesOf<F>();
  T record;
  // textParam yields "" for a missing field, so the checks below can dereference record.name.
  record.id = textParam(con, "id");
  record.name = textParam(con, "name");

  std::string messages;
  Html listed(messages);
  if (*record.name == '\0') listed.text(names.name).markup("名稱錯誤.<BR>"_big5);
  // nameTaken also runs on an empty name, so both messages can appear together.
  if (nameTaken<T>(record.name)) listed.text(names.name).markup("名稱已存在."_big5);

  Html html(con);
  // An empty messages string means every check passed.
  if (messages.empty()) {
    insertWithOwnId(record);
    // The stored record is logged against the employee of the session.
    recordInsert(record, sessionEmployee(session));
    pageHeader(html, join({"成功加入"_big5, names.name}));
    displayTable(html, record);
    html.markup("<P><CENTER><input type=button class=button value='加入新資料' onClick=\"location='?page="_big5)
        .markup(F.insertForm)
        .markup("&session=")
        .number(session)
        .markup("';\">");
    backToList<F>(html, session);
    html.markup("</CENTER>");
  } else {
    pageHeader(html, join({"無法加入"_big5, names.name}));
    redMessage(html, messages);
    html.markup("<CENTER><FORM action= method=post>").markup("<INPUT type=hidden value=").markup(F.insert).markup(" name=page>");
    hiddenSession(html, session);
    // On failure the form is refilled with the values that were sent, so the user can correct
    // them.
    inputTable(html, &record);
    html.markup("<P><INPUT class=button type=submit value=加入>"_big5);
    backToList<F>(html, session);
    html.markup("</FORM></CENTER>");
  }
  pageFooter(html);
  return true;
}

template <const auto& F>
bool LookupPages<F>::updateForm(WWWconnection& con) {
  using T = RecordOf<F>;
  const db_int4 session = checkSession(con, permitSetup);
  if (session == 0) return true;
  const MemberNames names = namesOf<F>();
  tavroCursor<T> records;
  // When no record matches, selectByOid is given names.notFound() and returns nullopt, and the
  // handler stops here.
  const std::optional<db_int4> oid = selectByOid(con, records, names.notFound());
  if (!oid) return true;
  Html html(con);
  pageHeader(html, join({"更改"_big5, names.name}));
  html.markup("<CENTER><FORM action= method=post>").markup("<INPUT type=hidden value=").markup(F.update).markup(" name=page>");
  // The stored version goes into the form, so that update can tell whether another save came in
  // between.
  hiddenOidAndVersion(html, *oid, records->version);
  hiddenSession(html, session);
  inputTable(html, records.get());
  html.markup("<P><INPUT class=button type=submit value=更改>"_big5);
  backOnePage(html);
  html.markup("</FORM></CENTER>");
  pageFooter(html);
  return true;
}

// The form carries the version it showed; a save is refused when another
// save came between (the stored version moved on), and the form is shown
// again with the stored version, so that sending it again succeeds.
template <const auto& F>
bool LookupPages<F>::update(WWWconnection& con) {
  using T = RecordOf<F>;
  const db_int4 session = checkSession(con, permitSetup);
  if (session == 0) return true;
  const MemberNames names = namesOf<F>();
  // The cursor is opened for update so that records.update() can write the changed record back.
  tavroCursor<T> records(dbCursorForUpdate);
  const std::optional<db_int4> oid = selectByOid(con, records, names.notFound());
  if (!oid) return true;
  T& record = *records.get();
  // Both copies are taken before the fields are overwritten. before feeds the old-versus-new log
  // entry, and storedName decides whether the name changed.
  const T before = record;
  const std::string storedName = record.name;
  record.id = textParam(con, "id");
  record.name = textParam(con, "name");

  std::string messages;
  Html listed(messages);
  if (*record.name == '\0') listed.text(names.name).markup("名稱錯誤.<BR>"_big5);
  // Only a changed name is checked against the table, so saving a record under its own name never
  // finds itself.
  if (storedName != record.name && nameTaken<T>(record.name)) {
    listed.text(names.name).markup("名稱已存在.<BR>"_big5);
  }
  // Trace: the form sent 3 while another save moved the stored version to 4; the message is added,
  // and the form is shown again with 4, so sending it again passes.
  if (!versionMatches(con.param("version"), record.version)) {
    listed.markup("資料版本錯誤, 有其他員工更改這資料, 以下是更新版本, 請重新更改.<BR>"_big5);
  }

  Html html(con);
  if (messages.empty()) {
    record.version = static_cast<db_int1>(record.version + 1);  // 127 wraps to -128
    // The log sees the record with its version already raised, and it is written before
    // records.update().
    recordUpdate(before, record, sessionEmployee(session));
    records.update();
    pageHeader(html, join({"成功更改"_big5, names.name}));
    displayTable(html, record);
    html.markup("<P><CENTER>");
    backToList<F>(html, session);
    html.markup("</CENTER>");
  } else {
    pageHeader(html, join({"更改"_big5, names.name, "錯誤"_big5}));
    redMessage(html, messages);
    html.markup("<CENTER><FORM action= method=post>").markup("<INPUT type=hidden value=").markup(F.update).markup(" name=page>");
    hiddenSession(html, session);
    hiddenOidAndVersion(html, *oid, record.version);
    inputTable(html, &record);
    html.markup("<P><INPUT class=button type=submit value=更改>"_big5);
    backToList<F>(html, session);
    html.markup("</FORM></CENTER>");
  }
  pageFooter(html);
  return true;
}

template <const auto& F>
bool LookupPages<F>::deleteForm(WWWconnection& con) {
  using T = RecordOf<F>;
  const db_int4 session = checkSession(con, permitSetup);
  if (session == 0) return true;
  const MemberNames names = namesOf<F>();
  tavroCursor<T> records;
  const std::optional<db_int4> oid = selectByOid(con, records, names.notFound());
  if (!oid) return true;
  Html html(con);
  pageHeader(html, join({"刪除"_big5, names.name, "確認"_big5}));
  displayTable(html, *records.get());
  html.markup("<P><CENTER>是否確認刪除以上"_big5)
      .text(names.caption)
      .markup("確認<P>"_big5);
  // The confirm button leads to F.remove with this oid and session.
  confirmDeleteButtons(html, F.remove, session, *oid);
  html.markup("</CENTER>");
  pageFooter(html);
  return true;
}

template <const auto& F>
bool LookupPages<F>::remove(WWWconnection& con) {
  using T = RecordOf<F>;
  const db_int4 session = checkSession(con, permitSetup);
  if (session == 0) return true;
  const MemberNames names = namesOf<F>();
  tavroCursor<T> records(dbCursorForUpdate);
  const std::optional<db_int4> oid = selectByOid(con, records, names.notFound());
  if (!oid) return true;
  BoundQuery used;
  // usedBy is a condition prefix such as "unit=". The record's id is bound after it, so any
  // Product selected refers to this record.
  used.text(F.usedBy).reference(records.currentId());
  tavroCursor<Product> products;
  // The error page is written and nothing is removed.
  if (products.select(used) != 0) return errorPage(con, "還有產品資料使用這資料, 不能刪除."_big5);

  Html html(con);
  pageHeader(html, join({"成功刪除"_big5, names.name}));
  // The confirmation is written while the cursor still holds the record; the removal is logged
  // next, before records.remove().
  html.markup("<CENTER>以下"_big5).text(names.name).markup("己成功被刪除:<P>"_big5);
  displayTable(html, *records.get());
  html.markup("<P>");
  backToList<F>(html, session);
  html.markup("</CENTER>");
  recordRemoval(*records.get(), sessionEmployee(session));
  records.remove();
  pageFooter(html);
  return true;
}

// The template bodies exist only in this file, so these three explicit instantiations are what
// page tables elsewhere link against.
template struct LookupPages<productCategories>;
template struct LookupPages<productStyles>;
template struct LookupPages<productUnits>;
