// Numbers to text and text to numbers, as the pages read and show them.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "types.h"

// A price as text with `decimals` places (-1 means 2; 0, 1 and 2 are the
// others; anything else gives "0"). Rounds half up on the thousandths:
// 12.3 -> "12.30", 12.05 -> "12.05", 12.999 -> "13.00", -0.5 -> "-0.50";
// anything within 0.0001 of zero, and a value that is not finite, -> "0".
std::string formatDecimal(double value, int decimals = -1);

// A quantity: whole numbers without decimals, others with two:
// 5 -> "5", 2.5 -> "2.50", 7.996 -> "8".
std::string formatQuantity(double value);

// Thrown by strictInteger. The server drops a page that throws; a page reads
// its strict parameters before it writes anything, so the browser then gets
// the server's "404 Not found".
class NotAnInteger : public std::runtime_error {
 public:
  NotAnInteger() : std::runtime_error("not a decimal integer") {}
};

// The strict reading of `session`, `index` and `oid`: an optional sign and
// at least one decimal digit, nothing else, within 32 bits ("007" is 7).
// Throws NotAnInteger otherwise, a null text included.
db_int4 strictInteger(const char* text);

// The lenient reading of `version`, `row` and the like: leading blanks and
// one sign allowed, reading stops at the first non-digit, 0 when no digit
// comes first or the text is null. Beyond 64 bits it stays at the limit.
long long lenientInteger(const char* text);

// The strict reading of a price or a quantity: an optional sign, digits
// with at most one decimal point, an optional exponent ("-12.5", "3.",
// ".5", "1e3"). Anything else is not a number: nullopt, as for the empty
// text, a null text, blanks around the number, and a value beyond the range
// of a double.
std::optional<double> strictDecimal(const char* text);
