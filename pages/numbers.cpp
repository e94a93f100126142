/*
 * Formats prices and quantities, and reads integers and decimals from form text. To format, a
 * positive value is split into its floor and its thousandths, which are rounded with small integer
 * steps; the whole part is printed with %.0f, so large values keep every digit. Negatives are
 * formatted as a minus before the positive form. Non-finite values and values near zero become
 * "0".
 */
#include "numbers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

bool nearZero(double value) { return value > -0.0001 && value < 0.0001; }

// A whole number in plain decimal digits, however large.
std::string whole(double value) {
  // The largest double has 309 integral digits, so "%.0f" of any finite value fits in 400 bytes.
  char digits[400];
  std::snprintf(digits, sizeof digits, "%.0f", value);
  return digits;
}

// The whole part W and the thousandths t of a positive value.
struct Split {
  double whole;
  int thousandths;  // 0 .. 1000
};

Split split(double value) {
  const double w = std::floor(value);
  // The 0.0001 nudge lifts values stored just below a thousandth: 12.05 is held as 12.0499…, and
  // becomes 50 rather than 49. A fraction of 0.9999 or more gives 1000.
  return {w, static_cast<int>((value - w + 0.0001) * 1000)};
}

std::string withDigits(double w, const char* separator, int digits) {
  return whole(w) + separator + std::to_string(digits);
}

}  // namespace

std::string formatDecimal(double value, int decimals) {
  if (!std::isfinite(value) || nearZero(value)) return "0";
  if (value < 0) return "-" + formatDecimal(-value, decimals);
  if (decimals == -1) decimals = 2;
  const auto [w, t] = split(value);
  switch (decimals) {
    case 2: {
      // Trace with r = t + 5: t = 4 gives r = 9 and ".00"; t = 45 gives r = 50 and ".05"; t = 499
      // gives r = 504 and ".50"; t = 995 gives r = 1000 and a carry into w + 1.
      const int r = t + 5;
      if (r <= 9) return whole(w) + ".00";
      if (r <= 99) return withDigits(w, ".0", r / 10);
      if (r <= 999) return withDigits(w, ".", r / 10);
      return whole(w + 1) + ".00";
    }
    case 1: {
      // t = 949 gives r = 999 and ".9"; t = 950 gives r = 1000 and carries into w + 1.
      const int r = t + 50;
      if (r <= 99) return whole(w) + ".0";
      if (r <= 999) return withDigits(w, ".", r / 100);
      return whole(w + 1) + ".0";
    }
    case 0:
      return whole(t + 500 >= 1000 ? w + 1 : w);
    default:
      return "0";
  }
}

std::string formatQuantity(double value) {
  if (!std::isfinite(value) || nearZero(value)) return "0";
  if (value < 0) return "-" + formatQuantity(-value);
  const auto [w, t] = split(value);
  // Trace: 7.996 gives t = 996 and r = 1001, which carries to "8"; 2.5 gives t = 500 and r = 505,
  // which gives "2.50".
  const int r = t + 5;
  if (r <= 9) return whole(w);
  if (r <= 99) return withDigits(w, ".0", r / 10);
  if (r <= 999) return withDigits(w, ".", r / 10);
  return whole(w + 1);
}

db_int4 strictInteger(const char* text) {
  if (text == nullptr) throw NotAnInteger();
  const char* begin = text;
  const char* end = text + std::strlen(text);
  // The sign is skipped only when followed by something other than '-'. A lone "+" and "+-5" are
  // left for from_chars to reject.
  if (*begin == '+' && begin + 1 < end && begin[1] != '-') begin++;  // from_chars takes '-' only
  db_int4 value = 0;
  const auto [stop, error] = std::from_chars(begin, end, value);
  // begin == end catches the empty text. Values beyond 32 bits come back from from_chars with an
  // error and also throw.
  if (error != std::errc() || stop != end || begin == end) throw NotAnInteger();
  return value;
}

long long lenientInteger(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v') text++;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') text++;
  long long value = 0;
  constexpr long long limit = std::numeric_limits<long long>::max();
  for (; *text >= '0' && *text <= '9'; text++) {
    const int digit = *text - '0';
    // The comparison tests whether value * 10 + digit would exceed the limit, without computing
    // the overflowing product. A negative saturated value is -limit, not the minimum long long.
    value = value > (limit - digit) / 10 ? limit : value * 10 + digit;
  }
  return negative ? -value : value;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Where the digits starting at text end.
const char* skipDigits(const char* text) {
  while (isDigit(*text)) text++;
  return text;
}

// Whether text is exactly [sign] digits [. digits] [e [sign] digits], with a
// digit somewhere before the exponent.
bool isDecimalNumber(const char* text) {
  if (*text == '+' || *text == '-') text++;
  const char* integral = text;
  text = skipDigits(text);
  bool digits = text != integral;
  if (*text == '.') {
    const char* fraction = ++text;
    text = skipDigits(text);
    digits = digits || text != fraction;
  }
  // "." alone and "+" alone have no digit and fail here; "1e" fails at the exponent below.
  if (!digits) return false;
  if (*text == 'e' || *text == 'E') {
    text++;
    if (*text == '+' || *text == '-') text++;
    const char* exponent = text;
    text = skipDigits(text);
    if (text == exponent) return false;
  }
  return *text == '\0';
}

}  // namespace

std::optional<double> strictDecimal(const char* text) {
  if (text == nullptr || !isDecimalNumber(text)) return std::nullopt;
  // The '+' is stripped only after validation, which has already rejected "+-1".
  if (*text == '+') text++;  // from_chars takes '-' only
  double value = 0;
  const char* end = text + std::strlen(text);
  const auto [stop, error] = std::from_chars(text, end, value);
  // A value beyond the range of a double makes from_chars report an error, and gives nullopt.
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}
