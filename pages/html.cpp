/*
 * Writes HTML into the connection's reply through chained calls that each return *this. markup
 * appends fixed text as it is, with Text written as Big5. text and attr escape values; urlPart
 * percent-encodes them; number writes decimal digits; trusted appends its argument unescaped.
 */
#include "html.h"

#include <charconv>

#include "wwwapi.h"

Html::Html(WWWconnection& con) : out_(con.reply()) {}

Html& Html::markup(Markup fixed) {
  out_.append(fixed.text());
  return *this;
}

Html& Html::markup(const Text& fixed) {
  out_.append(fixed.big5());
  return *this;
}

void Html::escape(std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '<': out_.append("&lt;"); break;
      case '>': out_.append("&gt;"); break;
      case '&': out_.append("&amp;"); break;
      case '"': out_.append("&quot;"); break;
      // Both quote characters are escaped, so an escaped value can sit inside a quoted attribute
      // of either kind.
      case '\'': out_.append("&#39;"); break;
      default: out_.push_back(c); break;
    }
  }
}

Html& Html::text(std::string_view value) {
  // A cell holding one blank would collapse; the entity keeps it visible.
  if (value == " ") {
    out_.append("&nbsp;");
  } else {
    escape(value);
  }
  return *this;
}

Html& Html::attr(std::string_view value) {
  // The value is wrapped in single quotes; "it's" is written as 'it&#39;s'.
  out_.push_back('\'');
  escape(value);
  out_.push_back('\'');
  return *this;
}

Html& Html::urlPart(std::string_view value) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char c : value) {
    // The cast to unsigned keeps bytes of 0x80 and above, such as Big5 bytes, out of the
    // plain-character range; the byte 0xA4 becomes %A4.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '-' ||
        byte == '.' || byte == '_' || byte == '~') {
      out_.push_back(c);
    } else {
      out_.push_back('%');
      out_.push_back(hex[byte >> 4]);
      out_.push_back(hex[byte & 0xF]);
    }
  }
  return *this;
}

Html& Html::number(long long value) {
  // 24 characters is enough: the longest long long, its minimum with the sign, takes 20.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out_.append(digits, static_cast<size_t>(result.ptr - digits));
  return *this;
}

Html& Html::trusted(std::string_view html) {
  out_.append(html);
  return *this;
}
