// A request value cannot become markup or query text: such a page does not
// compile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/temporary_folder.h"

namespace {

// Compiles body after the framework's headers; "" when it compiles, else the
// compiler's messages. The files live in a folder of their own, so that
// test runs side by side (another build's) do not write over each other's.
std::string compileSnippet(const std::string& body) {
  const std::string source = TAVRO_SOURCE_DIR_PATH;
  const TemporaryFolder dir;
  const std::string file = dir / "page_snippet.cpp";
  std::ofstream(file) << "#include \"html.h\"\n#include \"boundquery.h\"\n" << body << "\n";
  const std::string command = std::string(TAVRO_CXX_FOR_TESTS) + " -std=c++20 -fsyntax-only -I" + source +
                              "/pages -I" + source + "/engine286 -I" + source + "/engine286/src " + file + " > " +
                              (dir / "page_snippet.log") + " 2>&1";
  const int status = std::system(command.c_str());
  const std::string output = readWholeFile(dir / "page_snippet.log");
  return status == 0 ? "" : output.empty() ? "failed" : output;
}

TEST(Guards, RequestValuesCannotBecomeMarkupOrQueryText) {
  EXPECT_EQ(compileSnippet("void page(Html& h, BoundQuery& q, const char* v) {\n"
                           "  h.markup(\"<TR><TD>\").text(v).markup(\"員工\"_big5).attr(v).urlPart(v);\n"
                           "  q.text(\"id=\").string(v).andText(\"name like \").containing(v);\n"
                           "}"),
            "");
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"void page(Html& h, const char* v) { h.markup(v); }", "markup"},
      {"void page(Html& h) { h.markup(\"<TD>員工\"); }", "markup with Chinese must be written"},
      {"void page(BoundQuery& q, const char* v) { q.text(v); }", "text"},
      {"void page(BoundQuery& q, const char* v) { q.andText(v); }", "andText"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string output = compileSnippet(c.body);
    EXPECT_NE(output, "");
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
  }
}

}  // namespace
