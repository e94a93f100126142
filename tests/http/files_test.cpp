// Plain files from the working folder, and what may never be served.
#include <cstring>
#include <filesystem>

#include "http_test_support.h"
#include "test_pages.h"

namespace {

// The request has no headers and uses HTTP/1.0, so the server closes the connection after
// replying, and get returns the whole reply.
std::string getPath(RunningServer& server, const std::string& path) {
  return server.get("GET " + path + " HTTP/1.0\r\n\r\n");
}

// Keeps the CRLF that ends the last header line (the blank-line marker's index plus 2) and drops
// the empty line and the body.
std::string headerOf(const std::string& reply) { return reply.substr(0, reply.find("\r\n\r\n") + 2); }

}  // namespace

// The ETag value differs from file to file, so the header is checked as a fixed prefix up to the
// tag's opening quote and a fixed suffix from its closing quote.
TEST(Files, ServedWithTheirTypeAndLength) {
  ScratchFolder folder;
  folder.write("style.css", "body{}");
  folder.write("help/index.htm", "<p>help</p>");
  // The length 6 is given explicitly so the zero byte stays in the content. This checks that
  // bodies are not cut at a zero and that an upper-case extension still gets its type.
  folder.write("logo.PNG", std::string("\x89PNG\0\x01", 6));
  RunningServer server(testPages, testPageCount);
  // "%2F" decodes to a slash, so the third path reaches the same file as the second.
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"/style.css", "text/css", "body{}"},
      {"/help/index.htm", "text/html", "<p>help</p>"},
      {"/help%2Findex.htm", "text/html", "<p>help</p>"},
      {"/logo.PNG", "image/png", std::string("\x89PNG\0\x01", 6)},
  };
  for (const auto& [path, type, content] : cases) {
    SCOPED_TRACE(path);
    std::string reply = getPath(server, path);
    const std::string header = headerOf(reply);
    // Content-Length must equal the content's size, for example 6 for "body{}".
    EXPECT_TRUE(header.starts_with("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
                                   "\r\nContent-Type: " + type + "\r\nConnection: close\r\nETag: \""))
        << header;
    EXPECT_TRUE(header.ends_with("\"\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
                                 "Content-Security-Policy: frame-ancestors 'self'\r\n"))
        << header;
    // Ordinary files carry no Cache-Control, unlike the photos in the next test.
    EXPECT_EQ(header.find("Cache-Control"), std::string::npos);
    EXPECT_EQ(replyBody(reply), content);
  }
}

TEST(Files, ContentTypeByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.htm", "text/html"},   {"a.HTML", "text/html"}, {"a.css", "text/css"},
      {"a.js", "application/javascript"}, {"a.png", "image/png"}, {"a.gif", "image/gif"},
      {"a.jpg", "image/jpeg"},  {"a.jpeg", "image/jpeg"}, {"a.webp", "image/webp"},
      {"a.ico", "image/x-icon"}, {"a.svg", nullptr},       {"a.txt", nullptr},
      {"a.json", nullptr},      {"htm", nullptr},         {"a.htm.mbf", nullptr},
      {"photos/ab/ab01.jpg", "image/jpeg"}, {"a.WEBP", "image/webp"}, {"favicon.ico", "image/x-icon"},
  };
  // contentType goes by the last extension, ignoring case. It gives nullptr for any extension
  // outside its list, for "a.htm.mbf", and for "htm", which has no dot.
  for (const auto& [path, type] : cases) EXPECT_STREQ(HTTPapi::contentType(path), type) << path;
}

// A photo is named by its bytes: browsers keep it for a year without asking
// again, and one that asks with the tag it has gets no body. A tag that no
// longer matches (the file changed) gets the file.
TEST(Files, PhotosAreCachedForGoodAndRevalidatedByTag) {
  ScratchFolder folder;
  folder.write("photos/ab/ab01.jpg", "jpeg bytes");
  folder.write("style.css", "body{}");
  RunningServer server(testPages, testPageCount);
  const std::string first = getPath(server, "/photos/ab/ab01.jpg");
  const std::string header = headerOf(first);
  EXPECT_NE(header.find("\r\nCache-Control: public, max-age=31536000, immutable\r\n"), std::string::npos) << header;
  EXPECT_NE(header.find("\r\nContent-Type: image/jpeg\r\n"), std::string::npos);
  // The 6 skips "ETag: ". The extracted tag keeps its quotes, so a size above 2 means the tag
  // between them is not empty.
  const size_t tagStart = header.find("ETag: ") + 6;
  const std::string etag = header.substr(tagStart, header.find("\r\n", tagStart) - tagStart);
  ASSERT_GT(etag.size(), 2u);
  const struct {
    const char* what;
    std::string path, ifNoneMatch, expectedStart, expectedBody;
  } cases[] = {
      {"matching tag", "/photos/ab/ab01.jpg", etag, "HTTP/1.1 304 Not Modified\r\n", ""},
      {"one of a list", "/photos/ab/ab01.jpg", "\"x\", " + etag, "HTTP/1.1 304 Not Modified\r\n", ""},
      {"any", "/photos/ab/ab01.jpg", "*", "HTTP/1.1 304 Not Modified\r\n", ""},
      {"another tag", "/photos/ab/ab01.jpg", "\"0-0\"", "HTTP/1.1 200 OK\r\n", "jpeg bytes"},
      {"the photo's tag for another file", "/style.css", etag, "HTTP/1.1 200 OK\r\n", "body{}"},
  };
  // Each case sends If-None-Match on its own connection. A 304 reply must come with an empty body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = server.get("GET " + c.path + " HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + c.ifNoneMatch +
                                         "\r\n\r\n");
    EXPECT_TRUE(reply.starts_with(c.expectedStart)) << reply;
    EXPECT_EQ(replyBody(reply), c.expectedBody);
    // nosniff is expected on 304 replies as well as on 200 ones.
    EXPECT_NE(reply.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  }
}

TEST(Files, BarePathMeansIndexHtml) {
  ScratchFolder folder;
  RunningServer server(testPages, testPageCount);
  // With no index.html, "/" falls back to the login page of testPages. The same running server
  // then serves the file once it exists, without a restart.
  EXPECT_EQ(replyBody(getPath(server, "/")), "login");
  folder.write("index.html", "<p>index</p>");
  EXPECT_EQ(replyBody(getPath(server, "/")), "<p>index</p>");
}

// Every path here names something outside the folder, hidden, a folder, a
// pipe, or nothing: the login page answers instead.
TEST(Files, NothingOutsideTheFolderOrPrivateIsServed) {
  ScratchFolder folder;
  folder.write("style.css", "body{}");
  folder.write(".hidden", "secret");
  folder.write("sub/.git/config", "secret");
  // This file goes into the scratch root, outside the served folder, and is reachable only by
  // climbing up out of it.
  folder.write("../outside.htm", "outside");
  // A folder whose name carries a served extension must still not be served.
  std::filesystem::create_directory(folder.path() / "dir.htm");
  RunningServer server(testPages, testPageCount);
  const char* paths[] = {
      "/../outside.htm",      "/..%2Foutside.htm",    "/%2E%2E/outside.htm", "/sub/../style.css",
      "/sub/..",              "/..",                  "/.hidden",            "/sub/.git/config",
      "/%2Fetc%2Fpasswd",     "//etc/missing.htm",    "/sub%5Cpage.htm",     "/sub\\page.htm",
      "/Brakvellion.mem%00.htm", "/dir.htm",          "/missing.htm",        "/%00",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    // Each of these gets the login page, whereas the next test expects a 404.
    EXPECT_EQ(replyBody(getPath(server, path)), "login");
  }
}

// Whatever lands in the working folder (a backup saved under any name, a
// volume, the program, a log) is private unless it is a kind of file the
// site is made of, in the folder itself or a help folder.
TEST(Files, OnlyTheSitesKindsOfFileAreServed) {
  ScratchFolder folder;
  const std::pair<const char*, bool> cases[] = {
      {"copy.tar", false},       {"week.002", false},       {"Brakvellion.mem", false}, {"BRAKVELLION.MEM", false},
      {"backup3.mbf", false},    {"tavro", false},          {"notes.txt", false},       {"server.log", false},
      {"sub/page.htm", false},   {"help/x/deep.htm", false}, {"x.HTM", true},           {"style.css", true},
      {"help/index.htm", true},  {"server_help/backup.htm", true}, {"favicon.ico", true},
  };
  // Every file is written before the server starts, including those that must stay private.
  for (const auto& [name, served] : cases) folder.write(name, "content");
  RunningServer server(testPages, testPageCount);
  for (const auto& [name, served] : cases) {
    SCOPED_TRACE(name);
    const std::string reply = getPath(server, std::string("/") + name);
    if (served) {
      EXPECT_EQ(replyBody(reply), "content");
    } else {
      // A refused file gets a 404, and its content must not appear anywhere in the reply.
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 404 Not found\r\n")) << reply;
      EXPECT_EQ(reply.find("content"), std::string::npos);
    }
  }
}

TEST(Files, PathDecodingRefusesWhatCannotBeServed) {
  const std::pair<const char*, const char*> served[] = {
      {"a+b.htm", "a b.htm"}, {"%41%62.css", "Ab.css"}, {"x/y.js", "x/y.js"}, {"%zz", "\x33"}, {"x%4", "x%4"}};
  std::string decoded;
  for (const auto& [path, expected] : served) {
    // Here '+' becomes a space, escapes like "%41" decode, and an escape cut short such as "x%4"
    // stays as it is.
    EXPECT_TRUE(HTTPapi::decodeFilePath(path, std::strlen(path), decoded)) << path;
    EXPECT_EQ(decoded, expected);
  }
  // Refused inputs: empty, "..", any component starting with a dot, a leading slash, a backslash,
  // and an escaped zero byte.
  for (const char* path : {"", "..", "a/../b", ".x", "a/.b", "/a", "a\\b", "a%00b"}) {
    EXPECT_FALSE(HTTPapi::decodeFilePath(path, std::strlen(path), decoded)) << path;
  }
}
