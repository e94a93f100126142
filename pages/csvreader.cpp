/*
 * Reads CSV bytes back into rows. A leading byte-order mark is dropped, and CsvSplitter walks the
 * bytes once, filling one reused row per call. It counts source lines as it goes, so each row
 * knows where it began. forEachCsvRow hands each row to a callback, and readCsv copies them all.
 * detectCsvEncoding and withoutFormulaGuard undo what CsvWriter adds.
 */
#include "csvreader.h"

#include "big5text.h"

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

std::string_view afterByteOrderMark(std::string_view bytes) {
  return bytes.starts_with(byteOrderMark) ? bytes.substr(byteOrderMark.size()) : bytes;
}

// Splits the bytes row by row; `at` and `line` move through them.
class CsvSplitter {
 public:
  explicit CsvSplitter(std::string_view bytes) : bytes_(bytes) {}

  bool done() const { return at_ >= bytes_.size(); }

  // The next row into row, whose cells are reused.
  void next(CsvRow& row) {
    // This is the line where the row begins; newlines inside quotes are counted as they are read,
    // so the next row's line stays right.
    row.line = line_;
    row.unclosedQuote = false;
    size_t cells = 0;
    while (true) {
      if (cells == row.cells.size()) row.cells.emplace_back();
      std::string& cell = row.cells[cells++];
      cell.clear();
      if (!readCell(cell)) row.unclosedQuote = true;
      if (done()) break;
      if (bytes_[at_] != ',') {
        skipLineEnd();
        break;
      }
      at_++;
      if (done()) {
        // A comma that ends the file still gives an empty last cell.
        if (cells == row.cells.size()) row.cells.emplace_back();
        row.cells[cells++].clear();
        break;
      }
    }
    row.cells.resize(cells);
  }

 private:
  // One cell up to the comma or line end that follows it (not consumed);
  // false when the file ended inside its quotes.
  bool readCell(std::string& cell) {
    bool closed = true;
    if (!done() && bytes_[at_] == '"') closed = readQuoted(cell);
    const size_t end = bytes_.find_first_of(",\r\n", at_);
    const size_t stop = end == std::string_view::npos ? bytes_.size() : end;
    // Bytes after a closing quote are kept unquoted: "ab"c, gives abc.
    cell.append(bytes_, at_, stop - at_);
    at_ = stop;
    return closed;
  }

  bool readQuoted(std::string& cell) {
    at_++;  // the opening quote
    while (!done()) {
      const size_t quote = bytes_.find('"', at_);
      const size_t stop = quote == std::string_view::npos ? bytes_.size() : quote;
      countLines(at_, stop);
      cell.append(bytes_, at_, stop - at_);
      at_ = stop;
      if (done()) break;
      at_++;  // the quote
      // A doubled quote becomes one quote in the cell; any other byte after a quote, or the end of
      // the file, closes the cell.
      if (done() || bytes_[at_] != '"') return true;
      cell += '"';
      at_++;
    }
    return false;
  }

  void countLines(size_t from, size_t to) {
    for (size_t i = from; i < to; i++) {
      // CR LF counts as one line, and a lone CR or a lone LF counts as one each.
      if (bytes_[i] == '\n' || (bytes_[i] == '\r' && (i + 1 >= bytes_.size() || bytes_[i + 1] != '\n'))) line_++;
    }
  }

  void skipLineEnd() {
    const bool carriageReturn = bytes_[at_] == '\r';
    at_++;
    if (carriageReturn && !done() && bytes_[at_] == '\n') at_++;
    line_++;
  }

  std::string_view bytes_;
  size_t at_ = 0;
  size_t line_ = 1;
};

bool isFormulaStart(char c) {
  return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r' || c == '\'';
}

}  // namespace

void forEachCsvRow(std::string_view bytes, const std::function<void(const CsvRow&)>& eachRow) {
  CsvSplitter splitter(afterByteOrderMark(bytes));
  CsvRow row;
  // Empty input gives no rows; "\r\n" gives one row with one empty cell.
  while (!splitter.done()) {
    splitter.next(row);
    eachRow(row);
  }
}

std::vector<CsvRow> readCsv(std::string_view bytes) {
  std::vector<CsvRow> rows;
  forEachCsvRow(bytes, [&](const CsvRow& row) { rows.push_back(row); });
  return rows;
}

CsvEncoding detectCsvEncoding(std::string_view bytes) {
  // Pure ASCII passes isUtf8, so it is read as UTF-8.
  return bytes.starts_with(byteOrderMark) || isUtf8(bytes) ? CsvEncoding::utf8 : CsvEncoding::big5;
}

std::string_view withoutFormulaGuard(std::string_view cell) {
  // Only an apostrophe before a formula start is dropped: '=1 gives =1 and ''x gives 'x, while
  // 'abc stays as it is.
  if (cell.size() >= 2 && cell[0] == '\'' && isFormulaStart(cell[1])) return cell.substr(1);
  return cell;
}
