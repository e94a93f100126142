// Reading spreadsheet files (CSV): the counterpart of CsvWriter (csv.h),
// and tolerant of what spreadsheet programs write.
//
// Rows end with CR LF, LF or CR alone; cells are separated by commas. A
// cell that begins with a double quote runs to the next quote not doubled,
// and may hold commas, quotes (doubled) and line breaks; what follows its
// closing quote up to the next comma or line end is kept as part of it. A
// quote inside an unquoted cell is an ordinary character. The bytes are
// split as they are: commas, quotes, CR and LF are never part of a UTF-8 or
// Big5 character of more than one byte, so either encoding splits right.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "csv.h"

struct CsvRow {
  size_t line = 0;                 // the file's line (from 1) the row begins on
  std::vector<std::string> cells;  // as in the file's encoding, quotes undone
  bool unclosedQuote = false;      // the file ended inside a quoted cell (it then holds the rest)
};

// The rows of bytes (a leading UTF-8 byte-order mark is no part of the
// first cell). A file that ends with a line break has no empty last row.
std::vector<CsvRow> readCsv(std::string_view bytes);
// The same rows one at a time, for files too large to hold twice: each is
// handed to eachRow in the same CsvRow, whose cells keep their memory.
void forEachCsvRow(std::string_view bytes, const std::function<void(const CsvRow&)>& eachRow);

// The encoding of a file: UTF-8 when it begins with the UTF-8 byte-order
// mark or is UTF-8 throughout (plain ASCII included), otherwise Big5.
CsvEncoding detectCsvEncoding(std::string_view bytes);

// A text cell as its writer meant it: one apostrophe that CsvWriter puts in
// front of a text a spreadsheet would take for a formula (or of one that
// begins with an apostrophe) is dropped; any other text is as it is.
std::string_view withoutFormulaGuard(std::string_view cell);
