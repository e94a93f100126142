// multipart/form-data bodies, without HTTP.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "multipart.h"

namespace {

// Bytes a file may hold that a careless parser would take for structure:
// line ends, dashes, zero bytes, and the delimiter cut one byte short.
const char awkward[] = "a\r\n\r\n--\0\xff\r\n--bounda\r\n";
// The explicit length keeps the embedded zero byte and drops only the terminating one. A
// std::string built from the pointer alone would stop at the zero.
const std::string awkwardBytes(awkward, sizeof awkward - 1);

// A filename of nullopt means the part had no filename parameter, while "" means the parameter was
// there but empty.
struct Expected {
  std::string name;
  std::optional<std::string> filename;
  std::string contentType;
  std::string data;
};

void expectParts(const MultipartForm& form, const std::vector<Expected>& expected) {
  // ASSERT stops the check on a bad form or a wrong count, so the indexing below stays in range,
  // and the fault text shows what went wrong.
  ASSERT_TRUE(form.ok()) << form.fault;
  ASSERT_EQ(form.parts.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(form.parts[i].name, expected[i].name);
    EXPECT_EQ(form.parts[i].filename, expected[i].filename);
    EXPECT_EQ(form.parts[i].contentType, expected[i].contentType);
    EXPECT_EQ(form.parts[i].data, expected[i].data);
  }
}

}  // namespace

// These cases show that the CRLF before each delimiter belongs to the delimiter, not the data, so
// an empty file input yields "". Header names and values match in any case, blanks may follow a
// delimiter, and text before the first delimiter or after the last is ignored.
TEST(Multipart, SoundBodies) {
  const struct {
    const char* what;
    std::string body;
    std::vector<Expected> parts;
  } cases[] = {
      {"a browser's form: a text field, a binary file, an empty file input",
       "--boundary\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue one\r\n"
       "--boundary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.jpg\"\r\n"
       "Content-Type: image/jpeg\r\n\r\n" + awkwardBytes + "\r\n"
       "--boundary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"\"\r\n"
       "Content-Type: application/octet-stream\r\n\r\n\r\n--boundary--\r\n",
       {{"a", std::nullopt, "", "value one"},
        {"file", "p.jpg", "image/jpeg", awkwardBytes},
        {"file", "", "application/octet-stream", ""}}},
      {"preamble, padding after a delimiter, epilogue",
       "ignored\r\n--boundary  \t\r\ncontent-disposition: FORM-DATA; NAME=b\r\n\r\nx\r\n--boundary--tail",
       {{"b", std::nullopt, "", "x"}}},
      {"quoted name with an escaped quote, a semicolon, and spaces around '='",
       "--boundary\r\nContent-Disposition: form-data ; name = \"q\\\"; r\" ; filename=\"a\\\\b.png\"\r\n\r\n"
       "\r\n--boundary--",
       {{"q\"; r", "a\\b.png", "", ""}}},
      {"no parts at all", "--boundary--\r\n", {}},
  };
  // In quoted values, a backslash escapes the next character, so "\\\"" yields a quote and "\\\\"
  // a backslash, and a semicolon inside quotes does not split parameters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The boundary is passed without its leading dashes.
    expectParts(parseMultipart(c.body, "boundary"), c.parts);
  }
}

TEST(Multipart, DataViewsPointIntoTheBody) {
  const std::string body = "--b\r\nContent-Disposition: form-data; name=f; filename=x\r\n\r\nDATA\r\n--b--";
  MultipartForm form = parseMultipart(body, "b");
  ASSERT_TRUE(form.ok());
  // Equal pointers show that data is a view into body, not a copy, so the body must outlive the
  // form.
  EXPECT_EQ(form.parts[0].data.data(), body.data() + body.find("DATA"));
}

// A bad body is refused whole: parts stays empty even when parts before the fault parsed fine.
TEST(Multipart, MalformedBodiesAreRefused) {
  const std::string part = "Content-Disposition: form-data; name=a\r\n\r\nv\r\n";
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"no delimiter", "just text"},
      {"another boundary", "--other\r\n" + part + "--other--"},
      {"no closing delimiter", "--boundary\r\n" + part},
      {"cut inside the data", "--boundary\r\n" + part.substr(0, part.size() - 3)},
      {"header block without its end", "--boundary\r\nContent-Disposition: form-data; name=a\r\n"},
      {"delimiter followed by text", "--boundaryX\r\n" + part + "--boundary--"},
      {"the boundary inside the data", "--boundary\r\n" + part.substr(0, part.size() - 2) +
                                           "\r\n--boundaryjunk\r\n--boundary--"},
      {"no Content-Disposition", "--boundary\r\nContent-Type: text/plain\r\n\r\nv\r\n--boundary--"},
      {"not form-data", "--boundary\r\nContent-Disposition: attachment; name=a\r\n\r\nv\r\n--boundary--"},
      {"no name", "--boundary\r\nContent-Disposition: form-data; filename=x\r\n\r\nv\r\n--boundary--"},
      {"unclosed quote", "--boundary\r\nContent-Disposition: form-data; name=\"a\r\n\r\nv\r\n--boundary--"},
      {"header line without a colon", "--boundary\r\nContent-Disposition form-data\r\n\r\nv\r\n--boundary--"},
      {"bare LF line ends", "--boundary\nContent-Disposition: form-data; name=a\n\nv\n--boundary--"},
  };
  // The cases cover a delimiter followed by other text and the boundary text appearing inside
  // data. Both must be refused rather than read as data.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MultipartForm form = parseMultipart(c.body, "boundary");
    EXPECT_FALSE(form.ok());
    EXPECT_TRUE(form.parts.empty());
  }
}

TEST(Multipart, BoundaryOfTheContentType) {
  // A boundary of 70 characters is accepted and one of 71 is refused, the limit set by RFC 2046.
  const std::string seventy(70, 'b');
  const struct {
    std::string contentType;
    std::optional<std::string> boundary;
  } cases[] = {
      {"multipart/form-data; boundary=----WebKitFormBoundaryX3", "----WebKitFormBoundaryX3"},
      {"Multipart/Form-Data;BOUNDARY=\"a b;c\"", "a b;c"},
      {"multipart/form-data; charset=big5; boundary=z", "z"},
      {"multipart/form-data; boundary=" + seventy, seventy},
      {"multipart/form-data; boundary=" + seventy + "b", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"unclosed", std::nullopt},
      {"multipart/form-data", std::nullopt},
      {"multipart/mixed; boundary=z", std::nullopt},
      {"application/x-www-form-urlencoded", std::nullopt},
      {"", std::nullopt},
  };
  // The media type and parameter names match in any case, other parameters may come first, and a
  // quoted boundary may hold spaces and semicolons. Only multipart/form-data yields a boundary.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    EXPECT_EQ(multipartBoundary(c.contentType), c.boundary);
  }
}
