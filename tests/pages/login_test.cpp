// Logins, sessions, the menu and the logout, over real HTTP.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "login.h"
#include "page_checks.h"
#include "password.h"
#include "support/page_server.h"
#include "support/temporary_folder.h"

namespace {

// A working page as the later pages begin: the session check with bit 2.
bool guarded(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitSetup);
  if (session == 0) return true;
  Html html(con);
  pageHeader(html, "guarded");
  html.markup("<P>ok ").number(session);
  pageFooter(html);
  return true;
}

const std::string closeButton = "<p><input type=button class=button value='關閉視窗' onClick=window.close()></CENTER>";
const std::string backButton =
    "<p><input type=button class=button value='返回上一頁' onClick=javascript:history.go(-1)></CENTER>";
const std::string framesetStart =
    "<html><head><META content=text/html; charset=big5 http-equiv=Content-Type><title>Tavro網上產品目錄系統</title>"
    "</head><SCRIPT>document.onkeydown = function () {if(event.keyCode==122){event.keyCode = 0;return false;}}"
    "</SCRIPT><frameset cols='200,*'><frame name=menu target=main scrolling=auto src='?page=mainMenu&session=";

// The session number a frameset names, or 0.
long long framesetSession(const std::string& body) {
  std::smatch m;
  if (!body.starts_with(framesetStart) || !std::regex_search(body, m, std::regex("session=([0-9]+)'>"))) return 0;
  return std::stoll(m[1]);
}

class Logins : public ::testing::Test {
 protected:
  std::string post(const std::string& body) { return site.post("page=checkLogin&" + body); }
  std::string get(const std::string& page, const std::string& session) {
    return site.get("page=" + page + "&session=" + session);
  }
  size_t sessionCount() {
    return site.inTransaction([] {
      tavroCursor<LoginSession> sessions;
      return sessions.select();
    });
  }
  db_int4 storeSession(db_int4 number, db_int4 employeeOid, const char* ip = "127.0.0.1") {
    return site.inTransaction([&] {
      LoginSession s;
      s.ip = ip;
      s.employee = static_cast<oid_t>(employeeOid);
      s.session = number;
      site.db().insert(s);
      return number;
    });
  }

  PageServer site{true, {{"guarded", guarded}}};
};

TEST_F(Logins, LoginPageForTheEmptyNameTheNameAndMissingFiles) {
  const std::string page = readWholeFile(site.folder() / "login.htm");
  for (const char* target : {"/?page=", "/?page=login", "/", "/nothing-here.htm"}) {
    EXPECT_EQ(replyBody(site.rawGet(target)), page) << target;
  }
}

TEST_F(Logins, CheckLoginByCase) {
  site.addEmployee("O'Brien", "secret", permitLogin);
  site.addEmployee("guest", "guestpw", permitSetup);  // no login bit
  site.addEmployee("twin", "pw", permitLogin);
  site.addEmployee("twin", "pw", permitLogin);
  site.addEmployee("chan", utf8ToBig5("密碼").value().c_str(), permitLogin);
  const struct {
    const char* what;
    std::string form;
    const char* message;  // null: logs in
  } cases[] = {
      {"right password", "id=admin&password=vqlmz", nullptr},
      {"password is case-sensitive", "id=admin&password=VQLMZ", "員工或密碼錯誤"},
      {"no such employee", "id=nobody&password=vqlmz", "員工或密碼錯誤"},
      {"nothing given", "", "員工或密碼錯誤"},
      {"an id with a quote", "id=O%27Brien&password=secret", nullptr},
      {"a quote cannot widen the condition", "id=x%27+or+id%3D%27admin&password=vqlmz", "員工或密碼錯誤"},
      {"Big5 password", "id=chan&password=" + big5Param("密碼"), nullptr},
      {"permission is checked before the password", "id=guest&password=wrong", "員工還沒有登入權限"},
      {"two employees with one id", "id=twin&password=pw", "員工或密碼錯誤"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = post(c.form);
    if (c.message == nullptr) {
      const long long session = framesetSession(body);
      EXPECT_GE(session, 1) << body;
      EXPECT_LE(session, 2147483646);
      EXPECT_TRUE(body.ends_with("'><frame name=main scrolling=auto src='introduction.htm'></frameset></html>"))
          << body;
    } else {
      EXPECT_TRUE(has(body, std::string("<CENTER>") + c.message + closeButton)) << body;
    }
  }
  EXPECT_EQ(sessionCount(), 3u);
  EXPECT_SOUND(site.db());
}

TEST_F(Logins, SecondLoginReplacesTheFirstSession) {
  const std::string first = std::to_string(framesetSession(post("id=admin&password=vqlmz")));
  EXPECT_TRUE(has(get("guarded", first), "<P>ok " + first));
  const std::string second = std::to_string(framesetSession(post("id=admin&password=vqlmz")));
  ASSERT_NE(first, second);
  EXPECT_EQ(sessionCount(), 1u);
  EXPECT_TRUE(has(get("guarded", first), "<CENTER>這登入Session 已無法使用, 請重新登入." + closeButton));
  EXPECT_TRUE(has(get("guarded", second), "<P>ok " + second));
  const std::string stored = site.inTransaction([] {
    tavroCursor<LoginSession> sessions;
    sessions.select();
    return std::string(sessions->ip);
  });
  EXPECT_EQ(stored, "127.0.0.1");
}

TEST_F(Logins, SessionChecksByCase) {
  const db_int4 admin = site.sessionFor("admin");
  const db_int4 setupOnly = site.addEmployee("setup", "pw", permitLogin | permitSetup);
  const db_int4 productsOnly = site.addEmployee("clerk", "pw", permitLogin | permitProducts);
  const db_int4 gone = site.addEmployee("gone", "pw", 32767);
  storeSession(100, setupOnly);
  storeSession(101, productsOnly);
  storeSession(102, setupOnly, "10.1.2.3");
  storeSession(103, gone);
  site.remove<Employee>(static_cast<oid_t>(gone));
  const std::string refused = "<CENTER>這登入Session 已無法使用, 請重新登入." + closeButton;
  const struct {
    const char* what;
    std::string query;  // after page=guarded
    std::string expected;  // a fragment, or "404" for the server's fixed reply
  } cases[] = {
      {"own session", "&session=" + std::to_string(admin), "<P>ok " + std::to_string(admin)},
      {"leading zeros", "&session=0100", "<P>ok 100"},
      {"no session", "", "<CENTER>找不到 Session." + backButton},
      {"zero", "&session=0", "<CENTER>Session 值錯誤." + backButton},
      {"negative", "&session=-3", "<CENTER>Session 值錯誤." + backButton},
      {"no such session", "&session=999", refused},
      {"another client address", "&session=102", refused},
      {"lacks the page's bit", "&session=101", "<CENTER>員工沒有使用這功能的權限." + backButton},
      {"not a number", "&session=abc", "404"},
      {"employee deleted", "&session=103", "404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.expected == "404") {
      EXPECT_TRUE(site.rawGet("/?page=guarded" + c.query).starts_with("HTTP/1.1 404 Not found\r\n"));
    } else {
      const std::string body = site.get("page=guarded" + c.query);
      EXPECT_TRUE(has(body, c.expected)) << body;
    }
  }
}

const char* const menuHead =
    "<html><head><title>主目錄</title><meta http-equiv=Content-Type content=text/html; charset=big5></head>"
    "<SCRIPT>document.onkeydown = function () {if(event.keyCode==122){event.keyCode = 0;return false;}}</SCRIPT>"
    "<style type=text/css> a:link   { text-decoration:underline; } a:visited{ text-decoration:underline} "
    "a:hover  { text-decoration:none;font-size:12pt;color:00FFFF }</style>"
    "<body bgcolor=#006699 text=#FFFFFF link=#FFFFFF vlink=#CCCCCC alink=#00FFFF "
    "oncontextmenu=window.event.returnValue=false>";

std::string menuEntry(const char* page, int session, const char* target, const char* label) {
  return std::string("<TR><TD><a href='?page=") + page + "&session=" + std::to_string(session) + "' target=" +
         target + ">" + label + "</a></TD></TR>";
}

TEST_F(Logins, MenuShowsWhatThePermissionAllows) {
  const db_int4 clerk = site.addEmployee("clerk", "pw", permitLogin, "<Clerk>");
  const db_int4 manager = site.addEmployee("manager", "pw", 15, "Manager");
  storeSession(7, clerk);
  storeSession(8, manager, "10.9.9.9");  // the menu does not compare addresses
  const std::string help = "<TR><TD><a href='help/index.htm' target=_blank>說明書</a></TD></TR>";
  const std::string table = "<TABLE bgcolor=#006699  width=150 cellpadding=3 align=center>";
  const struct {
    const char* what;
    std::string session;
    std::string expected;
  } cases[] = {
      {"permission 1, session written 007", "007",
       std::string(menuHead) + "員工編號: clerk<BR>員工名稱:&lt;Clerk&gt;<P>" + table +
           menuEntry("personalEmployeeForm", 7, "main", "更改個人資料") + help +
           menuEntry("logout", 7, "_parent", "登出系統") + "</TABLE></body></html>"},
      {"permission 15", "8",
       std::string(menuHead) + "員工編號: manager<BR>員工名稱:Manager<P>" + table +
           menuEntry("personalEmployeeForm", 8, "main", "更改個人資料") +
           menuEntry("updateBasicSetupForm", 8, "main", "基本設定") + menuEntry("searchEmployee", 8, "main", "員工管理") +
           menuEntry("searchProduct", 8, "main", "產品管理") + menuEntry("searchHistory", 8, "main", "更改記錄") + help +
           menuEntry("logout", 8, "_parent", "登出系統") +
           "</TABLE></body></html>"},
  };
  for (const auto& c : cases) EXPECT_EQ(get("mainMenu", c.session), c.expected) << c.what;
}

TEST_F(Logins, MenuAndLogoutRefuseUnknownSessions) {
  const db_int4 gone = site.addEmployee("gone", "pw", 32767);
  storeSession(5, gone);
  site.remove<Employee>(static_cast<oid_t>(gone));
  for (const char* page : {"mainMenu", "logout"}) {
    for (const char* query : {"", "&session=0", "&session=-1", "&session=77", "&session=5"}) {
      const std::string body = site.get(std::string("page=") + page + query);
      EXPECT_TRUE(has(body, "<CENTER>Session 錯誤." + backButton)) << page << query << "\n" << body;
    }
    EXPECT_TRUE(site.rawGet(std::string("/?page=") + page + "&session=x").starts_with("HTTP/1.1 404 Not found"));
  }
}

TEST_F(Logins, LogoutEndsTheSession) {
  const db_int4 session = site.sessionFor("admin");
  site.inTransaction([] {  // the logout does not compare addresses either
    tavroCursor<LoginSession> sessions(dbCursorForUpdate);
    sessions.select();
    sessions->ip = "10.0.0.1";
    sessions.update();
    return 0;
  });
  const std::string body = get("logout", std::to_string(session));
  EXPECT_TRUE(has(body, "<title>登出成功</title>")) << body;
  EXPECT_TRUE(body.ends_with("</TABLE><CENTER>員工編號 'admin' 員工名稱 'Adminstrator' 己成功登出.<P><input type=button "
                             "class=button value='關閉這視窗' onClick=javascript:window.close()></CENTER></body></html>"))
      << body;
  EXPECT_EQ(sessionCount(), 0u);
  EXPECT_TRUE(has(get("logout", std::to_string(session)), "<CENTER>Session 錯誤."));
  EXPECT_SOUND(site.db());
}

TEST_F(Logins, PasswordsAreStoredHashedAndOldPlainOnesAreUpgraded) {
  site.inTransaction([&] {
    Employee old;
    old.id = "old";
    old.password = "plain-pw";
    old.permission = permitLogin;
    insertWithOwnId(old, site.db());
    return 0;
  });
  auto storedPassword = [&](const char* id) {
    return site.inTransaction([&] {
      BoundQuery q;
      q.text("id=").string(id);
      tavroCursor<Employee> employees;
      employees.select(q);
      return std::string(employees->password);
    });
  };
  EXPECT_TRUE(has(post("id=old&password=plain-PW"), "員工或密碼錯誤"));
  EXPECT_EQ(storedPassword("old"), "plain-pw");  // a failed login changes nothing
  EXPECT_GE(framesetSession(post("id=old&password=plain-pw")), 1);
  EXPECT_TRUE(isPasswordHash(storedPassword("old"))) << storedPassword("old");
  EXPECT_GE(framesetSession(post("id=old&password=plain-pw")), 1);  // and logs in against the hash

  EXPECT_TRUE(isPasswordHash(storedPassword("admin")));
  site.db().close();
  const std::string file = readWholeFile(site.folder() / "Brakvellion.mem");
  EXPECT_EQ(file.find("vqlmz"), std::string::npos);
  ASSERT_TRUE(site.db().open("Brakvellion"));
}

TEST_F(Logins, RepliesMayBeFramedOnlyByTheSite) {
  for (const char* target : {"/?page=login", "/?page=mainMenu", "/style.css", "/"}) {
    const std::string reply = site.rawGet(target);
    const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
    EXPECT_TRUE(has(head, "\r\nContent-Security-Policy: frame-ancestors 'self'")) << target << "\n" << head;
  }
}

TEST_F(Logins, ConcurrentLoginsGetTheirOwnSessions) {
  std::vector<std::string> ids;
  for (int i = 0; i < 6; i++) ids.push_back("user" + std::to_string(i));
  for (const std::string& id : ids) site.addEmployee(id.c_str(), "pw", permitLogin);
  std::vector<std::future<long long>> logins;
  for (const std::string& id : ids) {
    logins.push_back(std::async(std::launch::async, [&, id] { return framesetSession(post("id=" + id + "&password=pw")); }));
  }
  std::set<long long> sessions;
  for (auto& login : logins) sessions.insert(login.get());
  EXPECT_EQ(sessions.size(), ids.size());
  EXPECT_EQ(sessions.count(0), 0u);
  EXPECT_EQ(sessionCount(), ids.size());
  EXPECT_SOUND(site.db());
}

}  // namespace
