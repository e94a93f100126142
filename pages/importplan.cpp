/*
 * planImport hands every CSV row that has some data to one Planner. The first such row is the
 * header: it maps header names to cell positions and checks that the id and name columns exist.
 * Each later row becomes an ImportedProduct, appended in file order, and its problems are recorded
 * alongside it. While line() runs, Planner keeps a pointer to the current row, which cell(),
 * text(), number() and lookup() all read, so those helpers are valid only inside line(). Unknown
 * lookup names go to newLookups when creating them is allowed. done() moves the finished plan out.
 */
#include "importplan.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "big5.h"
#include "big5text.h"
#include "csvreader.h"
#include "numbers.h"

namespace {

// Marks a column the header lacks; cell() then yields an empty view, because no row has that many
// cells.
constexpr size_t noColumn = static_cast<size_t>(-1);

bool isBlank(const CsvRow& row) {
  for (const std::string& cell : row.cells) {
    if (!cell.empty()) return false;
  }
  return true;
}

// Faults separated by single blanks; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& faults) {
  std::string text;
  for (const std::string& fault : faults) {
    if (!text.empty()) text += ' ';
    text += fault;
  }
  return text;
}

// Plans one line after another; the plan grows as it goes.
class Planner {
 public:
  // lines: about how many the file has, to make room for at once.
  Planner(CsvEncoding encoding, const ImportChoices& choices, const ImportCatalogue& catalogue, size_t lines)
      : choices_(choices), catalogue_(catalogue) {
    plan_.encoding = encoding;
    plan_.products.reserve(lines);
    linesById_.reserve(lines);
    // Filled before header() runs, so columns the header lacks read as empty cells on every line.
    cellOf_.fill(noColumn);
  }

  void header(const CsvRow& row) {
    plan_.headerLine = row.line;
    headerWidth_ = row.cells.size();
    const std::array<std::string_view, importColumnCount> names = {
        "編號"_big5, "名稱"_big5, catalogue_.captions[0], catalogue_.captions[1], catalogue_.captions[2],
        "採購價格"_big5, "銷售價格"_big5, "總存量"_big5, "網站"_big5, "簡介"_big5};
    for (size_t cell = 0; cell < row.cells.size(); cell++) {
      const std::string name = stored(row.cells[cell]).big5;
      if (name.empty()) continue;
      size_t column = 0;
      while (column < importColumnCount && (names[column] != name || cellOf_[column] != noColumn)) column++;
      if (column < importColumnCount) {
        cellOf_[column] = cell;
        plan_.present[column] = true;
      } else {
        plan_.ignoredHeaders.push_back(name);
      }
    }
    // Checked once, against the header, rather than on every line.
    for (const ImportColumn required : {ImportColumn::id, ImportColumn::name}) {
      if (!plan_.has(required)) problem(row.line, required, ImportProblem::missingColumn);
    }
  }

  void line(const CsvRow& row) {
    // Must be set first: every helper below reads the current row through row_.
    row_ = &row;
    ImportedProduct product;
    product.line = row.line;
    product.id = text(ImportColumn::id);
    product.name = text(ImportColumn::name);
    product.website = text(ImportColumn::website);
    product.description = text(ImportColumn::description);
    product.purchasePrice = number(ImportColumn::purchasePrice);
    product.salePrice = number(ImportColumn::salePrice);
    product.totalQuantity = number(ImportColumn::totalQuantity);
    // Relies on the category, style and unit columns following each other in ImportColumn, in
    // LookupTable's order (see lookup()).
    for (size_t t = 0; t < lookupTableCount; t++) product.lookups[t] = lookup(static_cast<LookupTable>(t));
    product.update = checkId(product.id);
    if (plan_.has(ImportColumn::name) && product.name.empty()) problem(row.line, ImportColumn::name, ImportProblem::noName);
    checkRow(row);
    plan_.products.push_back(std::move(product));
  }

  // Callable only on an rvalue, as planImport does with std::move; the planner's plan is empty
  // afterwards.
  ImportPlan done() && { return std::move(plan_); }

  void problem(size_t line, std::optional<ImportColumn> column, ImportProblem problem, std::string detail = {}) {
    plan_.problems.push_back({line, column, problem, std::move(detail)});
  }

 private:
  Big5Text stored(std::string_view cell) const {
    return plan_.encoding == CsvEncoding::utf8 ? big5FromUtf8(cell) : checkedBig5(cell);
  }

  // The cell of column in the current row, as written; empty when the
  // column or the cell is missing.
  std::string_view cell(ImportColumn column) const {
    const size_t at = cellOf_[static_cast<size_t>(column)];
    return at < row_->cells.size() ? std::string_view(row_->cells[at]) : std::string_view();
  }

  std::string text(ImportColumn column) {
    Big5Text converted = stored(withoutFormulaGuard(cell(column)));
    if (!converted.whole()) problem(row_->line, column, ImportProblem::unconvertible, joined(converted.faults));
    return std::move(converted.big5);
  }

  real4 number(ImportColumn column) {
    const std::string written(withoutFormulaGuard(cell(column)));
    // An empty cell stands for 0 and is no problem.
    if (written.empty()) return 0;
    // A number beyond the stored field's range would be kept as an
    // infinity: it counts as no number, as on the product form.
    const std::optional<double> value = strictDecimal(written.c_str());
    // A value such as 1e300 passes strictDecimal but exceeds real4's range, so it is reported as
    // notANumber with the cell as detail.
    if (value && std::abs(*value) <= std::numeric_limits<real4>::max()) return static_cast<real4>(*value);
    problem(row_->line, column, ImportProblem::notANumber, stored(written).big5);
    return 0;
  }

  std::string lookup(LookupTable table) {
    const auto column = static_cast<ImportColumn>(static_cast<size_t>(ImportColumn::category) + static_cast<size_t>(table));
    std::string name = text(column);
    // An empty name means no lookup and is accepted as is.
    if (name.empty() || catalogue_.lookupExists(table, name)) return name;
    auto& created = plan_.newLookups[static_cast<size_t>(table)];
    if (!choices_.createLookups) {
      problem(row_->line, column, ImportProblem::unknownLookup, name);
    } else if (std::find(created.begin(), created.end(), name) == created.end()) {
      created.push_back(name);
    }
    return name;
  }

  // Whether the line updates a stored product.
  bool checkId(const std::string& id) {
    if (!plan_.has(ImportColumn::id)) return false;
    if (id.empty()) {
      problem(row_->line, ImportColumn::id, ImportProblem::noId);
      return false;
    }
    const auto [earlier, first] = linesById_.emplace(id, row_->line);
    if (!first) {
      problem(row_->line, ImportColumn::id, ImportProblem::idRepeated, std::to_string(earlier->second));
    }
    // The stored count is checked even for a repeated id. update is true whenever a stored product
    // has the id, including the idOfSeveral and idUsed cases that leave a problem behind.
    const size_t stored = catalogue_.productsWithId(id);
    if (stored == 0) return false;
    if (stored > 1) {
      problem(row_->line, ImportColumn::id, ImportProblem::idOfSeveral);
    } else if (!choices_.updateExisting) {
      problem(row_->line, ImportColumn::id, ImportProblem::idUsed);
    }
    return true;
  }

  void checkRow(const CsvRow& row) {
    std::vector<std::string> beyond;
    // Cells right of the header's last column count only when they hold data.
    for (size_t cell = headerWidth_; cell < row.cells.size(); cell++) {
      if (!row.cells[cell].empty()) beyond.push_back(stored(row.cells[cell]).big5);
    }
    if (!beyond.empty()) problem(row.line, std::nullopt, ImportProblem::beyondColumns, joined(beyond));
    if (row.unclosedQuote) problem(row.line, std::nullopt, ImportProblem::unclosedQuote);
  }

  const ImportChoices& choices_;
  const ImportCatalogue& catalogue_;
  ImportPlan plan_;
  std::array<size_t, importColumnCount> cellOf_;
  size_t headerWidth_ = 0;
  const CsvRow* row_ = nullptr;
  std::unordered_map<std::string, size_t> linesById_;
};

}  // namespace

ImportPlan planImport(std::string_view bytes, CsvEncoding encoding, const ImportChoices& choices,
                      const ImportCatalogue& catalogue) {
  // The newline count only sizes the reservations; a quoted newline inside a cell makes it a
  // slight overestimate.
  Planner planner(encoding, choices, catalogue, static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')));
  bool headerRead = false;
  forEachCsvRow(bytes, [&](const CsvRow& row) {
    // Blank rows are skipped before the header too, so the header is the first row that has any
    // data.
    if (isBlank(row)) return;
    if (headerRead) {
      planner.line(row);
    } else {
      planner.header(row);
      headerRead = true;
    }
  });
  // With no header row, the plan has no products, so storable() is false even apart from this
  // problem.
  if (!headerRead) planner.problem(1, std::nullopt, ImportProblem::noRows);
  return std::move(planner).done();
}
