// Big5 a character at a time, for texts that come from outside (an
// imported file): every character that cannot be stored is named, never
// dropped or replaced quietly.
//
// The table of characters is built once, on first use, from the system's
// Big5 converter (big5.h), so a character converts here exactly as it does
// there; where two Big5 codes stand for one character, the code that
// converter writes is the one kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Big5Text {
  std::string big5;                 // the characters that convert, in order
  std::vector<std::string> faults;  // the others: "U+7B80" (a character Big5 cannot hold) or "0xFF" (a byte
                                    // that starts no character of the text's encoding), in order, each once
  bool whole() const { return faults.empty(); }
};

// A UTF-8 text as Big5.
Big5Text big5FromUtf8(std::string_view utf8);
// A text that claims to be Big5 already: its characters as they are, the
// bytes that start no Big5 character named.
Big5Text checkedBig5(std::string_view big5);

// Whether bytes are UTF-8 throughout (no overlong forms, no surrogates,
// nothing beyond U+10FFFF).
bool isUtf8(std::string_view bytes);
