// Spreadsheet files (CSV, RFC 4180) of catalogue data, written without HTTP
// so that the pages and tavro-db write the same files.
//
// Texts are Big5 inside the program. A file goes out either as UTF-8 with a
// byte-order mark (Excel shows Chinese only with the mark) or as Big5.
// Cells are separated by commas, rows end with CR LF, and a cell holding a
// comma, a double quote, CR or LF is quoted with its quotes doubled.
//
// A text cell that begins with = + - @, a tab or CR would be taken for a
// formula by a spreadsheet: it gets an apostrophe in front, which shows it
// as text. A text that begins with an apostrophe gets one more, so that a
// reader of these files drops exactly one leading apostrophe and has the
// text back as it was. Numbers are never prefixed: -5 stays a number.
#pragma once

#include <string>
#include <string_view>

enum class CsvEncoding { utf8, big5 };

// "big5" is Big5; anything else (a missing parameter included) UTF-8.
CsvEncoding csvEncodingNamed(std::string_view name);

class CsvWriter {
 public:
  // A text cell; big5 holds the stored bytes.
  void text(std::string_view big5);
  // A number cell: the shortest text that reads back as the same 4-byte
  // real (12.3, 0, -5, 1e+20).
  void number(float value);
  void number(double value);
  void integer(long long value);
  void endRow();

  // The whole file in encoding. Stored bytes that start no Big5 character
  // come out as U+FFFD in UTF-8 and as they are in Big5.
  std::string finish(CsvEncoding encoding) const;

 private:
  void separate();
  template <class Number>
  void plain(Number value);
  std::string big5_;
  bool rowStarted_ = false;
};
