/*
 * Runs the program's pages on a real HTTP server inside the test process. The constructor copies
 * www into a scratch folder and makes it the working directory, opens and optionally seeds a
 * database, and resets the global session keys and login guard. It then starts HTTPapi with a
 * QueueManager whose accept loop runs on its own thread. Every browser-style request goes through
 * exchange, which adds the cookies held in cookies_ and then lets keepCookies apply the reply's
 * Set-Cookie lines, so get, post and rawGet act as one browser. Database helpers run under
 * inTransaction, and the destructor stops the server before closing the database.
 */
#include "support/page_server.h"

#include <regex>

#include "login.h"
#include "loginguard.h"
#include "pagetable.h"
#include "password.h"
#include "seed.h"
#include "sessionkeys.h"
#include "support/loopback.h"

namespace fs = std::filesystem;

namespace {

std::string decoded(const std::string& reply) {
  const std::string body = replyBody(reply);
  std::optional<std::string> utf8 = big5ToUtf8(body);
  // A body that is not valid Big5 comes back raw behind a marker, so a failing expectation still
  // shows it.
  return utf8 ? *utf8 : "(not Big5) " + body;
}

}  // namespace

std::string big5Param(std::string_view utf8) {
  static constexpr char hex[] = "0123456789ABCDEF";
  // Text that cannot be converted is sent as the encoded marker instead.
  const std::string big5 = utf8ToBig5(utf8).value_or("(not Big5)");
  std::string encoded;
  for (unsigned char c : big5) {
    encoded += '%';
    // Every byte is encoded, ASCII included, high half first: "A" becomes %41.
    encoded += hex[c >> 4];
    encoded += hex[c & 0xF];
  }
  return encoded;
}

PageServer::PageServer(bool seed, std::vector<PageEntry> extraPages) : previous_(fs::current_path()) {
  fs::copy(fs::path(TAVRO_SOURCE_DIR_PATH) / "www", folder(), fs::copy_options::recursive);
  // The working directory stays changed for the server's lifetime; the destructor restores it.
  fs::current_path(folder());
  EXPECT_TRUE(loadTexts().empty());
  db_.setAllowColumnDrop(true);
  EXPECT_TRUE(db_.open("Brakvellion"));
  if (seed) seedNewDatabase(db_);
  db_.commit();
  sessionKeys().forgetAll();  // a fresh database, as after a start
  loginGuard().forgetAll();
  setPageDatabase(&db_);
  setLoginPageText(readWholeFile(folder() / "login.htm"));

  std::vector<PageEntry> pages(pageTable, pageTable + pageTableSize);
  pages.insert(pages.end(), extraPages.begin(), extraPages.end());
  api_ = std::make_unique<HTTPapi>(&db_, static_cast<int>(pages.size()), pages.data());
  // Another process may take a port between the probe and the bind: retry.
  for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
    const int candidate = freeLoopbackPort();
    if (api_->open(("127.0.0.1:" + std::to_string(candidate)).c_str())) port_ = candidate;
  }
  EXPECT_NE(port_, 0);
  queue_ = std::make_unique<QueueManager>(*api_, &db_, 4, 64);
  // The accept loop runs until stopServer is called.
  acceptThread_ = std::thread([this] { queue_->acceptLoop(); });
}

PageServer::~PageServer() {
  // Stopping comes before the join so acceptLoop returns, and the queue is destroyed before the
  // database is closed.
  queue_->stopServer();
  acceptThread_.join();
  queue_.reset();
  db_.close();
  fs::current_path(previous_);
}

std::string PageServer::rawRequest(std::string_view request) { return loopbackExchange(port_, request); }

std::string PageServer::browserRequest(std::string head, std::string_view body) {
  return exchange(std::move(head), "127.0.0.1", body);
}

// request is the request line and its header fields, each ending in CR LF,
// without the empty line; the body follows the cookies.
std::string PageServer::exchange(std::string request, const char* from, std::string_view body) {
  {
    std::lock_guard lock(cookiesMutex_);
    std::string cookies;
    // Example: cookies a=1 and b=2 go out as "Cookie: a=1; b=2", in name order.
    for (const auto& [name, value] : cookies_) cookies += (cookies.empty() ? "" : "; ") + name + "=" + value;
    if (!cookies.empty()) request += "Cookie: " + cookies + "\r\n";
  }
  // The lone CR LF is the empty line that ends the head.
  const std::string reply = loopbackExchange(port_, request + "\r\n" + std::string(body), from);
  keepCookies(reply);
  return reply;
}

void PageServer::keepCookies(const std::string& reply) {
  // Only the head is searched, so Set-Cookie text inside a body changes nothing; with no empty
  // line the whole reply is searched.
  const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
  // A cookie is erased only when "; Max-Age=0" follows its value directly, as in "Set-Cookie:
  // s1=abc; Max-Age=0"; any other Set-Cookie stores the value.
  static const std::regex setCookie("\r\nSet-Cookie: ([^=]+)=([^;]*)(; Max-Age=0)?");
  std::lock_guard lock(cookiesMutex_);
  for (std::sregex_iterator m(head.begin(), head.end(), setCookie), end; m != end; ++m) {
    if ((*m)[3].matched) {
      cookies_.erase((*m)[1]);
    } else {
      cookies_[(*m)[1]] = (*m)[2];
    }
  }
}

std::string PageServer::rawGet(std::string_view target) {
  return exchange("GET " + std::string(target) + " HTTP/1.0\r\n", "127.0.0.1", {});
}

std::string PageServer::get(std::string_view query, const char* from) {
  return decoded(exchange("GET /?" + std::string(query) + " HTTP/1.0\r\n", from, {}));
}

std::string PageServer::post(std::string_view body) {
  return decoded(exchange("POST / HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n",
                          "127.0.0.1", body));
}

void PageServer::holdKey(db_int4 session) {
  const std::string key = sessionKeys().open(session);
  std::lock_guard lock(cookiesMutex_);
  // Stored under the session's own cookie name, exactly as a login reply would set it.
  cookies_[sessionCookieName(session)] = key;
}

void PageServer::forgetKeys() {
  std::lock_guard lock(cookiesMutex_);
  cookies_.clear();
}

db_int4 PageServer::sessionFor(const char* employeeId) {
  return inTransaction([&]() -> db_int4 {
    BoundQuery q;
    q.text("id=").string(employeeId);
    tavroCursor<Employee> employees;
    // No employee with that id gives 0 and inserts nothing.
    if (employees.select(q) == 0) return 0;
    tavroCursor<LoginSession> sessions;
    db_int4 number = 1;
    for (LoginSession* s = sessions.select() != 0 ? sessions.get() : nullptr; s != nullptr; s = sessions.nextAndFetch()) {
      // The new number is one above the highest existing one: sessions 1 and 3 give 4, and no
      // sessions give 1.
      number = std::max(number, s->session + 1);
    }
    LoginSession session;
    session.ip = "127.0.0.1";
    session.employee = employees.currentId();
    session.session = number;
    db_.insert(session);
    holdKey(number);
    return number;
  });
}

void PageServer::setListRows(int rows) {
  inTransaction([&] {
    tavroCursor<BasicSetup> setup(dbCursorForUpdate);
    setup.select();
    setup->row = static_cast<db_int2>(rows);
    setup.update();
    return 0;
  });
}

db_int4 PageServer::addEmployee(const char* id, const char* password, db_int4 permission, const char* name) {
  // The hash is computed before the transaction, so hashing does not hold the database lock.
  const std::string hash = hashPassword(password);
  return inTransaction([&] {
    Employee employee;
    employee.id = id;
    employee.password = hash.c_str();
    employee.name = name;
    employee.permission = permission;
    return static_cast<db_int4>(insertWithOwnId(employee, db_).getOid());
  });
}
