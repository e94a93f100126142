// Logins, sessions, the menu and the logout, over real HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "login.h"
#include "loginguard.h"
#include "pagetable.h"
#include "sessionkeys.h"
#include "page_checks.h"
#include "password.h"
#include "support/page_server.h"
#include "support/temporary_folder.h"

namespace {

// A working page as the later pages begin: the session check with bit 2.
bool guarded(WWWconnection& con) {
  // A zero from checkSession means the request was refused and the refusal page is already written
  // (the cases below expect its messages), so the page writes nothing more; true is returned on
  // both paths.
  const db_int4 session = checkSession(con, permitSetup);
  if (session == 0) return true;
  Html html(con);
  pageHeader(html, "guarded");
  // The session number is echoed so a test can tell which session got through, e.g. "<P>ok 100"
  // for session 100.
  html.markup("<P>ok ").number(session);
  pageFooter(html);
  return true;
}

// Refusal pages end in one of these two buttons, so the tests append the right one to each
// expected message.
const std::string closeButton = "<p><input type=button class=button value='關閉視窗' onClick=window.close()></CENTER>";
const std::string backButton =
    "<p><input type=button class=button value='返回上一頁' onClick=javascript:history.go(-1)></CENTER>";
// A successful login's reply begins with exactly this text, up to the session number.
const std::string framesetStart =
    "<html><head><META content=text/html; charset=big5 http-equiv=Content-Type><title>Tavro網上產品目錄系統</title>"
    "</head><SCRIPT>document.onkeydown = function () {if(event.keyCode==122){event.keyCode = 0;return false;}}"
    "</SCRIPT><frameset cols='200,*'><frame name=menu target=main scrolling=auto src='?page=mainMenu&session=";

// The session number a frameset names, or 0.
long long framesetSession(const std::string& body) {
  // Any body that does not begin with framesetStart gives 0, so a refusal page never yields a
  // session. The regex takes the first digits between "session=" and "'>", e.g. "...&session=42'>"
  // gives 42.
  std::smatch m;
  if (!body.starts_with(framesetStart) || !std::regex_search(body, m, std::regex("session=([0-9]+)'>"))) return 0;
  return std::stoll(m[1]);
}

class Logins : public ::testing::Test {
 protected:
  // Every post goes to checkLogin, so callers pass only the form fields.
  std::string post(const std::string& body) { return site.post("page=checkLogin&" + body); }
  std::string get(const std::string& page, const std::string& session) {
    return site.get("page=" + page + "&session=" + session);
  }
  // The number of LoginSession records, taken from what select() returns.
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
      site.holdKey(number);
      return number;
    });
  }

  // Adds the guarded function to the page table under "guarded", so "?page=guarded" reaches it.
  PageServer site{true, {{"guarded", guarded}}};
};

TEST_F(Logins, LoginPageForTheEmptyNameTheNameAndMissingFiles) {
  // An empty page, "login", the root and a missing file must all get login.htm back byte for byte.
  const std::string page = readWholeFile(site.folder() / "login.htm");
  for (const char* target : {"/?page=", "/?page=login", "/", "/nothing-here.htm"}) {
    EXPECT_EQ(replyBody(site.rawGet(target)), page) << target;
  }
}

TEST_F(Logins, CheckLoginByCase) {
  // The id O'Brien checks that a quote in an id still finds its employee.
  site.addEmployee("O'Brien", "secret", permitLogin);
  site.addEmployee("guest", "guestpw", permitSetup);  // no login bit
  // The same id added twice, so the id matches two employees; that case expects a refusal.
  site.addEmployee("twin", "pw", permitLogin);
  site.addEmployee("twin", "pw", permitLogin);
  // chan's password is stored in its Big5 form, and the form sends it Big5-encoded through
  // big5Param.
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
      {"no login permission, wrong password", "id=guest&password=wrong", "員工或密碼錯誤"},
      {"no login permission, right password", "id=guest&password=guestpw", "員工還沒有登入權限"},
      {"two employees with one id", "id=twin&password=pw", "員工或密碼錯誤"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases below include six or more failures from one address, which would otherwise push
    // later cases into the too-many-failures refusal.
    loginGuard().forgetAll();  // the answers here, not the count of failures
    const std::string body = post(c.form);
    if (c.message == nullptr) {
      // A login's reply is checked by its session number and its closing frame, not by comparing
      // the whole page.
      const long long session = framesetSession(body);
      EXPECT_GE(session, 1) << body;
      // 2147483646 is one below 2^31-1.
      EXPECT_LE(session, 2147483646);
      EXPECT_TRUE(body.ends_with("'><frame name=main scrolling=auto src='introduction.htm'></frameset></html>"))
          << body;
    } else {
      // A refusal puts its message right after <CENTER> and right before the close button.
      EXPECT_TRUE(has(body, std::string("<CENTER>") + c.message + closeButton)) << body;
    }
  }
  // The three cases that log in (admin, O'Brien, chan) each leave one session; no failed case
  // leaves any.
  EXPECT_EQ(sessionCount(), 3u);
  EXPECT_SOUND(site.db());
}

TEST_F(Logins, SecondLoginReplacesTheFirstSession) {
  // The session numbers are kept as strings because they go straight into queries and expected
  // fragments.
  const std::string first = std::to_string(framesetSession(post("id=admin&password=vqlmz")));
  EXPECT_TRUE(has(get("guarded", first), "<P>ok " + first));
  const std::string second = std::to_string(framesetSession(post("id=admin&password=vqlmz")));
  // The second login must get a new number and must remove the first session, so one record
  // remains.
  ASSERT_NE(first, second);
  EXPECT_EQ(sessionCount(), 1u);
  // The first number is now answered as a session that can no longer be used, while the second
  // still works.
  EXPECT_TRUE(has(get("guarded", first), "<CENTER>這登入Session 已無法使用, 請重新登入." + closeButton));
  EXPECT_TRUE(has(get("guarded", second), "<P>ok " + second));
  // The one remaining session holds the address the login came from.
  const std::string stored = site.inTransaction([] {
    tavroCursor<LoginSession> sessions;
    sessions.select();
    return std::string(sessions->ip);
  });
  EXPECT_EQ(stored, "127.0.0.1");
}

TEST_F(Logins, SessionChecksByCase) {
  // setupOnly has permitSetup, which guarded asks for; productsOnly lacks it.
  const db_int4 admin = site.sessionFor("admin");
  const db_int4 setupOnly = site.addEmployee("setup", "pw", permitLogin | permitSetup);
  const db_int4 productsOnly = site.addEmployee("clerk", "pw", permitLogin | permitProducts);
  // The employee is removed after its session is stored, so session 103 points at no employee.
  const db_int4 gone = site.addEmployee("gone", "pw", 32767);
  storeSession(100, setupOnly);
  storeSession(101, productsOnly);
  // Session 102 belongs to an employee allowed the page, but is stored for a different address.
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
  // Cases marked "404" check the raw reply's status line, since those requests get the server's
  // fixed reply instead of a page; every other case checks only the body.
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

// The exact opening of the mainMenu page; the menu cases compare whole pages against it.
const char* const menuHead =
    "<html><head><title>主目錄</title><meta http-equiv=Content-Type content=text/html; charset=big5></head>"
    "<SCRIPT>document.onkeydown = function () {if(event.keyCode==122){event.keyCode = 0;return false;}}</SCRIPT>"
    "<style type=text/css> a:link   { text-decoration:underline; } a:visited{ text-decoration:underline} "
    "a:hover  { text-decoration:none;font-size:12pt;color:00FFFF }</style>"
    "<body bgcolor=#006699 text=#FFFFFF link=#FFFFFF vlink=#CCCCCC alink=#00FFFF "
    "oncontextmenu=window.event.returnValue=false>";

// One menu row. Logout targets _parent so its reply replaces the whole frameset and not only the
// menu frame.
std::string menuEntry(const char* page, int session, const char* target, const char* label) {
  return std::string("<TR><TD><a href='?page=") + page + "&session=" + std::to_string(session) + "' target=" +
         target + ">" + label + "</a></TD></TR>";
}

TEST_F(Logins, MenuShowsWhatThePermissionAllows) {
  // A name with angle brackets checks that the menu writes it escaped, as "&lt;Clerk&gt;".
  const db_int4 clerk = site.addEmployee("clerk", "pw", permitLogin, "<Clerk>");
  const db_int4 manager = site.addEmployee("manager", "pw", 15, "Manager");
  storeSession(7, clerk);
  storeSession(8, manager);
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
  // Whole pages are compared, so the entries' order matters. The session written "007" must be
  // read as 7, and its links must carry 7.
  for (const auto& c : cases) EXPECT_EQ(get("mainMenu", c.session), c.expected) << c.what;
}

// Unlike guarded, which gives 404 for a deleted employee's session, these two pages answer every
// unusable session with the same message.
TEST_F(Logins, MenuAndLogoutRefuseUnknownSessions) {
  const db_int4 gone = site.addEmployee("gone", "pw", 32767);
  storeSession(5, gone);
  site.remove<Employee>(static_cast<oid_t>(gone));
  for (const char* page : {"mainMenu", "logout"}) {
    // Each query stands for one case: no session, zero, a negative number, an unknown number, and
    // the session whose employee was removed.
    for (const char* query : {"", "&session=0", "&session=-1", "&session=77", "&session=5"}) {
      const std::string body = site.get(std::string("page=") + page + query);
      EXPECT_TRUE(has(body, "<CENTER>Session 錯誤." + backButton)) << page << query << "\n" << body;
    }
    // A session that is not a number still gets the fixed 404 reply.
    EXPECT_TRUE(site.rawGet(std::string("/?page=") + page + "&session=x").starts_with("HTTP/1.1 404 Not found"));
  }
}

TEST_F(Logins, LogoutEndsTheSession) {
  const db_int4 session = site.sessionFor("admin");
  // Requested raw so that the reply's headers can be checked.
  const std::string reply = site.rawGet("/?page=logout&session=" + std::to_string(session));
  // The logout clears the browser's key cookie for this session by sending it empty with
  // Max-Age=0.
  EXPECT_TRUE(has(reply, "\r\nSet-Cookie: tavro" + std::to_string(session) +
                             "=; Max-Age=0; HttpOnly; SameSite=Strict; Path=/\r\n"))
      << reply;
  // The body is Big5, so it is decoded before it is matched; a body that is not Big5 becomes "(not
  // Big5)" and fails the checks visibly.
  const std::string body = big5ToUtf8(replyBody(reply)).value_or("(not Big5)");
  EXPECT_TRUE(has(body, "<title>登出成功</title>")) << body;
  EXPECT_TRUE(body.ends_with("</TABLE><CENTER>員工編號 'admin' 員工名稱 'Adminstrator' 己成功登出.<P><input type=button "
                             "class=button value='關閉這視窗' onClick=javascript:window.close()></CENTER></body></html>"))
      << body;
  // The logout removes the session, so a second logout with the same number is refused.
  EXPECT_EQ(sessionCount(), 0u);
  EXPECT_TRUE(has(get("logout", std::to_string(session)), "<CENTER>Session 錯誤."));
  EXPECT_SOUND(site.db());
}

// Every page of the program that takes a session, and what it answers when
// the session may not be used.
std::vector<std::pair<std::string, std::string>> sessionPages() {
  // Pages in open take no session and are skipped. Pages in own answer like mainMenu and logout;
  // every other page is expected to give guarded's refusal.
  const std::set<std::string> open = {"", "login", "checkLogin", "selectProduct"};
  const std::set<std::string> own = {"mainMenu", "logout", "personalEmployeeForm", "personalEmployee"};
  std::vector<std::pair<std::string, std::string>> pages;
  // Walks the program's whole page table, so every page not listed in open is tested.
  for (int i = 0; i < pageTableSize; i++) {
    const std::string name = pageTable[i].name;
    if (open.count(name) != 0) continue;
    pages.emplace_back(name, own.count(name) != 0 ? "<CENTER>Session 錯誤." : "<CENTER>這登入Session 已無法使用, 請重新登入.");
  }
  return pages;
}

// The session number alone is no longer enough: whoever has it (a pasted
// link) needs the browser that logged in, at the address it logged in from.
TEST_F(Logins, EveryPageWithASessionRefusesAnotherComputerOrAnotherBrowser) {
  const db_int4 admin = site.sessionFor("admin");
  const std::string s = std::to_string(admin);
  storeSession(50, site.addEmployee("other", "pw", 32767));
  // A valid key, but one opened for session 50, not for the session under test.
  const std::string otherKey = sessionKeys().open(50);  // another browser's key, known to an attacker
  auto bodyOf = [&](const std::string& query, const std::string& cookie) {
    // A raw HTTP/1.0 request whose only header is the given cookie line; an empty cookie sends no
    // key.
    const std::string reply = site.rawRequest("GET /?" + query + " HTTP/1.0\r\n" + cookie + "\r\n");
    return big5ToUtf8(replyBody(reply)).value_or("(not Big5)");
  };
  for (const auto& [page, refusal] : sessionPages()) {
    SCOPED_TRACE(page);
    const std::string query = "page=" + page + "&session=" + s;
    // site.get from another address; the message given with the check says this request carries
    // the right key.
    EXPECT_TRUE(has(site.get(query, "127.0.0.2"), refusal)) << "another address, the right key";
    EXPECT_TRUE(has(bodyOf(query, ""), refusal)) << "no key";
    // The cookie names both sessions with session 50's key, which must not be accepted for the
    // admin's session.
    EXPECT_TRUE(has(bodyOf(query, "Cookie: tavro" + s + "=" + otherKey + "; tavro50=" + otherKey + "\r\n"), refusal))
        << "another session's key";
  }
  // The refusals do not end either session: admin's still works, and session 50 works with its own
  // key.
  EXPECT_TRUE(has(get("mainMenu", s), "員工編號: admin")) << "the session itself lives on";
  EXPECT_TRUE(has(bodyOf("page=mainMenu&session=50", "Cookie: tavro50=" + otherKey + "\r\n"), "員工編號: other"));
  EXPECT_EQ(sessionCount(), 2u);
}

// What a browser gets to keep: the key only in a cookie scripts cannot read
// and other sites cannot send; nothing of a session's pages in any cache.
TEST_F(Logins, TheLoginGivesAKeyAndSessionPagesAreNeverCached) {
  const std::string form = "page=checkLogin&id=admin&password=vqlmz";
  // Sent raw so that the reply's headers can be checked.
  const std::string login =
      site.rawRequest("POST / HTTP/1.0\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
  // The head is cut just after the last header's CRLF, so a pattern ending in "\r\n" also matches
  // the last header.
  const std::string head = login.substr(0, login.find("\r\n\r\n") + 2);
  // The key is 32 lowercase hex digits, sent with HttpOnly and SameSite=Strict.
  EXPECT_TRUE(std::regex_search(head, std::regex("\r\nSet-Cookie: tavro[0-9]+=[0-9a-f]{32}; HttpOnly; "
                                                 "SameSite=Strict; Path=/\r\n")))
      << head;
  const std::string s = std::to_string(site.sessionFor("admin"));
  const struct {
    std::string target;
    bool noStore;
  } cases[] = {
      {"/?page=checkLogin&id=admin&password=vqlmz", true},  {"/?page=mainMenu&session=" + s, true},
      {"/?page=personalEmployeeForm&session=" + s, true}, {"/?page=searchProduct&session=" + s, true},
      {"/?page=searchEmployee&session=" + s, true},       {"/?page=searchEmployee&session=999", true},
      {"/?page=login", false},                            {"/?page=searchProduct", false},
      {"/style.css", false},
  };
  // Only the header part is searched. Every request that names a session, even an unknown one
  // (999), and a checkLogin sent by GET must forbid storing; the login page, a page without a
  // session and a static file must not.
  for (const auto& c : cases) {
    const std::string reply = site.rawGet(c.target);
    EXPECT_EQ(has(reply.substr(0, reply.find("\r\n\r\n") + 2), "\r\nCache-Control: no-store\r\n"), c.noStore)
        << c.target << "\n" << reply.substr(0, 400);
  }
}

// A session ends after an hour without use, and twelve hours after its
// login however busy; either way it is answered as a removed one.
TEST(SessionKeysTest, ASessionEndsWhenIdleOrOld) {
  using namespace std::chrono_literals;
  // The clock starts at zero and moves only when the test adds to now.
  SessionKeys::Clock::time_point now{};
  SessionKeys keys([&] { return now; });
  const std::string key = keys.open(1);
  // A wrong key for session 1, and session 1's key given for session 2, are both refused.
  EXPECT_FALSE(keys.use(1, std::string(32, '0')));
  EXPECT_FALSE(keys.use(2, key));
  const struct {
    std::chrono::minutes after;  // since the last step
    bool alive;
  } steps[] = {{59min, true}, {59min, true}, {60min, false}, {1min, false}};
  for (const auto& step : steps) {
    now += step.after;
    EXPECT_EQ(keys.use(1, key), step.alive) << (now.time_since_epoch() / 1min) << " min";
  }
  const std::string busy = keys.open(3);
  // Twelve uses 59 minutes apart keep session 3 alive for 708 minutes.
  for (int use = 1; use <= 12; use++) {
    now += 59min;
    EXPECT_TRUE(keys.use(3, busy)) << use;
  }
  // 708 + 12 = 720 minutes, twelve hours after the key was opened, so the session ends although it
  // was idle for only 12 minutes.
  now += 12min;  // twelve hours after the login
  EXPECT_FALSE(keys.use(3, busy));
}

TEST_F(Logins, AnExpiredSessionIsAnsweredAsARemovedOne) {
  using namespace std::chrono_literals;
  // The server's threads read this clock while the test moves it forward, hence the atomic tick
  // count.
  std::atomic<SessionKeys::Clock::rep> ticks{SessionKeys::Clock::now().time_since_epoch().count()};
  // Puts the process-wide sessionKeys() back on the real clock when the test ends, so later tests
  // do not run on the fake one.
  struct RealClockAfterwards {
    ~RealClockAfterwards() { sessionKeys().setClock(SessionKeys::Clock::now); }
  } restore;
  sessionKeys().setClock([&] { return SessionKeys::Clock::time_point(SessionKeys::Clock::duration(ticks.load())); });
  const std::string s = std::to_string(site.sessionFor("admin"));
  EXPECT_TRUE(has(get("guarded", s), "<P>ok " + s));
  // 61 minutes is past the hour a session may sit idle.
  ticks += SessionKeys::Clock::duration(61min).count();
  // An expired session gets the same answers as a removed one: guarded's refusal, and the menu's
  // "Session 錯誤." message.
  EXPECT_TRUE(has(get("guarded", s), "<CENTER>這登入Session 已無法使用, 請重新登入." + closeButton));
  EXPECT_TRUE(has(get("mainMenu", s), "<CENTER>Session 錯誤."));
}

// A guesser gets five tries for an id, and five from an address, before
// further tries are refused unchecked; each further failure doubles the
// wait. Every password check, an unknown id's included, is counted.
TEST_F(Logins, GuessingIsRefusedUncheckedAfterFiveFailures) {
  using namespace std::chrono_literals;
  site.addEmployee("clerk", "pw", permitLogin);
  // The fake clock starts at the real time and moves only by each step's "later".
  LoginGuard::Clock::time_point now = LoginGuard::Clock::now();
  // The guard's clock and the log are used from the server's threads while the test changes now
  // and reads the log, so both go through this mutex.
  std::mutex nowMutex;
  // Restores the real clock and removes the log hook, so later tests do not keep this test's clock
  // or log.
  struct Restore {
    ~Restore() {
      loginGuard().setClock(LoginGuard::Clock::now);
      setLoginLog(nullptr);
    }
  } restore;
  loginGuard().setClock([&] {
    std::lock_guard lock(nowMutex);
    return now;
  });
  std::vector<std::string> log;
  setLoginLog([&](const std::string& line) {
    std::lock_guard lock(nowMutex);
    log.push_back(line);
  });
  const std::string wrong = "員工或密碼錯誤", tooMany = "登入失敗次數太多, 請稍後再試.", in = "<frameset";
  const struct {
    const char* what;
    std::chrono::seconds later;
    const char* id;
    const char* password;
    const char* from;
    std::string expected;
    bool checked;
  } steps[] = {
      {"an unknown id is checked like a known one", 0s, "nobody", "x", "127.0.0.3", wrong, true},
      {"wrong 1", 0s, "admin", "a", "127.0.0.1", wrong, true},
      {"wrong 2", 0s, "admin", "b", "127.0.0.1", wrong, true},
      {"wrong 3", 0s, "admin", "c", "127.0.0.1", wrong, true},
      {"wrong 4", 0s, "admin", "d", "127.0.0.1", wrong, true},
      {"wrong 5", 0s, "admin", "e", "127.0.0.1", wrong, true},
      {"the sixth try is refused unchecked, right password or not", 0s, "admin", "vqlmz", "127.0.0.1", tooMany, false},
      {"another id from the same address", 0s, "clerk", "pw", "127.0.0.1", tooMany, false},
      {"the same id from another address", 0s, "admin", "vqlmz", "127.0.0.2", tooMany, false},
      {"another id from another address", 0s, "clerk", "pw", "127.0.0.2", in, true},
      {"after 30 seconds the id may try again", 30s, "admin", "vqlmz", "127.0.0.2", in, true},
      {"the success reset the id's count", 0s, "admin", "f", "127.0.0.2", wrong, true},
      {"the address's sixth failure locks it for 60 seconds", 0s, "clerk", "x", "127.0.0.1", wrong, true},
      {"59 seconds later still refused", 59s, "clerk", "pw", "127.0.0.1", tooMany, false},
      {"60 seconds later free", 1s, "clerk", "pw", "127.0.0.1", in, true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    {
      std::lock_guard lock(nowMutex);
      now += step.later;
    }
    // checksRun counts password checks, so a try refused unchecked must not add one, while an
    // unknown id must add one like a known id does.
    const long checksBefore = hashGate().checksRun();
    const std::string body = site.get(std::string("page=checkLogin&id=") + step.id + "&password=" + step.password, step.from);
    EXPECT_TRUE(has(body, step.expected)) << body;
    EXPECT_EQ(hashGate().checksRun() - checksBefore, step.checked ? 1 : 0);
  }
  std::lock_guard lock(nowMutex);
  // Only the unknown id's failure is logged before admin's.
  EXPECT_EQ(log.front(), "登入失敗: 員工編號 'nobody', 來自 127.0.0.3");
  EXPECT_TRUE(std::count(log.begin(), log.end(), "登入被拒 (失敗次數太多): 員工編號 'admin', 來自 127.0.0.1") == 1);
  // No log line may contain a password that was typed, including the right one.
  for (const std::string& line : log) EXPECT_EQ(line.find("vqlmz"), std::string::npos) << line;
}

// A storm of logins holds at most four workers: two checking, two waiting;
// a login beyond them is answered at once.
TEST(HashGateTest, TwoCheckAtOnceTwoWaitTheRestAreTurnedAway) {
  HashGate gate;
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0, most = 0;
  bool release = false;
  // Each check counts itself inside, records the highest count, and blocks until release is set,
  // so the gate stays full while the test probes it.
  auto blockingCheck = [&] {
    std::unique_lock lock(mutex);
    most = std::max(most, ++inside);
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    --inside;
    return true;
  };
  std::vector<std::future<std::optional<bool>>> admitted;
  // Starts exactly as many runs as the gate admits: running checking and waiting queued.
  for (int i = 0; i < HashGate::running + HashGate::waiting; i++) {
    admitted.push_back(std::async(std::launch::async, [&] { return gate.run(blockingCheck); }));
  }
  {
    std::unique_lock lock(mutex);
    // Waits until the gate has let running checks start.
    changed.wait(lock, [&] { return inside == HashGate::running; });
  }
  // Gives the other runs time to queue; this check depends on timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the other two have queued
  // With every place taken, one more run returns nullopt at once without calling its function.
  EXPECT_EQ(gate.run([] { return true; }), std::nullopt);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  // Every admitted run completes with its function's true once released, and no more than running
  // checks were ever inside together.
  for (auto& result : admitted) EXPECT_EQ(result.get(), std::optional<bool>(true));
  EXPECT_EQ(most, HashGate::running);
  EXPECT_EQ(gate.checksRun(), HashGate::running + HashGate::waiting);
}

TEST_F(Logins, PasswordsAreStoredHashedAndOldPlainOnesAreUpgraded) {
  // Written straight into the store, so the password stays plain as in an older database.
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
  // The case differs from the stored password, so the login fails and the stored value stays
  // plain.
  EXPECT_TRUE(has(post("id=old&password=plain-PW"), "員工或密碼錯誤"));
  EXPECT_EQ(storedPassword("old"), "plain-pw");  // a failed login changes nothing
  // A successful login against the plain password replaces it with a hash.
  EXPECT_GE(framesetSession(post("id=old&password=plain-pw")), 1);
  EXPECT_TRUE(isPasswordHash(storedPassword("old"))) << storedPassword("old");
  EXPECT_GE(framesetSession(post("id=old&password=plain-pw")), 1);  // and logs in against the hash

  EXPECT_TRUE(isPasswordHash(storedPassword("admin")));
  // The database is closed before its file is read, and reopened by name afterwards so the fixture
  // can go on using it.
  site.db().close();
  const std::string file = readWholeFile(site.folder() / "Brakvellion.mem");
  // The admin's password must not appear anywhere in the stored file.
  EXPECT_EQ(file.find("vqlmz"), std::string::npos);
  ASSERT_TRUE(site.db().open("Brakvellion"));
}

TEST_F(Logins, RepliesMayBeFramedOnlyByTheSite) {
  // Every kind of reply, including a page that needs a session, a static file and the root, must
  // carry the frame-ancestors header.
  for (const char* target : {"/?page=login", "/?page=mainMenu", "/style.css", "/"}) {
    const std::string reply = site.rawGet(target);
    const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
    EXPECT_TRUE(has(head, "\r\nContent-Security-Policy: frame-ancestors 'self'")) << target << "\n" << head;
  }
}

TEST_F(Logins, ConcurrentLoginsGetTheirOwnSessions) {
  // Six employees logging in at the same time must get six different, nonzero sessions, all
  // stored.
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
