// Big5, the encoding of everything the browsers get and send.
//
// Fixed texts stay readable in the source as UTF-8 and are made Big5 once,
// at start, never per request:
//
//   html.markup("<TR><TD>員工名稱:<TD>"_big5);
//   errorPage(con, "員工或密碼錯誤"_big5);
//
// Each distinct "..."_big5 literal is one Text object of static storage,
// registered before main; loadTexts() converts them all and names the ones
// Big5 cannot hold, so that such a text stops the start, not a request.
// Record fields and request values are Big5 already and are never converted.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Converts between UTF-8 and Big5; nullopt when a character has no
// counterpart (or the input is not valid in its encoding).
std::optional<std::string> utf8ToBig5(std::string_view utf8);
std::optional<std::string> big5ToUtf8(std::string_view big5);
// Big5 to UTF-8 for output that goes on whatever the bytes hold: a byte
// that starts no Big5 character becomes U+FFFD.
std::string big5ToUtf8Replacing(std::string_view big5);

// A fixed text: its UTF-8 source and its Big5 form.
class Text {
 public:
  // Registers the text; converts it at once when loadTexts() has run.
  // utf8 must be a literal (it is kept, not copied).
  explicit Text(const char* utf8);
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;

  // The Big5 bytes (converting every registered text first if loadTexts()
  // has not run yet). A text Big5 cannot hold stays UTF-8 here, and
  // loadTexts() names it.
  const std::string& big5() const;
  const char* c_str() const { return big5().c_str(); }
  const char* utf8() const { return utf8_; }
  operator std::string_view() const { return big5(); }  // NOLINT: a Text is a Big5 text

 private:
  friend std::vector<std::string> loadTexts();
  void convert();

  const char* utf8_;
  std::string big5_;
};

// Converts every registered text (once; later calls only report). Returns
// the UTF-8 texts that Big5 cannot hold: the program refuses to start on
// any, and a test fails.
std::vector<std::string> loadTexts();

// The bytes of a string literal as a template argument.
template <size_t N>
struct TextLiteral {
  char bytes[N];
  constexpr TextLiteral(const char (&text)[N]) {  // NOLINT: made from literals only
    for (size_t i = 0; i < N; i++) bytes[i] = text[i];
  }
};

template <TextLiteral L>
inline const Text textOf{L.bytes};

// "員工名稱"_big5: the fixed text, converted once at start.
template <TextLiteral L>
const Text& operator""_big5() {
  return textOf<L>;
}

// The pieces one after another, for titles and messages built from fixed
// texts and stored captions: join({"產品"_big5, caption, "列表"_big5}).
std::string join(std::initializer_list<std::string_view> pieces);
