// Importing products from a spreadsheet file: what each line would store
// and everything that stands in its way, worked out without HTTP and
// without the database (the catalogue answers through ImportCatalogue).
//
// The file is the product export's (spreadsheet.h): a header row, then a
// product a row. Columns are found by their headers (編號, 名稱, the three
// captions of the basic setup, 採購價格, 銷售價格, 總存量, 網站, 簡介), in
// any order; 編號 and 名稱 must be there, and a column that is not leaves an
// updated product's field as stored (a new one's empty or 0). Headers of no
// column are listed and their cells left alone. Rows with every cell empty
// (spreadsheets write them below the data) are no lines.
//
// A line's problems name the line and column: no id, no name, a price or
// quantity that is not a number (an empty cell is 0), a category, style or
// unit name the table lacks (unless the choice is to create it), an id a
// stored product has (unless the choice is to update it; never when several
// have it) or an earlier line has, a character Big5 cannot hold, data
// beyond the header's columns, a quote never closed. A plan with any
// problem stores nothing; one without stores every line, nothing else.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv.h"
#include "types.h"

enum class ImportColumn { id, name, category, style, unit, purchasePrice, salePrice, totalQuantity, website, description };
inline constexpr size_t importColumnCount = 10;

// The three lookup tables, in the order of their columns.
enum class LookupTable { category, style, unit };
inline constexpr size_t lookupTableCount = 3;

struct ImportChoices {
  bool createLookups = false;   // an unknown lookup name creates its record; else the line is refused
  bool updateExisting = false;  // a stored product's id updates it; else the line is refused
};

// What the plan asks of the catalogue. Names and ids are Big5.
struct ImportCatalogue {
  std::array<std::string, lookupTableCount> captions;  // the basic setup's: the lookup columns' headers
  std::function<bool(LookupTable, std::string_view name)> lookupExists;
  std::function<size_t(std::string_view id)> productsWithId;
};

enum class ImportProblem {
  noRows,            // the file has no header row
  missingColumn,     // the header lacks a column that must be there
  noId,
  noName,
  notANumber,        // detail: the cell
  unknownLookup,     // detail: the name
  idUsed,            // a stored product's id, and updates are refused
  idOfSeveral,       // several stored products have the id
  idRepeated,        // detail: the earlier line's number
  unconvertible,     // detail: the faults (big5text.h), separated by blanks
  beyondColumns,     // cells with data right of the header's last column
  unclosedQuote,
};

struct LineProblem {
  size_t line = 0;                     // the file's line the row begins on
  std::optional<ImportColumn> column;  // none for a problem of the whole row
  ImportProblem problem = ImportProblem::noRows;
  std::string detail;                  // Big5
  friend bool operator==(const LineProblem&, const LineProblem&) = default;
};

struct ImportedProduct {
  size_t line = 0;
  bool update = false;  // the id is a stored product's, which the line changes
  std::string id, name, website, description;  // Big5
  real4 purchasePrice = 0, salePrice = 0, totalQuantity = 0;
  std::array<std::string, lookupTableCount> lookups;  // the names; empty for none
};

struct ImportPlan {
  CsvEncoding encoding = CsvEncoding::utf8;
  size_t headerLine = 0;  // 0: no header row
  std::array<bool, importColumnCount> present{};
  std::vector<std::string> ignoredHeaders;  // Big5
  std::vector<LineProblem> problems;        // by line
  std::vector<ImportedProduct> products;    // every line, problems or not, in file order
  std::array<std::vector<std::string>, lookupTableCount> newLookups;  // names to create, in order of first use

  bool storable() const { return problems.empty() && !products.empty(); }
  bool has(ImportColumn column) const { return present[static_cast<size_t>(column)]; }
};

ImportPlan planImport(std::string_view bytes, CsvEncoding encoding, const ImportChoices& choices,
                      const ImportCatalogue& catalogue);
