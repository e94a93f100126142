// Uploads over real HTTP: which requests may bring a large body, the limits
// on it, and the time it is given.
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http_test_support.h"
#include "test_pages.h"

namespace {

constexpr const char* boundary = "----tavroBoundary7MA4YWxk";
constexpr size_t megabyte = 1 << 20;

// Every byte value, with line ends and dashes among them.
std::string binaryBytes(size_t size) {
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  for (size_t i = 0; i + 4 < size; i += 4099) bytes.replace(i, 4, "\r\n--");
  return bytes;
}

// A form with the text field a and one file in the field "file".
std::string formBody(const std::string& a, const std::string& filename, const std::string& bytes) {
  const std::string delimiter = std::string("--") + boundary + "\r\n";
  return delimiter + "Content-Disposition: form-data; name=\"a\"\r\n\r\n" + a + "\r\n" + delimiter +
         "Content-Disposition: form-data; name=\"file\"; filename=\"" + filename +
         "\"\r\nContent-Type: image/jpeg\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
}

// The header block of a POST announcing a body of bodySize bytes.
std::string postHeader(const std::string& target, size_t bodySize,
                       const std::string& contentType = std::string("multipart/form-data; boundary=") + boundary) {
  return "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + std::to_string(bodySize) + "\r\n\r\n";
}

std::string post(const std::string& target, const std::string& body) { return postHeader(target, body.size()) + body; }

std::string statusOf(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// The bytes of a form body whose whole size is exactly total.
std::string formOfSize(size_t total) {
  size_t overhead = formBody("x", "f.jpg", "").size();
  return formBody("x", "f.jpg", std::string(total - overhead, 'z'));
}

}  // namespace

TEST(Upload, AFileReachesTheUploadPageByteForByte) {
  RunningServer server(testPages, testPageCount);
  const std::string bytes = binaryBytes(3 * megabyte);
  std::string reply = server.get(post("/?page=upload&session=7", formBody("text", "photo.jpg", bytes)));
  EXPECT_EQ(statusOf(reply), "HTTP/1.1 200 OK");
  EXPECT_EQ(replyBody(reply), "a=text;session=7;photo.jpg|image/jpeg|3145728;" + bytes);
}

TEST(Upload, WhichRequestsMayBringALargeBody) {
  const std::string threeMB = formOfSize(3 * megabyte);
  const struct {
    const char* what;
    std::string request;
    std::string status;
  } cases[] = {
      {"upload page, on another path", post("/catalogue?page=upload", threeMB), "HTTP/1.1 200 OK"},
      {"upload page, encoded name, last page wins", post("/?page=echo&page=%75pload", threeMB), "HTTP/1.1 200 OK"},
      {"exactly 10 MB", post("/?page=upload", formOfSize(10 * megabyte)), "HTTP/1.1 200 OK"},
      {"a plain form to an upload page", postHeader("/?page=upload", 3, "application/x-www-form-urlencoded") + "a=1",
       "HTTP/1.1 200 OK"},
      // Refused from the header alone, before any of the body is sent.
      {"a form page", postHeader("/?page=echo", threeMB.size()), "HTTP/1.1 413 Request Entity Too Large"},
      {"the upload page named only in the body", postHeader("/", threeMB.size()),
       "HTTP/1.1 413 Request Entity Too Large"},
      {"a byte over 10 MB", postHeader("/?page=upload", 10 * megabyte + 1), "HTTP/1.1 413 Request Entity Too Large"},
      {"no Content-Length", "POST /?page=upload HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\n\r\n",
       "HTTP/1.1 411 Length Required"},
      {"malformed multipart", post("/?page=upload", "--" + std::string(boundary) + "\r\nno headers"),
       "HTTP/1.1 400 Bad Request"},
  };
  RunningServer server(testPages, testPageCount);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(statusOf(server.get(c.request)), c.status);
  }
  EXPECT_EQ(replyBody(server.get(postHeader("/?page=upload&a=url", 3, "application/x-www-form-urlencoded") + "a=1")),
            "a=1;session=(none);");
  // The memory is given back just after each reply is sent.
  EXPECT_TRUE(eventually([&] { return server.api().uploadBytesHeld() == 0; }));
}

TEST(Upload, MemoryForUploadsIsBoundedAndOtherRequestsGoOn) {
  RunningServer server(testPages, testPageCount);
  // Six uploads of 10 MB announced and started, then left waiting.
  std::vector<int> holders;
  for (int i = 0; i < 6; ++i) {
    int fd = connectClient(server.port());
    sendAll(fd, postHeader("/?page=upload", 10 * megabyte) + "--");
    holders.push_back(fd);
  }
  ASSERT_TRUE(eventually([&] { return server.api().uploadBytesHeld() == 60 * megabyte; }));

  EXPECT_EQ(server.get(postHeader("/?page=upload", 10 * megabyte)),
            "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nReferrer-Policy: no-referrer\r\n"
            "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: frame-ancestors 'self'\r\n"
            "Retry-After: 5\r\n\r\n"
            "<HTML><HEAD><TITLE>Invalid request to the database</TITLE>\r\n</HEAD><BODY>\n\r"
            "<H1>503 Service Unavailable</H1>\n\r</BODY></HTML>\r\n\r\n");
  EXPECT_EQ(replyBody(server.get("GET /?page=echo&a=1 HTTP/1.0\r\n\r\n")), "a=1");
  EXPECT_EQ(statusOf(server.get(post("/?page=upload", formOfSize(3 * megabyte)))), "HTTP/1.1 200 OK");

  for (int fd : holders) rawsocket::close(fd);
  EXPECT_TRUE(eventually([&] { return server.api().uploadBytesHeld() == 0; }));
  EXPECT_EQ(statusOf(server.get(post("/?page=upload", formOfSize(10 * megabyte)))), "HTTP/1.1 200 OK");
}

// With a request time limit of half a second: an upload of 256 KB gets 4.5
// seconds in all, but no more than half a second of silence.
TEST(Upload, TimeGrowsWithTheSizeButASilenceStillEndsIt) {
  RunningServer server(testPages, testPageCount, 8, 1000, 500);
  const std::string request = post("/?page=upload", formBody("slow", "s.jpg", binaryBytes(256 * 1024)));

  int slow = connectClient(server.port());
  const size_t piece = request.size() / 8 + 1;
  for (size_t at = 0; at < request.size(); at += piece) {
    sendAll(slow, std::string_view(request).substr(at, piece));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(statusOf(readAll(slow)), "HTTP/1.1 200 OK");
  rawsocket::close(slow);

  int stalled = connectClient(server.port());
  sendAll(stalled, postHeader("/?page=upload", 4 * megabyte) + std::string(1000, 'x'));
  EXPECT_TRUE(closedByServer(stalled));
  rawsocket::close(stalled);
  EXPECT_TRUE(eventually([&] { return server.api().uploadBytesHeld() == 0; }));
}
