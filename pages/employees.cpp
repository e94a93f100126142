/*
 * Serves the employee pages: a searchable list, add, change and delete with a confirmation page,
 * and a personal page where a logged-in employee edits its own details. Each handler checks the
 * session first and returns true whether or not it goes on. The saving handlers read the form into
 * an Employee and gather every validation message into one string. They then either store the
 * record, log the change through the change log and show the result, or draw the form again with
 * the messages and the submitted values. readForm and inputTable walk the same permissionBoxes
 * table, so the boxes drawn and the bits read stay in step; passwords are hashed before they are
 * stored and are never written back into a page.
 */
#include "employees.h"

#include "changelog.h"

#include <cstring>
#include <optional>

#include "login.h"
#include "password.h"
#include "searchlist.h"

namespace {

// The permission check boxes, in the order the form shows them.
struct PermissionBox {
  // The permission bit that this box sets in Employee::permission when it is checked.
  db_int4 bit;
  // The form field name; readForm only tests whether a field of this name was sent.
  Markup name;
  const Text& label;
};
// The order here is the order on the form, and permitLogin must stay first because inputTable puts
// a line break before every other box.
const PermissionBox permissionBoxes[] = {
    {permitLogin, "login", "登入"_big5},
    {permitSetup, "setup", "基本設定"_big5},
    {permitEmployees, "emp", "員工管理"_big5},
    {permitProducts, "product", "產品管理"_big5},
    {permitDeleteProduct, "deleteProduct", "刪除產品"_big5},
    {permitUpdateProduct, "updateProduct", "更改產品"_big5},
};

// The form values other than the password into record.
void readForm(WWWconnection& con, Employee& record) {
  record.id = textParam(con, "id");
  record.name = textParam(con, "name");
  record.hkid = textParam(con, "hkid");
  record.tel = textParam(con, "tel");
  record.email = textParam(con, "email");
  record.remark = textParam(con, "remark");
  // Browsers send nothing for an unchecked box, so the bits start from zero and only the boxes
  // present are added back; with the login and product boxes sent the result is
  // permitLogin|permitProducts.
  record.permission = 0;
  for (const PermissionBox& box : permissionBoxes) {
    // The box counts when the parameter is present at all; its value is never looked at.
    if (con.param(box.name.text().data()) != nullptr) record.permission |= box.bit;
  }
}

// Whether a typed password breaks the 4-byte rule. An empty one is allowed
// where it means "keep the stored one" (required false).
bool passwordTooShort(const char* given, bool required) {
  // strlen counts bytes, so two Big5 characters (two bytes each) already reach the limit of 4.
  const size_t length = std::strlen(given);
  // Worked cases: "" with required true gives true, "" with required false gives false, "abc"
  // gives true either way, and "abcd" gives false.
  return (required || length > 0) && length < 4;
}

// The one-line inputs of the form after the password, each opened by its
// fragment and filled from the record.
struct InputRow {
  const Text& opening;
  // A pointer to the Employee member that fills this input; inputTable reads it with ->*.
  const char* Employee::*value;
};
const InputRow inputRows[] = {
    {"></TR><TR><TD>員工名稱:<TD><input type=text name=name size=100"_big5, &Employee::name},
    {"></TR><TR><TD>身份證編號:<TD><input type=text name=hkid"_big5, &Employee::hkid},
    {"></TR><TR><TD>聯絡電話:<TD><input type=text name=tel"_big5, &Employee::tel},
    {"></TR><TR><TD>電郵:<TD><input type=text name=email size=100"_big5, &Employee::email},
};

// The form's table: filled from record (the stored or the submitted
// values), or empty with every permission box checked. The password field
// is always empty.
void inputTable(Html& html, const Employee* record) {
  html.markup("<TABLE bgcolor=#FFFFCC width=780>").markup("<TR><TD width=110>員工編號:<TD><input type=text name=id"_big5);
  // attr puts the value in single quotes and escapes it, so an id holding quotes or angle brackets
  // cannot break out of the attribute.
  if (record != nullptr) html.markup(" value=").attr(record->id);
  // The password input never gets a value, so no stored hash or typed password is sent back to the
  // browser.
  html.markup("></TR><TR><TD>登入密碼:<TD><input type=password name=password"_big5);
  for (const InputRow& row : inputRows) {
    html.markup(row.opening);
    if (record != nullptr) html.markup(" value=").attr(record->*row.value);
  }
  // The remark goes between the textarea tags as escaped text, because a textarea has no value
  // attribute.
  html.markup("></TR><TR><TD>備註:<TD><textarea name=remark rows=5 cols=90>"_big5);
  if (record != nullptr) html.text(record->remark);
  html.markup("</textarea></TR>").markup("<TR><TD>權限:<TD>"_big5);
  for (const PermissionBox& box : permissionBoxes) {
    // The break before each box except the first puts every box on its own line.
    if (box.bit != permitLogin) html.markup("<br>");
    html.markup("<input type=checkbox name=").markup(box.name);
    if (record == nullptr || (record->permission & box.bit) != 0) html.markup(" checked");
    html.markup(">").markup(box.label);
  }
  html.markup("</TABLE>");
}

// The rows of the display table; the personal pages show no remark.
void displayRows(Html& html, const Employee& record, bool withRemark) {
  html.markup("<TR><TD width=110>員工編號:<TD>"_big5).text(record.id).markup("</TR>");
  html.markup("<TR><TD>員工名稱:<TD>"_big5).text(record.name).markup("</TR>");
  html.markup("<TR><TD>身份證編號:<TD>"_big5).text(record.hkid).markup("</TR>");
  html.markup("<TR><TD>聯絡電話:<TD>"_big5).text(record.tel).markup("</TR>");
  html.markup("<TR><TD>電郵:<TD>"_big5).text(record.email).markup("</TR>");
  if (withRemark) html.markup("<TR><TD>備註:<TD>"_big5).text(record.remark).markup("</TR>");
}

void displayTable(Html& html, const Employee& record) {
  html.markup("<CENTER><TABLE bgcolor=#FFFFCC width=780>");
  displayRows(html, record, true);
  html.markup("</TABLE></CENTER>");
}

void backToList(Html& html, db_int4 session) {
  html.markup("<input type=button class=button value='返回員工管理' onClick=\"location='?page=searchEmployee&session="_big5)
      .number(session)
      .markup("';\">");
}

// Whether some employee already has exactly this id; select returns the number of matches.
bool idTaken(const char* id) {
  BoundQuery q;
  q.text("id=").string(id);
  tavroCursor<Employee> employees;
  return employees.select(q) != 0;
}

// The personal form's rows after the password, with the employee's values.
void personalRows(Html& html, const Employee& e) {
  // The values come from the stored or submitted employee and are quoted and escaped by attr.
  html.markup("<TR><TD>員工名稱:<TD><input type=text name=name size=100 value="_big5).attr(e.name).markup("></TR>");
  html.markup("<TR><TD>身份證編號:<TD><input type=text name=hkid value="_big5).attr(e.hkid).markup("></TR>");
  html.markup("<TR><TD>聯絡電話:<TD><input type=text name=tel value="_big5).attr(e.tel).markup("></TR>");
  html.markup("<TR><TD>電郵:<TD><input type=text name=email size=100 value="_big5).attr(e.email).markup("></TR>");
}

// The personal form's head, up to the field that asks for the current
// password (a new one is stored only with it).
void personalFormHead(Html& html, db_int4 session) {
  html.markup("<CENTER><FORM action= method=post>")
      .markup("<INPUT type=hidden value=personalEmployee name=page><TABLE bgcolor=#FFFFCC width=780>");
  hiddenSession(html, session);
  html.markup("<TR><TD>舊密碼:<TD><input type=password name=oldPassword></TR>"_big5);
}

}  // namespace

bool searchEmployee(WWWconnection& con) {
  // A zero session stops the page at once; the handler still returns true.
  const db_int4 session = checkSession(con, permitEmployees);
  if (session == 0) return true;
  SearchList list(con, "searchEmployee", session);
  pageHeader(list.html, "員工列表"_big5, "formatTable('oTable');inputForm['name'].focus()");
  list.beginForm();
  BoundQuery q;
  // The id is matched whole, while the name below is matched by containing, so any part of a name
  // finds it.
  if (const char* id = list.textField("員工編號: "_big5, "id")) q.text("id=").string(id);
  if (const char* name = list.textField("員工名稱: "_big5, "name")) q.andText("name like ").containing(name);
  list.html.markup("<P><INPUT class=button type=submit value=尋找>"_big5)
      .markup("<input class=button type=button value='加入員工' onClick=\"location='?page=insertEmployeeForm&session="_big5)
      .number(session)
      .markup("';\">");
  tavroCursor<Employee> employees;
  list.show(
      employees, q,
      [](Html& h) {
        h.markup("<P><Table id=oTable width=780 border=1><TR><TH width=60>員工編號<TH>員工名稱<TH width=80>電話"
                 "<TH width=150>電郵<TH width=60>功能</TR>"_big5);
      },
      [&](Html& h, const Employee& e) {
        // Each row links to the change and delete forms by the record's oid, not by its editable
        // id.
        h.markup("<TR><TD>")
            .text(e.id)
            .markup("<TD>")
            .text(e.name)
            .markup("<TD>")
            .text(e.tel)
            .markup("<TD>")
            .text(e.email)
            .markup("<TD>");
        recordLink(h, "updateEmployeeForm", session, e.oid, "更改"_big5);
        h.markup(" / ");
        recordLink(h, "deleteEmployeeForm", session, e.oid, "刪除"_big5);
        h.markup("</TR>");
      });
  list.end();
  return true;
}

bool insertEmployeeForm(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitEmployees);
  if (session == 0) return true;
  Html html(con);
  pageHeader(html, "加入員工"_big5, "inputForm['id'].focus()");
  html.markup("<CENTER><FORM name=inputForm action= method=post>").markup("<INPUT type=hidden value=insertEmployee name=page>");
  hiddenSession(html, session);
  // A null record gives empty inputs with every permission box checked.
  inputTable(html, nullptr);
  html.markup("<P><INPUT class=button type=submit value=加入>"_big5);
  backToList(html, session);
  html.markup("</FORM></CENTER>");
  pageFooter(html);
  return true;
}

bool insertEmployee(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitEmployees);
  if (session == 0) return true;
  Employee record;
  readForm(con, record);
  // The password is read apart from readForm because it is checked and hashed rather than copied
  // into the record.
  const char* password = textParam(con, "password");

  std::string messages;
  // Messages are written into the messages string, not the reply, so all three checks can run and
  // an empty string afterwards means every check passed.
  Html listed(messages);
  if (*record.id == '\0') listed.markup("員工編號錯誤.<BR>"_big5);
  if (passwordTooShort(password, true)) listed.markup("密碼最少要輸入四個字.<BR>"_big5);
  if (idTaken(record.id)) listed.markup("員工編號已存在."_big5);

  Html html(con);
  if (messages.empty()) {
    // The record keeps a pointer into hash, so hash must outlive the insert and the history entry
    // below; both calls happen inside this block.
    const std::string hash = hashPassword(password);
    record.password = hash.c_str();
    insertWithOwnId(record);
    // The history entry is written only after the record has been stored.
    recordInsert(record, sessionEmployee(session));
    pageHeader(html, "成功加入員工"_big5);
    displayTable(html, record);
    html.markup("<P><CENTER><input type=button class=button value='加入新員工' onClick=\"location='?page=insertEmployeeForm&session="_big5)
        .number(session)
        .markup("';\">");
    backToList(html, session);
    html.markup("</CENTER>");
  } else {
    pageHeader(html, "無法加入員工"_big5);
    redMessage(html, messages);
    html.markup("<CENTER><FORM action= method=post>").markup("<INPUT type=hidden value=insertEmployee name=page>");
    hiddenSession(html, session);
    // The submitted values are shown again so the user only corrects what was wrong; the password
    // field stays empty and must be typed again.
    inputTable(html, &record);
    html.markup("<P><INPUT class=button type=submit value=加入>"_big5);
    backToList(html, session);
    html.markup("</FORM></CENTER>");
  }
  pageFooter(html);
  return true;
}

bool updateEmployeeForm(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitEmployees);
  if (session == 0) return true;
  tavroCursor<Employee> employees;
  const std::optional<db_int4> oid = selectByOid(con, employees, "員工錯誤."_big5);
  if (!oid) return true;
  Html html(con);
  pageHeader(html, "更改員工"_big5);
  html.markup("<CENTER><FORM action= method=post>").markup("<INPUT type=hidden value=updateEmployee name=page>");
  // The version goes into the form so that updateEmployee can refuse the save if another save came
  // in between.
  hiddenOidAndVersion(html, *oid, employees->version);
  hiddenSession(html, session);
  inputTable(html, employees.get());
  html.markup("<P><INPUT class=button type=submit value=更改>"_big5);
  backOnePage(html);
  html.markup("</FORM></CENTER>");
  pageFooter(html);
  return true;
}

// The form carries the version it showed; a save is refused when another
// save came between, and the form is shown again with the stored version,
// so that sending it again succeeds.
bool updateEmployee(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitEmployees);
  if (session == 0) return true;
  // The cursor is opened for update because employees.update() below writes the changed record
  // back through it.
  tavroCursor<Employee> employees(dbCursorForUpdate);
  const std::optional<db_int4> oid = selectByOid(con, employees, "員工錯誤."_big5);
  if (!oid) return true;
  // record is the cursor's own current record, so readForm changes it in place.
  Employee& record = *employees.get();
  // A copy taken before readForm overwrites the fields, so recordUpdate can log each field's old
  // and new value.
  const Employee before = record;
  // The old id is copied as a string because readForm repoints record.id at the submitted text.
  const std::string storedId = record.id;
  readForm(con, record);
  const char* password = textParam(con, "password");

  std::string messages;
  Html listed(messages);
  if (*record.id == '\0') listed.markup("員工編號錯誤.<BR>"_big5);
  if (passwordTooShort(password, false)) listed.markup("密碼最少要輸入四個字.<BR>"_big5);
  // The uniqueness check runs only when the id changed; otherwise idTaken would find this same
  // employee and refuse the save.
  if (storedId != record.id && idTaken(record.id)) listed.markup("員工編號已存在.<BR>"_big5);
  if (!versionMatches(con.param("version"), record.version)) {
    listed.markup("資料版本錯誤, 有其他員工更改這資料, 以下是更新版本, 請重新更改.<BR>"_big5);
  }

  Html html(con);
  if (messages.empty()) {
    // An empty password leaves record.password at the stored hash; only a typed one is hashed and
    // replaces it.
    const std::string hash = *password != '\0' ? hashPassword(password) : std::string();
    if (!hash.empty()) record.password = hash.c_str();
    // Raising the version makes any other form still holding the old version fail versionMatches.
    record.version = static_cast<db_int1>(record.version + 1);  // 127 wraps to -128
    // The change is logged from the before copy and the changed record before the record is
    // written.
    recordUpdate(before, record, sessionEmployee(session));
    employees.update();
    pageHeader(html, "成功更改員工"_big5);
    displayTable(html, record);
    html.markup("<P><CENTER>");
    backToList(html, session);
    html.markup("</CENTER>");
  } else {
    pageHeader(html, "更改員工錯誤"_big5);
    redMessage(html, messages);
    html.markup("<CENTER><FORM action= method=post>").markup("<INPUT type=hidden value=updateEmployee name=page>");
    hiddenSession(html, session);
    // readForm never sets version, so record.version here is the stored value and not the one the
    // form sent.
    hiddenOidAndVersion(html, *oid, record.version);
    inputTable(html, &record);
    html.markup("<P><INPUT class=button type=submit value=更改>"_big5);
    backToList(html, session);
    html.markup("</FORM></CENTER>");
  }
  pageFooter(html);
  return true;
}

bool deleteEmployeeForm(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitEmployees);
  if (session == 0) return true;
  tavroCursor<Employee> employees;
  const std::optional<db_int4> oid = selectByOid(con, employees, "員工錯誤."_big5);
  if (!oid) return true;
  Html html(con);
  pageHeader(html, "刪除員工確認"_big5);
  displayTable(html, *employees.get());
  html.markup("<P><CENTER>是否確認刪除以上員工嗎?<P>"_big5);
  confirmDeleteButtons(html, "deleteEmployee", session, *oid);
  html.markup("</CENTER>");
  pageFooter(html);
  return true;
}

// An employee named by a product (the last to save it) stays. Its open
// sessions are left: their pages then find no employee.
bool deleteEmployee(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitEmployees);
  if (session == 0) return true;
  // Opened for update because the record is removed through this cursor at the end.
  tavroCursor<Employee> employees(dbCursorForUpdate);
  const std::optional<db_int4> oid = selectByOid(con, employees, "員工錯誤."_big5);
  if (!oid) return true;
  BoundQuery used;
  // Looks for any product whose modifiedBy refers to this employee.
  used.text("modifiedBy=").reference(employees.currentId());
  tavroCursor<Product> products;
  // When one is found the error page is the whole reply and nothing is removed.
  if (products.select(used) != 0) return errorPage(con, "還有產品資料使用這資料, 不能刪除."_big5);

  Html html(con);
  pageHeader(html, "成功刪除員工"_big5);
  html.markup("<CENTER>以下員工己成功被刪除:<P>"_big5);
  // The table is drawn from the cursor's current record, so it has to come before remove().
  displayTable(html, *employees.get());
  html.markup("<P>");
  backToList(html, session);
  html.markup("</CENTER>");
  // The removal is logged while the record can still be read, then the record is removed.
  recordRemoval(*employees.get(), sessionEmployee(session));
  employees.remove();
  pageFooter(html);
  return true;
}

bool personalEmployeeForm(WWWconnection& con) {
  tavroCursor<Employee> employees;
  // checkOwnSession is handed the cursor, and the employee shown below is read from it.
  const db_int4 session = checkOwnSession(con, employees);
  if (session == 0) return true;
  Html html(con);
  pageHeader(html, "更改個人資料"_big5);
  personalFormHead(html, session);
  html.markup("<TR><TD width=110>登入密碼:<TD><input type=password name=password></TR>"_big5);
  personalRows(html, *employees.get());
  html.markup("<TR height=80><TD colspan=2><div align=center><INPUT class=button type=submit value=更改></TABLE></FORM>"_big5);
  pageFooter(html);
  return true;
}

// Changes the employee's own password (when one is typed, with the current
// one) and contact details; the id, remark, permission and version stay.
bool personalEmployee(WWWconnection& con) {
  tavroCursor<Employee> employees(dbCursorForUpdate);
  const db_int4 session = checkOwnSession(con, employees);
  if (session == 0) return true;
  // pool keeps copies of the parameters, so the record's fields can point into it until the
  // update; it lives to the end of the handler.
  tavroBuffer pool;
  Employee& record = *employees.get();
  // The stored hash is copied before any field changes, because the old password is checked
  // against it.
  const std::string storedPassword = record.password;
  // Taken after storedPassword, but still before the fields are overwritten, so the log sees the
  // old values.
  const Employee before = record;
  const char* password = pool.add(con.param("password"));
  record.name = pool.add(con.param("name"));
  record.hkid = pool.add(con.param("hkid"));
  record.tel = pool.add(con.param("tel"));
  record.email = pool.add(con.param("email"));

  std::string messages;
  Html listed(messages);
  // The old password is asked for only when a new one is typed; changing only the contact details
  // needs no password.
  if (*password != '\0' && !passwordMatches(storedPassword, textParam(con, "oldPassword"))) {
    listed.markup("舊密碼錯誤.<BR>"_big5);
  }
  if (passwordTooShort(password, false)) listed.markup("密碼最少要輸入四個字.<BR>"_big5);

  Html html(con);
  if (messages.empty()) {
    // The hash is copied into pool, because the temporary string from hashPassword ends with this
    // statement and the record must point at memory that lasts.
    if (*password != '\0') record.password = pool.add(hashPassword(password).c_str());
    recordUpdate(before, record, sessionEmployee(session));
    employees.update();
    pageHeader(html, "成功更改個人資料"_big5);
    html.markup("<CENTER><TABLE bgcolor=#FFFFCC width=780>");
    // The personal page leaves the remark out, as it can only be changed on the update page.
    displayRows(html, record, false);
    html.markup("</TABLE></CENTER>");
  } else {
    pageHeader(html, "更改員工錯誤"_big5);
    redMessage(html, messages);
    personalFormHead(html, session);
    html.markup("<TR><TD wisth=110>登入密碼:<TD><input type=password name=password></TR>"_big5);
    personalRows(html, record);
    html.markup(
        "<TR height=80><TD colspan=2><div align=center><INPUT class=button type=submit value=更改></div></TABLE></FORM>"
        "</CENTER>"_big5);
  }
  pageFooter(html);
  return true;
}
