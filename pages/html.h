// Writing a page: fixed markup copied as it is, every value escaped for the
// place it lands. Pages write through Html only; there is no way to put a
// request value or a record field into the reply unescaped.
//
//   Html html(con);
//   html.markup("<TR><TD>").text(unit.id)
//       .markup("<TD><a href='?page=updateProductUnitForm&session=").number(session)
//       .markup("&oid=").number(unit.oid).markup("'>更改</a>"_big5);
//   html.markup("<INPUT size=10 name=id value=").attr(id).markup(">");
//
// Where a value lands          call          what it writes
// element text (a cell)        text(v)       < > & " ' as entities; exactly one blank as &nbsp;
// an attribute value           attr(v)       '...' (the quotes too), < > & " ' as entities
// a piece of a link address    urlPart(v)    %XX for every byte but A-Z a-z 0-9 - . _ ~
// a number                     number(n)     decimal digits
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "big5.h"

class WWWconnection;

// Fixed markup of the program: a string literal of ASCII only, checked when
// compiled. A literal with Chinese in it is written "..."_big5 instead, and
// a value that is not a literal cannot be markup at all.
class Markup {
 public:
  consteval Markup(const char* literal) : text_(literal) {  // NOLINT: made from literals
    for (char c : text_) {
      if (static_cast<unsigned char>(c) >= 0x80) throw "markup with Chinese must be written \"...\"_big5";
    }
  }
  std::string_view text() const { return text_; }

 private:
  std::string_view text_;
};

class Html {
 public:
  // Appends to out (a connection's reply, or a message list being built).
  explicit Html(std::string& out) : out_(out) {}
  explicit Html(WWWconnection& con);

  Html& markup(Markup fixed);
  Html& markup(const Text& fixed);

  // Element text. A null value (a missing parameter) writes nothing.
  Html& text(std::string_view value);
  Html& text(const char* value) { return text(view(value)); }

  // A quoted attribute value, quotes included: value=').attr(v) is wrong,
  // value=).attr(v) is right. A null value writes ''.
  Html& attr(std::string_view value);
  Html& attr(const char* value) { return attr(view(value)); }

  // A parameter value inside a link: "&name=").urlPart(v). The result needs
  // no HTML escaping and is safe inside a quoted script string too.
  Html& urlPart(std::string_view value);
  Html& urlPart(const char* value) { return urlPart(view(value)); }

  Html& number(long long value);

  // HTML that is already safe: a message list built by another Html, or a
  // page file loaded at start. Never a request value or a record field.
  Html& trusted(std::string_view html);

  std::string& out() { return out_; }

 private:
  static std::string_view view(const char* value) { return value != nullptr ? std::string_view(value) : std::string_view(); }
  void escape(std::string_view value);

  std::string& out_;
};
