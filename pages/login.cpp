#include "login.h"

#include <cstring>
#include <functional>
#include <optional>
#include <system_error>

#include "loginguard.h"
#include "password.h"
#include "sessionkeys.h"
#include "systemrandom.h"

namespace {

std::string& loginPageText() {
  static std::string text;
  return text;
}

constexpr db_int4 largestSession = 2147483646;

// A number from the system's random source, 1 .. 2147483646.
db_int4 randomSessionNumber() {
  uint32_t r = 0;
  systemRandomBytes(&r, sizeof r);
  return static_cast<db_int4>((r & 0x7FFFFFFF) % largestSession) + 1;
}

bool sessionExists(db_int4 number) {
  BoundQuery q;
  q.text("session=").integer(number);
  tavroCursor<LoginSession> sessions;
  return sessions.select(q) != 0;
}

// Removes the employee's sessions, their keys with them.
void endSessionsOf(dbReference<Employee> employee) {
  BoundQuery earlier;
  earlier.text("employee=").reference(employee);
  tavroCursor<LoginSession> sessions(dbCursorForUpdate);
  if (sessions.select(earlier) == 0) return;
  do {
    sessionKeys().forget(sessions->session);
  } while (sessions.nextAndFetch() != nullptr);
  sessions.removeAllSelected();
}

// Replaces the employee's sessions by a new one from this client's address.
db_int4 openSession(WWWconnection& con, dbReference<Employee> employee) {
  endSessionsOf(employee);
  db_int4 number = randomSessionNumber();
  while (sessionExists(number)) number = randomSessionNumber();
  LoginSession session;
  session.ip = clientAddress(con);
  session.employee = employee;
  session.session = number;
  pageDatabase().insert(session);
  return number;
}

// The header line that hands the browser a session's key, or (with an
// empty key) takes it back.
void setSessionCookie(WWWconnection& con, db_int4 session, const std::string& key) {
  std::string& reply = Html(con).out();
  reply.append("Set-Cookie: ").append(sessionCookieName(session)).append("=").append(key);
  if (key.empty()) reply.append("; Max-Age=0");
  reply.append("; HttpOnly; SameSite=Strict; Path=/\r\n");
}

// Replies that show a session's pages hold personal data and links that
// carry the session: no browser or proxy may keep them.
void privateReply(WWWconnection& con) { Html(con).markup("Cache-Control: no-store\r\n"); }

// The browser's window of two frames: the menu and the work area. The reply
// also gives the browser the session's key.
void writeFrameset(WWWconnection& con, db_int4 session) {
  privateReply(con);
  setSessionCookie(con, session, sessionKeys().open(session));
  Html html(con);
  html.markup("Content-type: text/html\r\n\r\n")
      .markup("<html><head><META content=text/html; charset=big5 http-equiv=Content-Type>"
              "<title>Tavro網上產品目錄系統</title></head>"_big5)
      .markup("<SCRIPT>document.onkeydown = function () {if(event.keyCode==122){event.keyCode = 0;return false;}}"
              "</SCRIPT>")
      .markup("<frameset cols='200,*'><frame name=menu target=main scrolling=auto src='?page=mainMenu&session=")
      .number(session)
      .markup("'>")
      .markup("<frame name=main scrolling=auto src='introduction.htm'></frameset></html>");
}

// What the first, locked look at the employee found. An unknown id (or one
// two employees share) gets a dummy hash to check, so that it costs what a
// known one costs and the time of the answer does not tell ids apart.
struct LoginCandidate {
  dbReference<Employee> employee;  // null: no single employee with the id
  std::string storedPassword;
  bool mayLogIn = false;
};

const std::string& dummyHash() {
  static const std::string hash = hashPassword("no such employee");
  return hash;
}

LoginCandidate lookUp(const char* id) {
  BoundQuery q;
  q.text("id=").string(id);
  tavroCursor<Employee> employees;
  if (employees.select(q) != 1) return {{}, dummyHash(), false};
  return {employees.currentId(), employees->password, (employees->permission & permitLogin) != 0};
}

// The employee with this id, still the same one with the same password
// value as the candidate; null when anything changed meanwhile.
Employee* unchanged(tavroCursor<Employee>& cursor, const LoginCandidate& candidate, const char* id) {
  Employee* employee = cursor.checkedAt(candidate.employee);
  if (employee == nullptr || std::strcmp(employee->id, id) != 0 || candidate.storedPassword != employee->password ||
      (employee->permission & permitLogin) == 0) {
    return nullptr;
  }
  return employee;
}

std::function<void(const std::string&)>& loginLog() {
  static std::function<void(const std::string&)> log;
  return log;
}

// The id as the log shows it: UTF-8, with no byte that could start a line
// of its own or fake one.
std::string printableId(std::string_view id) {
  id = id.substr(0, 64);
  const std::optional<std::string> utf8 = big5ToUtf8(id);
  std::string text = utf8 ? *utf8 : std::string(id);
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || (!utf8 && byte >= 0x80)) c = '?';
  }
  return text;
}

// Failed and refused logins, for whoever watches the log; never the
// password typed.
void logLogin(std::string_view what, const char* id, const char* address) {
  if (!loginLog()) return;
  loginLog()(std::string(what) + ": 員工編號 '" + printableId(id) + "', 來自 " + address);
}

// The employee of a session that is alive and used from where it was
// opened, with its key; null otherwise.
dbReference<Employee> liveSessionEmployee(const WWWconnection& con, db_int4 number) {
  BoundQuery bySession;
  bySession.text("session=").integer(number);
  tavroCursor<LoginSession> sessions;
  if (sessions.select(bySession) == 0 || std::strcmp(sessions->ip, clientAddress(con)) != 0) return {};
  const std::string_view key = cookieValue(con.header("Cookie"), sessionCookieName(number));
  if (!sessionKeys().use(number, key)) return {};
  return sessions->employee;
}

// A session check that failed: the error page is the whole reply.
db_int4 refuse(WWWconnection& con, std::string_view message) {
  errorPage(con, message);
  return 0;
}

// Looks up the employee again (under the lock) when a concurrent change
// made the first look stale; rarely more than once.
constexpr int loginAttempts = 3;

}  // namespace

void setLoginPageText(std::string text) { loginPageText() = std::move(text); }

bool login(WWWconnection& con) {
  beginPage();
  Html(con).markup("Content-type: text/html\r\n\r\n").trusted(loginPageText());
  return true;
}

// The hash is checked without the database lock, so that a burst of logins
// does not hold up every other page for the length of a hash: look up under
// the lock, release it, check, then lock again and open the session only if
// the employee and its stored password are still what was checked. Whether
// the account may log in is told only after the right password.
bool checkLogin(WWWconnection& con) {
  const char* id = textParam(con, "id");
  const char* given = textParam(con, "password");
  const char* address = clientAddress(con);
  if (loginGuard().refuses(id, address)) {
    logLogin("登入被拒 (失敗次數太多)", id, address);
    return errorPage(con, "登入失敗次數太多, 請稍後再試."_big5);
  }
  for (int attempt = 0; attempt < loginAttempts; attempt++) {
    beginPage();
    const LoginCandidate candidate = lookUp(id);
    pageDatabase().commit();  // nothing changed: this only lets go of the lock

    std::string upgrade;
    const std::optional<bool> matches = hashGate().run([&] {
      if (!passwordMatches(candidate.storedPassword, given)) return false;
      if (!isPasswordHash(candidate.storedPassword)) upgrade = hashPassword(given);
      return true;
    });
    if (!matches) {
      logLogin("登入被拒 (系統忙碌)", id, address);
      return errorPage(con, "系統忙碌, 請稍後再試."_big5);
    }
    if (!*matches || candidate.employee.isNull()) {
      loginGuard().failed(id, address);
      logLogin("登入失敗", id, address);
      return errorPage(con, "員工或密碼錯誤"_big5);
    }
    if (!candidate.mayLogIn) return errorPage(con, "員工還沒有登入權限"_big5);

    beginPage();
    tavroCursor<Employee> employees(dbCursorForUpdate);
    Employee* employee = unchanged(employees, candidate, id);
    if (employee == nullptr) continue;
    if (!upgrade.empty()) {
      employee->password = upgrade.c_str();
      employees.update();
    }
    loginGuard().succeeded(id);
    writeFrameset(con, openSession(con, candidate.employee));
    return true;
  }
  return errorPage(con, "員工或密碼錯誤"_big5);
}

void setLoginLog(std::function<void(const std::string&)> log) { loginLog() = std::move(log); }

const char* clientAddress(const WWWconnection& con) {
  return con.peerAddress() != nullptr ? con.peerAddress() : "";
}

db_int4 checkSession(WWWconnection& con, db_int4 bit) {
  beginPage();
  privateReply(con);
  const char* text = con.param("session");
  if (text == nullptr) return refuse(con, "找不到 Session."_big5);
  const db_int4 number = strictInteger(text);
  if (number <= 0) return refuse(con, "Session 值錯誤."_big5);
  const dbReference<Employee> who = liveSessionEmployee(con, number);
  if (who.isNull()) return refuse(con, "這登入Session 已無法使用, 請重新登入."_big5);
  BoundQuery byOid;
  byOid.text("oid=").integer(static_cast<db_int4>(who.getOid()));
  tavroCursor<Employee> employees;
  if (employees.select(byOid) == 0) return 0;
  if ((employees->permission & bit) == 0) return refuse(con, "員工沒有使用這功能的權限."_big5);
  return number;
}

db_int4 checkOwnSession(WWWconnection& con, tavroCursor<Employee>& employee) {
  privateReply(con);
  const char* text = con.param("session");
  if (text == nullptr) return refuse(con, "Session 錯誤."_big5);
  const db_int4 number = strictInteger(text);
  if (number <= 0) return refuse(con, "Session 錯誤."_big5);
  beginPage();
  const dbReference<Employee> who = liveSessionEmployee(con, number);
  BoundQuery byOid;
  byOid.text("oid=").integer(static_cast<db_int4>(who.getOid()));
  if (who.isNull() || employee.select(byOid) == 0) return refuse(con, "Session 錯誤."_big5);
  return number;
}

dbReference<Employee> sessionEmployee(db_int4 session) {
  BoundQuery q;
  q.text("session=").integer(session);
  tavroCursor<LoginSession> sessions;
  return sessions.select(q) != 0 ? sessions->employee : dbReference<Employee>();
}

bool mainMenu(WWWconnection& con) {
  tavroCursor<Employee> employees;
  const db_int4 session = checkOwnSession(con, employees);
  if (session == 0) return true;
  const Employee& employee = *employees.get();
  Html html(con);
  html.markup("Content-type: text/html\r\n\r\n")
      .markup("<html><head><title>主目錄</title><meta http-equiv=Content-Type content=text/html; charset=big5></head>"_big5)
      .markup("<SCRIPT>document.onkeydown = function () {if(event.keyCode==122){event.keyCode = 0;return false;}}"
              "</SCRIPT>")
      .markup("<style type=text/css> a:link   { text-decoration:underline; } a:visited{ text-decoration:underline} "
              "a:hover  { text-decoration:none;font-size:12pt;color:00FFFF }</style>")
      .markup("<body bgcolor=#006699 text=#FFFFFF link=#FFFFFF vlink=#CCCCCC alink=#00FFFF")
      .markup(" oncontextmenu=window.event.returnValue=false")
      .markup(">")
      .markup("員工編號: "_big5)
      .text(employee.id)
      .markup("<BR>員工名稱:"_big5)
      .text(employee.name)
      .markup("<P>")
      .markup("<TABLE bgcolor=#006699  width=150 cellpadding=3 align=center>");
  struct Entry {
    db_int4 bit;  // 0: always
    Markup open;
    const Text& close;
  };
  const Entry entries[] = {
      {0, "<TR><TD><a href='?page=personalEmployeeForm&session=", "' target=main>更改個人資料</a></TD></TR>"_big5},
      {permitSetup, "<TR><TD><a href='?page=updateBasicSetupForm&session=", "' target=main>基本設定</a></TD></TR>"_big5},
      {permitEmployees, "<TR><TD><a href='?page=searchEmployee&session=", "' target=main>員工管理</a></TD></TR>"_big5},
      {permitProducts, "<TR><TD><a href='?page=searchProduct&session=", "' target=main>產品管理</a></TD></TR>"_big5},
      {permitEmployees, "<TR><TD><a href='?page=searchHistory&session=", "' target=main>更改記錄</a></TD></TR>"_big5},
  };
  for (const Entry& entry : entries) {
    if (entry.bit == 0 || (employee.permission & entry.bit) != 0) {
      html.markup(entry.open).number(session).markup(entry.close);
    }
  }
  html.markup("<TR><TD><a href='help/index.htm' target=_blank>說明書</a></TD></TR>"_big5)
      .markup("<TR><TD><a href='?page=logout&session=")
      .number(session)
      .markup("' target=_parent>登出系統</a></TD></TR></TABLE>"_big5)
      .markup("</body></html>");
  return true;
}

bool logout(WWWconnection& con) {
  tavroCursor<Employee> employees;
  const db_int4 session = checkOwnSession(con, employees);
  if (session == 0) return true;
  BoundQuery q;
  q.text("session=").integer(session);
  tavroCursor<LoginSession> sessions(dbCursorForUpdate);
  if (sessions.select(q) != 0) sessions.removeAllSelected();
  sessionKeys().forget(session);
  setSessionCookie(con, session, "");
  Html html(con);
  pageHeader(html, "登出成功"_big5);
  html.markup("<CENTER>員工編號 '"_big5)
      .text(employees->id)
      .markup("' 員工名稱 '"_big5)
      .text(employees->name)
      .markup("' 己成功登出.<P>"_big5)
      .markup("<input type=button class=button value='關閉這視窗' onClick=javascript:window.close()></CENTER>"_big5);
  pageFooter(html);
  return true;
}
