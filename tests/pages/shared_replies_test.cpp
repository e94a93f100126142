// The public catalogue's replies: kept and sent again while nothing they
// show changes, marked for any cache to keep, answered with 304 when the
// client's copy is current, and never shared with staff. Sessions opened
// through a proxy on this computer are bound to the client it names.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "page_checks.h"

namespace {

// The value of a header line of a whole reply ("" when absent).
std::string headerOf(const std::string& reply, const std::string& name) {
  // The search starts at the CRLF before the name, so a header only matches at the start of a line
  // and never in the status line; the 4 added to the name's length skips that CRLF and the
  // following colon and space.
  const size_t at = reply.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 4;
  return reply.substr(start, reply.find("\r\n", start) - start);
}

// Everything after the first blank line is the body; a reply without a blank line has no body.
std::string bodyOf(const std::string& reply) {
  const size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

class SharedReplies : public ::testing::Test {
 protected:
  // Sends a raw HTTP/1.0 GET with extra header lines; each line in `headers` must end with CRLF,
  // because the CRLF added here only closes the header block.
  std::string getWith(const std::string& target, const std::string& headers) {
    return site.rawRequest("GET " + target + " HTTP/1.0\r\n" + headers + "\r\n");
  }

  // Renames the record with the given id through an update cursor inside a transaction; the stored
  // name is Big5, so the UTF-8 text is converted first and kept outside the lambda, so its c_str()
  // stays valid while the update runs.
  template <class T>
  void rename(const char* id, const std::string& utf8Name) {
    const oid_t oid = site.idOf<T>(id);
    const std::string name = utf8ToBig5(utf8Name).value();
    site.inTransaction([&] {
      tavroCursor<T> records(dbCursorForUpdate);
      records.at(dbReference<T>(oid))->name = name.c_str();
      records.update();
      return 0;
    });
  }

  PageServer site;
  const std::string list = "/?page=searchProduct";
  // display is built with site, so site must be declared before it, since members are initialised
  // in declaration order.
  const std::string display = "/?page=selectProduct&oid=" + std::to_string(site.idOf<Product>("10000"));
};

TEST_F(SharedReplies, VisitorsGetTheSameBytesUntilACommitChangesWhatTheyShow) {
  // The list and a product's display page must both come back byte for byte identical on a second
  // request.
  for (const std::string& target : {list, display}) {
    SCOPED_TRACE(target);
    const std::string first = site.rawGet(target);
    expectFragments(first, {"HTTP/1.1 200 OK\r\n", "\r\nCache-Control: public, max-age=10\r\n", "\r\nETag: \"",
                            "\r\nX-Content-Type-Options: nosniff\r\n", "\r\nContent-type: text/html\r\n\r\n"});
    EXPECT_EQ(site.rawGet(target), first);
    // A login changes nothing a visitor (a browser without its key) sees.
    site.sessionFor("admin");
    site.forgetKeys();
    EXPECT_EQ(site.rawGet(target), first);
  }

  // Each change lists the UTF-8 fragment the list and display must show afterwards; an empty
  // string means that page does not show the change, yet its ETag must still differ.
  const struct {
    const char* what;
    std::function<void()> change;
    std::string listShows;  // UTF-8
    std::string displayShows;
  } changes[] = {
      {"a product renamed", [&] { rename<Product>("10000", "新會計系統"); }, "<TD>新會計系統<TD>",
       "名稱:<TD>新會計系統"},
      {"a category renamed", [&] { rename<ProductCategory>("100", "軟體"); }, "<TD>軟體<TD>", "類別:<TD>軟體"},
      {"a unit renamed (shown only by the display)", [&] { rename<ProductUnit>("100", "盒"); }, "",
       "單位:<TD>盒"},
      {"rows per page", [&] { site.setListRows(1); }, "顯示: 1 至 1", ""},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    // Tags are read right before each change, so each case compares against the state the previous
    // case left.
    const std::string listTag = headerOf(site.rawGet(list), "ETag");
    const std::string displayTag = headerOf(site.rawGet(display), "ETag");
    c.change();
    EXPECT_NE(headerOf(site.rawGet(list), "ETag"), listTag);
    EXPECT_NE(headerOf(site.rawGet(display), "ETag"), displayTag);
    // substr(2) drops the leading "/?" because site.get takes the bare query string.
    if (!c.listShows.empty()) expectFragments(site.get(list.substr(2)), {c.listShows});
    if (!c.displayShows.empty()) expectFragments(site.get(display.substr(2)), {c.displayShows});
  }
  EXPECT_SOUND(site.db());
}

// A matching If-None-Match gets a 304 with the same ETag and caching header and an empty body;
// after a commit, the old tag brings a full 200 with the new content.
TEST_F(SharedReplies, CurrentCopiesGet304AndOldOnesTheNewReply) {
  const std::string tag = headerOf(site.rawGet(list), "ETag");
  ASSERT_FALSE(tag.empty());
  const std::string notModified = getWith(list, "If-None-Match: " + tag + "\r\n");
  EXPECT_TRUE(notModified.starts_with("HTTP/1.1 304 Not Modified\r\n")) << notModified;
  EXPECT_EQ(headerOf(notModified, "ETag"), tag);
  EXPECT_EQ(headerOf(notModified, "Cache-Control"), "public, max-age=10");
  // A 304 ends right after its header block.
  EXPECT_TRUE(notModified.ends_with("\r\n\r\n"));
  EXPECT_EQ(bodyOf(notModified), "");

  rename<Product>("10000", "新會計系統");
  const std::string changed = getWith(list, "If-None-Match: " + tag + "\r\n");
  EXPECT_TRUE(changed.starts_with("HTTP/1.1 200 OK\r\n")) << changed;
  EXPECT_NE(headerOf(changed, "ETag"), tag);
  // The reply is Big5, so the new name is searched for in its Big5 form.
  EXPECT_TRUE(has(changed, utf8ToBig5("新會計系統").value()));
}

// Replies for a session, for a request with a cookie, for a staff form and for the login page must
// each be a 200 and carry neither "public" nor an ETag.
TEST_F(SharedReplies, StaffAndCookiesAreNeverShared) {
  const db_int4 admin = site.sessionFor("admin");
  const std::string staffList = site.rawGet(list + "&session=" + std::to_string(admin));
  const std::string withCookie = getWith(list, "Cookie: session=1\r\n");
  const std::string staffForm = site.rawGet("/?page=insertProductForm&session=" + std::to_string(admin));
  for (const std::string& reply : {staffList, withCookie, staffForm, site.rawGet("/?page=login")}) {
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    expectFragments(reply, {"\r\nContent-type: text/html\r\n"}, {"public", "ETag"});
  }
  // The staff's list is built for the session, not taken from the visitors'.
  EXPECT_TRUE(has(staffList, "insertProductForm&session=" + std::to_string(admin)));
  // An If-None-Match from a staff member's browser is not answered with 304.
  const std::string tag = headerOf(site.rawGet(list), "ETag");
  // The visitors' tag sent with a staff request must still get a full 200.
  EXPECT_TRUE(getWith(list + "&session=" + std::to_string(admin), "If-None-Match: " + tag + "\r\n")
                  .starts_with("HTTP/1.1 200 OK\r\n"));
}

// Logs in with a forwarded client address, then asks for the staff list with the same cookie three
// ways: from that client, with no forwarded address, and from another client; only the first gets
// the staff page.
TEST_F(SharedReplies, ASessionOpenedThroughTheProxyIsBoundToTheClientItNames) {
  const std::string proxied = "X-Forwarded-For: 203.0.113.9\r\n";
  const std::string body = "page=checkLogin&id=admin&password=vqlmz";
  const std::string login = site.rawRequest("POST / HTTP/1.0\r\n" + proxied + "Content-Length: " +
                                            std::to_string(body.size()) + "\r\n\r\n" + body);
  const size_t at = login.find("?page=mainMenu&session=");
  ASSERT_NE(at, std::string::npos) << login;
  // 23 is the length of "?page=mainMenu&session=", so stol reads the session number that follows
  // it; converting back to a string drops whatever follows the digits.
  const std::string session = std::to_string(std::stol(login.substr(at + 23)));
  const std::string staffList = list + "&session=" + session;
  // The browser's key goes with every request, so only the address decides.
  const size_t cookieAt = login.find("Set-Cookie: ");
  ASSERT_NE(cookieAt, std::string::npos) << login;
  // 12 is the length of "Set-Cookie: "; the cookie is the name=value text up to the first ';'.
  const std::string cookie = login.substr(cookieAt + 12, login.find(';', cookieAt) - cookieAt - 12);
  const std::string withKey = "Cookie: " + cookie + "\r\n";

  EXPECT_TRUE(has(getWith(staffList, proxied + withKey), "insertProductForm&session=" + session));
  const std::string refused = utf8ToBig5("這登入Session 已無法使用, 請重新登入.").value();
  // The refusal text appears in Big5 in the reply, hence the conversion.
  EXPECT_TRUE(has(getWith(staffList, withKey), refused)) << "the proxy's own address is not the client";
  EXPECT_TRUE(has(getWith(staffList, "X-Forwarded-For: 198.51.100.1\r\n" + withKey), refused));
}

}  // namespace
