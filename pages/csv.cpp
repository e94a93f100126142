/*
 * Builds a CSV file cell by cell into one Big5 buffer: separate places the commas and endRow ends
 * each row. finish then hands the buffer out as Big5, or as UTF-8 behind a byte-order mark.
 */
#include "csv.h"

#include <charconv>

#include "big5.h"

CsvEncoding csvEncodingNamed(std::string_view name) { return name == "big5" ? CsvEncoding::big5 : CsvEncoding::utf8; }

namespace {

bool startsLikeAFormula(std::string_view text) {
  if (text.empty()) return false;
  switch (text.front()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
    case '\'':
      return true;
    default:
      return false;
  }
}

// No Big5 trail byte is one of these, so a byte scan of Big5 text is right.
bool needsQuotes(std::string_view text) { return text.find_first_of(",\"\r\n") != std::string_view::npos; }

}  // namespace

void CsvWriter::separate() {
  // Every cell but the first of a row gets a comma before it, so rows stay apart only if endRow
  // runs between them.
  if (rowStarted_) big5_ += ',';
  rowStarted_ = true;
}

void CsvWriter::text(std::string_view big5) {
  separate();
  const bool quoted = needsQuotes(big5);
  if (quoted) big5_ += '"';
  // The guard goes after the opening quote, inside the cell; needsQuotes judged the text alone,
  // and the apostrophe does not change that.
  if (startsLikeAFormula(big5)) big5_ += '\'';
  for (char c : big5) {
    if (c == '"') big5_ += '"';
    big5_ += c;
  }
  if (quoted) big5_ += '"';
}

template <class Number>
void CsvWriter::plain(Number value) {
  separate();
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  big5_.append(digits, result.ptr);
}

void CsvWriter::number(float value) { plain(value); }
void CsvWriter::number(double value) { plain(value); }
void CsvWriter::integer(long long value) { plain(value); }

void CsvWriter::endRow() {
  big5_ += "\r\n";
  rowStarted_ = false;
}

std::string CsvWriter::finish(CsvEncoding encoding) const {
  if (encoding == CsvEncoding::big5) return big5_;
  return "\xEF\xBB\xBF" + big5ToUtf8Replacing(big5_);
}
