// The employee pages and the personal pages over real HTTP: the list, the
// forms that never send a password back, the password rules, the version
// check, the delete that an employee named by a product survives.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "page_checks.h"

namespace {

// A plain copy of an Employee record, with its texts turned into UTF-8 so they compare directly
// with the test's literals. The password is kept exactly as stored, which lets tests check its
// hash form.
struct StoredEmployee {
  std::string id, password, name, hkid, tel, email, remark;
  db_int4 permission = 0;
  db_int1 version = 0;
  db_int4 oid = 0;
};

// Text that is not valid Big5 becomes a visible marker instead of throwing, so a comparison fails
// with readable output.
std::string utf8(const char* big5Text) { return big5ToUtf8(big5Text).value_or("(not Big5)"); }

using Fields = std::vector<std::pair<const char*, std::string>>;

class EmployeePagesTest : public ::testing::Test {
 protected:
  std::string s() const { return std::to_string(session); }
  std::string get(const std::string& query) { return site.get(query + "&session=" + s()); }
  // Encodes each field on its own and joins the fields with '&'. Sending fields as an ordered list
  // lets a test leave a field out or send it empty, which the pages treat differently, as with the
  // missing and empty old password.
  std::string send(const char* page, const Fields& fields, const std::string& session) {
    std::string body = formBody({{"page", page}, {"session", session}});
    for (const auto& [name, value] : fields) body += "&" + formBody({{name, value}});
    return site.post(body);
  }
  std::string send(const char* page, const Fields& fields) { return send(page, fields, s()); }
  // Records keep ids in Big5, so the UTF-8 id is converted before it is bound. value() throws if
  // the id has no Big5 form, and an id with no record gives nullopt.
  std::optional<StoredEmployee> stored(const std::string& id) {
    return site.inTransaction([&]() -> std::optional<StoredEmployee> {
      const std::string big5Id = utf8ToBig5(id).value();
      BoundQuery q;
      q.text("id=").string(big5Id.c_str());
      tavroCursor<Employee> employees;
      if (employees.select(q) == 0) return std::nullopt;
      const Employee& e = *employees.get();
      return StoredEmployee{utf8(e.id),   e.password,      utf8(e.name),  utf8(e.hkid), utf8(e.tel),
                            utf8(e.email), utf8(e.remark), e.permission, e.version,    e.oid};
    });
  }
  // std::optional::value throws when the employee does not exist, so a wrong id fails the test
  // loudly.
  std::string oidOf(const std::string& id) { return std::to_string(stored(id).value().oid); }

  PageServer site;
  db_int4 session = site.sessionFor("admin");
};

// Starts with three employees: the seeded admin, amy and bob. An id must match whole, while a name
// matches on any part. Echoed search text is escaped, and text that looks like a condition finds
// nothing.
TEST_F(EmployeePagesTest, ListSearchesByWholeIdOrPartOfTheName) {
  const db_int4 amy = site.addEmployee("amy", "pass1", permitLogin, "Amy Chan");
  const db_int4 bob = site.addEmployee("bob", "pass2", permitLogin, "Bob O'Brien");
  // Builds an expected list row: id, name, an empty phone, email and blank cell, then update and
  // delete links that each carry the session and the oid.
  const auto row = [&](const std::string& id, const std::string& name, db_int4 oid) {
    const std::string at = "&session=" + s() + "&oid=" + std::to_string(oid);
    return "<TR><TD>" + id + "<TD>" + name + "<TD><TD><TD><a href='?page=updateEmployeeForm" + at +
           "'>更改</a> / <a href='?page=deleteEmployeeForm" + at + "'>刪除</a></TR>";
  };
  // Bob's apostrophe appears as &#39; in the list.
  const std::string rowAmy = row("amy", "Amy Chan", amy), rowBob = row("bob", "Bob O&#39;Brien", bob);
  struct Case {
    const char* what;
    std::string search;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  // The first case checks the whole page, so it lists nothing as absent.
  const Case cases[] = {
      {"all, in the table's order",
       "",
       {"<title>員工列表</title>",
        "<INPUT type=hidden value=searchEmployee name=page><INPUT type=hidden value=" + s() +
            " name=session>員工編號: <INPUT size=10 name=id>員工名稱: <INPUT size=10 name=name><P><INPUT class=button "
            "type=submit value=尋找><input class=button type=button value='加入員工' "
            "onClick=\"location='?page=insertEmployeeForm&session=" + s() + "';\">",
        "<P>總數: 3 --- 顯示: 1 至 3<P><P><Table id=oTable width=780 border=1><TR><TH width=60>員工編號<TH>員工名稱<TH "
        "width=80>電話<TH width=150>電郵<TH width=60>功能</TR><TR><TD>admin<TD>Adminstrator<TD><TD>admin@example.com",
        rowAmy + rowBob + "</TABLE>"},
       {}},
      {"whole id", "&id=amy", {rowAmy}, {rowBob}},
      {"part of an id finds nothing", "&id=am", {"<P>沒有資料"}, {}},
      {"part of a name", "&name=Chan", {rowAmy}, {rowBob}},
      {"a quote finds its own", "&name=O%27Brien", {rowBob}, {rowAmy}},
      {"pasted condition finds nothing", "&id=" + big5Param("' or 'a'='a"), {"<P>沒有資料"}, {}},
      {"search text cannot add attributes",
       "&name=" + big5Param("x' onmouseover=alert(1) '"),
       {"name=name value='x&#39; onmouseover=alert(1) &#39;'>"},
       {"value=x'"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expectFragments(get("page=searchEmployee" + c.search), c.present, c.absent);
  }
}

// A new employee form starts with every permission box checked, an empty password box, and the
// focus on the id box.
TEST_F(EmployeePagesTest, TheEmptyFormHasEveryBoxCheckedAndAnEmptyPassword) {
  expectFragments(
      get("page=insertEmployeeForm"),
      {"<title>加入員工</title>", "onLoad=\"inputForm['id'].focus()\"",
       "<CENTER><FORM name=inputForm action= method=post><INPUT type=hidden value=insertEmployee name=page><INPUT "
       "type=hidden value=" + s() +
           " name=session><TABLE bgcolor=#FFFFCC width=780><TR><TD width=110>員工編號:<TD><input type=text name=id>"
           "</TR><TR><TD>登入密碼:<TD><input type=password name=password></TR><TR><TD>員工名稱:<TD><input type=text "
           "name=name size=100></TR><TR><TD>身份證編號:<TD><input type=text name=hkid></TR><TR><TD>聯絡電話:<TD><input "
           "type=text name=tel></TR><TR><TD>電郵:<TD><input type=text name=email size=100></TR><TR><TD>備註:<TD>"
           "<textarea name=remark rows=5 cols=90></textarea></TR><TR><TD>權限:<TD><input type=checkbox name=login "
           "checked>登入<br><input type=checkbox name=setup checked>基本設定<br><input type=checkbox name=emp checked>"
           "員工管理<br><input type=checkbox name=product checked>產品管理<br><input type=checkbox name=deleteProduct "
           "checked>刪除產品<br><input type=checkbox name=updateProduct checked>更改產品</TABLE><P><INPUT class=button "
           "type=submit value=加入><input type=button class=button value='返回員工管理' "
           "onClick=\"location='?page=searchEmployee&session=" + s() + "';\"></FORM></CENTER></body></html>"});
}

// Password length is counted in bytes: "密碼" is two Big5 characters of two bytes each, so 4 bytes
// passes, while "abc" is 3 and fails. When both the id and the password are bad, the id message
// comes first.
TEST_F(EmployeePagesTest, InsertNeedsAnIdOfItsOwnAndAPasswordOfFourBytes) {
  struct Case {
    const char* what;
    Fields fields;
    std::string messages;  // empty: stored
  };
  // The product box arrives with an empty value yet still counts as checked, as the permitLogin |
  // permitProducts check further down shows: a box's presence is what matters.
  const Case cases[] = {
      {"stored", {{"id", "clerk"}, {"password", "abcd"}, {"name", "陳大文"}, {"login", "on"}, {"product", ""}}, ""},
      {"two Big5 characters are four bytes", {{"id", "chan"}, {"password", "密碼"}, {"login", "on"}}, ""},
      {"three letters", {{"id", "lee"}, {"password", "abc"}, {"name", "李"}, {"tel", "1234"}}, "密碼最少要輸入四個字.<BR>"},
      {"no password", {{"id", "lee"}, {"login", "on"}}, "密碼最少要輸入四個字.<BR>"},
      {"taken id", {{"id", "admin"}, {"password", "abcd"}}, "員工編號已存在."},
      {"empty id and password, in order", {{"id", ""}}, "員工編號錯誤.<BR>密碼最少要輸入四個字.<BR>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = send("insertEmployee", c.fields);
    // An empty message string means success, and the page offers a button to add another employee.
    if (c.messages.empty()) {
      expectFragments(body, {"<title>成功加入員工</title>",
                             "<input type=button class=button value='加入新員工' "
                             "onClick=\"location='?page=insertEmployeeForm&session=" + s() + "';\">"});
    } else {
      // Every failure shows the insert form again with an empty password box.
      expectFragments(body, {"<title>無法加入員工</title>", "<FONT COLOR=#FF0000>" + c.messages + "</FONT>",
                             "<INPUT type=hidden value=insertEmployee name=page>",
                             "<input type=password name=password></TR>"});
    }
  }
  // The form shown again keeps what was typed, but not the password.
  const std::string again = send("insertEmployee", {{"id", "lee"}, {"password", "abc"}, {"name", "李"}, {"setup", "1"}});
  expectFragments(again, {"name=id value='lee'>", "name=name size=100 value='李'>",
                          "<input type=checkbox name=login>登入<br><input type=checkbox name=setup checked>"},
                  {"abc"});
  EXPECT_FALSE(stored("lee").has_value());

  const StoredEmployee clerk = stored("clerk").value();
  EXPECT_EQ(clerk.permission, permitLogin | permitProducts);
  EXPECT_EQ(clerk.name, "陳大文");
  EXPECT_EQ(std::to_string(clerk.oid), oidOf("clerk"));
  // The stored password is an argon2id hash string, not the typed text.
  EXPECT_TRUE(clerk.password.starts_with("$argon2id$")) << clerk.password;
  EXPECT_TRUE(logsIn(site, "clerk", "abcd"));
  EXPECT_TRUE(logsIn(site, "chan", "密碼"));
  EXPECT_EQ(stored("chan")->permission, permitLogin);

  // No box checked: no permission, so no login.
  send("insertEmployee", {{"id", "nobody"}, {"password", "abcd"}});
  // With no box sent, permission is 0, and checkLogin refuses the login for lack of that
  // permission.
  EXPECT_EQ(stored("nobody")->permission, 0);
  expectFragments(site.post(formBody({{"page", "checkLogin"}, {"id", "nobody"}, {"password", "abcd"}})),
                  {"員工還沒有登入權限"});
  EXPECT_SOUND(site.db());
}

// The name holds markup and both quote kinds, and must come back escaped inside the attribute.
// Neither the typed password nor any part of its hash may appear anywhere on the page.
TEST_F(EmployeePagesTest, TheUpdateFormShowsTheRecordButNeverItsPassword) {
  site.addEmployee("amy", "typed-secret", permitLogin | permitProducts, "<script>alert(1)</script>'\"");
  const std::string oid = oidOf("amy");
  const std::string body = get("page=updateEmployeeForm&oid=" + oid);
  expectFragments(body,
                  {"<title>更改員工</title>",
                   "<CENTER><FORM action= method=post><INPUT type=hidden value=updateEmployee name=page><INPUT "
                   "type=hidden value=" + oid + " name=oid><INPUT type=hidden value=0 name=version><INPUT type=hidden "
                   "value=" + s() + " name=session><TABLE bgcolor=#FFFFCC width=780><TR><TD width=110>員工編號:<TD>"
                   "<input type=text name=id value='amy'></TR><TR><TD>登入密碼:<TD><input type=password "
                   "name=password></TR><TR><TD>員工名稱:<TD><input type=text name=name size=100 "
                   "value='&lt;script&gt;alert(1)&lt;/script&gt;&#39;&quot;'>",
                   "<input type=checkbox name=login checked>登入<br><input type=checkbox name=setup>基本設定<br><input "
                   "type=checkbox name=emp>員工管理<br><input type=checkbox name=product checked>產品管理<br>",
                   "<P><INPUT class=button type=submit value=更改><input type=button class=button value='返回上一頁' "
                   "onClick=javascript:history.go(-1)></FORM></CENTER></body></html>"},
                  {"typed-secret", "argon2", "<script>"});
}

// Order matters. The first case succeeds and raises the version from 0 to 1, so the later cases
// send 1 and fail only for their own reasons. Their pages all carry version 1, and an empty
// version is refused like a stale one.
TEST_F(EmployeePagesTest, UpdateKeepsThePasswordWhenNoneIsTyped) {
  site.addEmployee("amy", "first", permitLogin, "Amy");
  site.addEmployee("bob", "other", permitLogin, "Bob");
  const std::string oid = oidOf("amy");
  // The fixed fields send login and emp boxes, which is why permission ends as permitLogin |
  // permitEmployees.
  const auto save = [&](const std::string& version, const std::string& id, const std::string& password) {
    return send("updateEmployee", {{"oid", oid},
                                   {"version", version},
                                   {"id", id},
                                   {"password", password},
                                   {"name", "Amy Lee"},
                                   {"remark", "<i>"},
                                   {"login", "on"},
                                   {"emp", "on"}});
  };
  struct Case {
    const char* what;
    std::string version, id, password;
    std::string messages;  // empty: stored
  };
  const Case cases[] = {
      {"no password typed", "0", "amy", "", ""},
      {"three letters", "1", "amy", "abc", "密碼最少要輸入四個字.<BR>"},
      {"another's id", "1", "bob", "", "員工編號已存在.<BR>"},
      {"empty id", "1", "", "", "員工編號錯誤.<BR>"},
      {"missing version", "", "amy", "", "資料版本錯誤, 有其他員工更改這資料, 以下是更新版本, 請重新更改.<BR>"},
      {"all at once, in order", "9", "", "ab",
       "員工編號錯誤.<BR>密碼最少要輸入四個字.<BR>資料版本錯誤, 有其他員工更改這資料, 以下是更新版本, 請重新更改.<BR>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = save(c.version, c.id, c.password);
    if (c.messages.empty()) {
      // The success page shows the remark escaped.
      expectFragments(body, {"<title>成功更改員工</title>",
                             "<TR><TD>員工名稱:<TD>Amy Lee</TR>", "<TR><TD>備註:<TD>&lt;i&gt;</TR></TABLE></CENTER>"});
    } else {
      // A refused page holds the stored version in its hidden field, so resubmitting passes the
      // version check. Its password box is empty and no hash leaks into it.
      expectFragments(body, {"<title>更改員工錯誤</title>", "<FONT COLOR=#FF0000>" + c.messages + "</FONT>",
                             "<INPUT type=hidden value=" + oid + " name=oid><INPUT type=hidden value=1 name=version>",
                             "<input type=password name=password></TR>"},
                      {"argon2"});
    }
  }
  // The blank password in the successful save kept the old one.
  EXPECT_TRUE(logsIn(site, "amy", "first"));
  EXPECT_EQ(stored("amy")->permission, permitLogin | permitEmployees);

  // Changes the id and the password together. The new id logs in only with the new password, and
  // the version reaches 2.
  expectFragments(save("1", "amy2", "second"), {"<title>成功更改員工</title>"});
  EXPECT_TRUE(logsIn(site, "amy2", "second"));
  EXPECT_FALSE(logsIn(site, "amy2", "first"));
  EXPECT_TRUE(stored("amy2")->password.starts_with("$argon2id$"));
  EXPECT_EQ(stored("amy2")->version, 2);
  EXPECT_SOUND(site.db());
}

// The version is forced to 127, the largest value a db_int1 holds. The first save wraps it to
// -128, so the second editor, still sending 127, is refused. That form keeps his typed name but
// not his password, and resubmitting with -128 stores it and leaves -127.
TEST_F(EmployeePagesTest, TheSecondOfTwoEditorsGetsTheVersionMessageThenSavesHisValues) {
  site.addEmployee("amy", "first", permitLogin, "Amy");
  const std::string oid = oidOf("amy");
  site.inTransaction([&] {
    // Opened for update so that update() can write the changed version back.
    tavroCursor<Employee> employees(dbCursorForUpdate);
    BoundQuery q;
    q.text("id=").string("amy");
    employees.select(q);
    employees->version = 127;
    employees.update();
    return 0;
  });
  const auto save = [&](const std::string& version, const std::string& name) {
    return send("updateEmployee",
                {{"oid", oid}, {"version", version}, {"id", "amy"}, {"name", name}, {"password", "newer"}, {"login", "1"}});
  };
  expectFragments(save("127", "第一"), {"<title>成功更改員工</title>"});
  const std::string refused = save("127", "第二");
  expectFragments(refused, {"<INPUT type=hidden value=-128 name=version>", "value='第二'>"}, {"newer"});
  EXPECT_EQ(stored("amy")->name, "第一");
  expectFragments(save("-128", "第二"), {"<title>成功更改員工</title>"});
  EXPECT_EQ(stored("amy")->name, "第二");
  EXPECT_EQ(stored("amy")->version, -127);
  EXPECT_SOUND(site.db());
}

// The admin cannot be deleted while a product refers to that record, and the record stays. The
// temporary employee is named in Big5, since stored() reads names back as Big5.
TEST_F(EmployeePagesTest, AnEmployeeNamedByAProductCannotBeDeleted) {
  // The seeded product was last saved by the administrator.
  const std::string admin = oidOf("admin");
  expectFragments(get("page=deleteEmployee&oid=" + admin), {"<CENTER>還有產品資料使用這資料, 不能刪除.<p>"});
  EXPECT_TRUE(stored("admin").has_value());

  site.addEmployee("temp", "abcd", permitLogin | permitSetup, utf8ToBig5("臨時")->c_str());
  const std::string temp = oidOf("temp");
  const std::string tempSession = std::to_string(site.sessionFor("temp"));
  expectFragments(get("page=deleteEmployeeForm&oid=" + temp),
                  {"<title>刪除員工確認</title>",
                   "<CENTER><TABLE bgcolor=#FFFFCC width=780><TR><TD width=110>員工編號:<TD>temp</TR><TR><TD>員工名稱:"
                   "<TD>臨時</TR><TR><TD>身份證編號:<TD></TR><TR><TD>聯絡電話:<TD></TR><TR><TD>電郵:<TD></TR><TR><TD>"
                   "備註:<TD></TR></TABLE></CENTER><P><CENTER>是否確認刪除以上員工嗎?<P><input type=button "
                   "class=button value='是, 立即刪除' onClick=\"location='?page=deleteEmployee&session=" + s() +
                       "&oid=" + temp + "';\"><input type=button class=button value='返回上一頁' "
                       "onClick=javascript:history.go(-1)></CENTER></body></html>"});
  // The delete page shows the removed record one last time, then offers a link back to the
  // employee list.
  expectFragments(get("page=deleteEmployee&oid=" + temp),
                  {"<title>成功刪除員工</title>", "<CENTER>以下員工己成功被刪除:<P><CENTER><TABLE",
                   "<TD>臨時</TR>", "</TABLE></CENTER><P><input type=button class=button value='返回員工管理' "
                   "onClick=\"location='?page=searchEmployee&session=" + s() + "';\"></CENTER></body></html>"});
  EXPECT_FALSE(stored("temp").has_value());
  // Its session is left: working pages find no employee, the menu says so.
  EXPECT_TRUE(site.rawGet("/?page=searchProductUnit&session=" + tempSession).starts_with("HTTP/1.1 404"));
  expectFragments(site.get("page=mainMenu&session=" + tempSession), {"Session 錯誤."});
  EXPECT_SOUND(site.db());
}

// Each of the four pages refuses a missing oid and an unknown oid with the same message. A
// non-numeric oid gets a bare 404 response instead, seen through rawGet's status line.
TEST_F(EmployeePagesTest, PagesThatNameAnEmployeeRefuseAMissingOrUnknownOne) {
  for (const char* page : {"updateEmployeeForm", "updateEmployee", "deleteEmployeeForm", "deleteEmployee"}) {
    SCOPED_TRACE(page);
    expectFragments(get(std::string("page=") + page), {"<CENTER>員工錯誤.<p>"});
    expectFragments(get(std::string("page=") + page + "&oid=999999"), {"<CENTER>員工錯誤.<p>"});
    EXPECT_TRUE(site.rawGet(std::string("/?page=") + page + "&oid=x&session=" + s()).starts_with("HTTP/1.1 404"));
  }
}

// The clerk holds only permitLogin, so all seven employee pages refuse, while the personal form
// opens. A missing, zero or unknown session is refused by both personal pages.
TEST_F(EmployeePagesTest, EmployeePagesNeedBitFourAndThePersonalPagesNone) {
  site.addEmployee("clerk", "abcd", permitLogin, "Clerk");
  const std::string clerk = std::to_string(site.sessionFor("clerk"));
  for (const char* page : {"searchEmployee", "insertEmployeeForm", "insertEmployee", "updateEmployeeForm",
                           "updateEmployee", "deleteEmployeeForm", "deleteEmployee"}) {
    SCOPED_TRACE(page);
    expectFragments(site.get(std::string("page=") + page + "&oid=1&id=x&password=abcd&session=" + clerk),
                    {"員工沒有使用這功能的權限."});
  }
  expectFragments(site.get("page=personalEmployeeForm&session=" + clerk), {"<title>更改個人資料</title>"});
  for (const std::string& session : {std::string(), std::string("&session=0"), std::string("&session=999999")}) {
    SCOPED_TRACE(session);
    expectFragments(site.get("page=personalEmployeeForm" + session), {"<CENTER>Session 錯誤.<p>"});
    expectFragments(site.get("page=personalEmployee&password=abcd" + session), {"<CENTER>Session 錯誤.<p>"});
  }
  // No employee "x" exists, so the insertEmployee request carrying id=x was refused and stored
  // nothing.
  EXPECT_TRUE(stored("x") == std::nullopt);
}

TEST_F(EmployeePagesTest, PersonalPagesChangeOwnDetailsAndAPasswordOnlyWhenTyped) {
  site.addEmployee("clerk", "abcd", permitLogin, "Clerk");
  std::string clerk = std::to_string(site.sessionFor("clerk"));
  const std::string hostile = "x' onmouseover=alert(1) '";
  // No old or new password is sent, so only the details change and the password stays. The hostile
  // hkid must come back escaped, and the email keeps its blank.
  send("personalEmployee", {{"name", "Clerk"}, {"hkid", hostile}, {"email", "a b"}}, clerk);
  expectFragments(site.get("page=personalEmployeeForm&session=" + clerk),
                  {"<CENTER><FORM action= method=post><INPUT type=hidden value=personalEmployee name=page><TABLE "
                   "bgcolor=#FFFFCC width=780><INPUT type=hidden value=" + clerk +
                       " name=session><TR><TD>舊密碼:<TD><input type=password name=oldPassword></TR>"
                       "<TR><TD width=110>登入密碼:<TD><input type=password name=password></TR><TR><TD>"
                       "員工名稱:<TD><input type=text name=name size=100 value='Clerk'></TR><TR><TD>身份證編號:<TD><input "
                       "type=text name=hkid value='x&#39; onmouseover=alert(1) &#39;'></TR><TR><TD>聯絡電話:<TD><input "
                       "type=text name=tel value=''></TR><TR><TD>電郵:<TD><input type=text name=email size=100 "
                       "value='a b'></TR><TR height=80><TD colspan=2><div align=center><INPUT class=button type=submit "
                       "value=更改></TABLE></FORM></body></html>"},
                  {"argon2"});
  EXPECT_TRUE(logsIn(site, "clerk", "abcd"));
  clerk = std::to_string(site.sessionFor("clerk"));  // the login ended the earlier session

  // An administrator's form opened before the personal change still saves.
  const std::string oid = oidOf("clerk");
  // Personal changes leave the version at 0, so this form, opened now, still carries a version the
  // later admin save can match.
  const std::string adminForm = get("page=updateEmployeeForm&oid=" + oid);
  expectFragments(adminForm, {"<INPUT type=hidden value=0 name=version>"});

  // Even with the right old password, a three-letter new one is refused. The typed name and phone
  // are shown again but the new password is not, and the stored name stays unchanged.
  const std::string refused =
      send("personalEmployee", {{"oldPassword", "abcd"}, {"password", "xyz"}, {"name", "新名"}, {"tel", "555"}}, clerk);
  expectFragments(refused, {"<title>更改員工錯誤</title>",
                            "<FONT COLOR=#FF0000>密碼最少要輸入四個字.<BR></FONT>",
                            "<TABLE bgcolor=#FFFFCC width=780><INPUT type=hidden value=" + clerk +
                                " name=session><TR><TD>舊密碼:<TD><input type=password name=oldPassword></TR>"
                                "<TR><TD wisth=110>登入密碼:<TD><input type=password name=password></TR>"
                                "<TR><TD>員工名稱:<TD><input type=text name=name size=100 value='新名'></TR>",
                            "name=tel value='555'></TR>",
                            "<TR height=80><TD colspan=2><div align=center><INPUT class=button type=submit value=更改>"
                            "</div></TABLE></FORM></CENTER></body></html>"},
                  {"xyz"});
  EXPECT_EQ(stored("clerk")->name, "Clerk");

  // A new password needs the current one: whoever finds an open session
  // cannot take the account over.
  const struct {
    const char* what;
    Fields fields;
  } withoutIt[] = {{"wrong", {{"oldPassword", "abce"}, {"password", "wxyz"}, {"name", "新名"}}},
                   {"empty", {{"oldPassword", ""}, {"password", "wxyz"}, {"name", "新名"}}},
                   {"missing", {{"password", "wxyz"}, {"name", "新名"}}}};
  // Each case is refused with the old-password message, and nothing is stored, not even the new
  // name.
  for (const auto& c : withoutIt) {
    SCOPED_TRACE(c.what);
    expectFragments(send("personalEmployee", c.fields, clerk),
                    {"<title>更改員工錯誤</title>", "<FONT COLOR=#FF0000>舊密碼錯誤.<BR></FONT>"});
    EXPECT_EQ(stored("clerk")->name, "Clerk");
  }
  // The login ends the clerk's session, so a new one is taken for the next request.
  EXPECT_TRUE(logsIn(site, "clerk", "abcd"));
  clerk = std::to_string(site.sessionFor("clerk"));

  // With the right old password, the new password and details are stored and the success page
  // lists the record.
  expectFragments(send("personalEmployee", {{"oldPassword", "abcd"}, {"password", "wxyz"}, {"name", "新名"}, {"tel", "555"}}, clerk),
                  {"<title>成功更改個人資料</title>",
                   "<CENTER><TABLE bgcolor=#FFFFCC width=780><TR><TD width=110>員工編號:<TD>clerk</TR><TR><TD>員工名稱:"
                   "<TD>新名</TR><TR><TD>身份證編號:<TD></TR><TR><TD>聯絡電話:<TD>555</TR><TR><TD>電郵:<TD></TR>"
                   "</TABLE></CENTER></body></html>"});
  EXPECT_TRUE(logsIn(site, "clerk", "wxyz"));
  const StoredEmployee changed = stored("clerk").value();
  // Personal changes do not raise the version, which the admin save below depends on.
  EXPECT_EQ(changed.version, 0);
  EXPECT_EQ(changed.permission, permitLogin);
  EXPECT_TRUE(changed.password.starts_with("$argon2id$"));

  // The admin save sends no password field, so the clerk's new password survives it.
  expectFragments(send("updateEmployee", {{"oid", oid}, {"version", "0"}, {"id", "clerk"}, {"name", "由管理員"},
                                          {"login", "on"}}),
                  {"<title>成功更改員工</title>"});
  EXPECT_EQ(stored("clerk")->name, "由管理員");
  EXPECT_TRUE(logsIn(site, "clerk", "wxyz"));
  EXPECT_SOUND(site.db());
}

}  // namespace
