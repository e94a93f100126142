/*
 * Supplies the page table that the HTTP tests serve, plus the exact text of a fixed refusal reply.
 * Each handler writes a header block and a body through WWWconnection: echo and upload report the
 * parameters and files that arrived, sized gives a body of any length, and peer gives the client
 * address. headerless and throwing fail in controlled ways. fixedReply rebuilds, byte for byte,
 * the reply the tests expect for a refused request, given its status text.
 */
#include "test_pages.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* htmlHeader = "Content-type: text/html\r\n\r\n";

bool loginPage(WWWconnection& con) {
  con.put(htmlHeader).put("").put("login");
  return true;
}

bool echoPage(WWWconnection& con) {
  const char* a = con.param("a");
  std::string text = std::string(htmlHeader) + "a=" + (a != nullptr ? a : "(none)");
  con.put(text.c_str());
  return true;
}

bool sizedPage(WWWconnection& con) {
  std::string text = std::string(htmlHeader) + std::string(std::strtoul(con.param("n"), nullptr, 10), 'x');
  con.put(text.c_str());
  return true;
}

bool headerlessPage(WWWconnection& con) {
  // There is no empty line after the header, which the request tests expect to end in 404.
  con.put("Content-type: text/html\r\nno empty line");
  return true;
}

bool throwingPage(WWWconnection& con) {
  con.put(htmlHeader).put("").put("partial");
  // The throw comes after output has been written, so the tests can check that the written part is
  // still sent.
  throw std::runtime_error("page failed");
}

bool peerPage(WWWconnection& con) {
  const char* peer = con.peerAddress();
  con.put(htmlHeader).put("").put(peer != nullptr ? peer : "(none)");
  return true;
}

// Its text fields a and session, then for each file of "file" its name,
// type and size, then the bytes of the files as they came.
bool uploadPage(WWWconnection& con) {
  std::string head = std::string(htmlHeader);
  for (const char* name : {"a", "session"}) {
    const char* value = con.param(name);
    head += std::string(name) + "=" + (value != nullptr ? value : "(none)") + ";";
  }
  std::string bytes;
  for (const UploadedFile& file : con.files("file")) {
    head += std::string(file.filename) + "|" + std::string(file.contentType) + "|" + std::to_string(file.bytes.size()) + ";";
    bytes += file.bytes;
  }
  // The file bytes are written with an explicit length rather than as a C string.
  con.setMode(WWWconnection::raw);
  con.put(head.c_str()).put("").put(bytes.data(), bytes.size());
  return true;
}

}  // namespace

const PageEntry testPages[] = {
    {"", loginPage},           {"echo", echoPage},         {"sized", sizedPage},
    {"headerless", headerlessPage}, {"throwing", throwingPage}, {"peer", peerPage},
    {"upload", uploadPage, PageBody::upload},
};
// The count follows the array's size, so adding an entry keeps it right.
const int testPageCount = sizeof testPages / sizeof testPages[0];

std::string fixedReply(const std::string& status) {
  // Tests compare refusal replies against this text byte for byte, so it must match the server's
  // fixed reply exactly.
  return "HTTP/1.1 " + status +
         "\r\nConnection: close\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
         "Content-Security-Policy: frame-ancestors 'self'\r\n\r\n<HTML><HEAD><TITLE>Invalid request to the database</TITLE>\r\n"
         "</HEAD><BODY>\n\r<H1>" +
         status + "</H1>\n\r</BODY></HTML>\r\n\r\n";
}
