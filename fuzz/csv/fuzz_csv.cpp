// Arbitrary bytes as an imported spreadsheet file (the first byte picks the
// encoding and the two choices): reading, recognising the encoding and
// planning never crash, and a plan stores only what its preview shows: one
// product for each row after the header, from the row's own line, with
// texts that are whole Big5, and nothing at all when any problem is named.
// The store plans again from the same bytes, so the plan must not vary.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "big5.h"
#include "big5text.h"
#include "csvreader.h"
#include "importplan.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

const ImportCatalogue& catalogue() {
  static const ImportCatalogue c = [] {
    ImportCatalogue made;
    made.captions = {utf8ToBig5("類別").value(), utf8ToBig5("種類").value(), utf8ToBig5("單位").value()};
    made.lookupExists = [](LookupTable, std::string_view name) { return name == "A" || name == "\xB3\x6E"; };
    made.productsWithId = [](std::string_view id) -> size_t { return id == "1" ? 1 : id == "2" ? 2 : 0; };
    return made;
  }();
  return c;
}

bool wholeBig5(const std::string& text) { return checkedBig5(text).whole(); }

bool samePlan(const ImportPlan& a, const ImportPlan& b) {
  if (a.problems != b.problems || a.products.size() != b.products.size() || a.newLookups != b.newLookups) return false;
  for (size_t i = 0; i < a.products.size(); i++) {
    const ImportedProduct& x = a.products[i];
    const ImportedProduct& y = b.products[i];
    if (x.line != y.line || x.id != y.id || x.name != y.name || x.description != y.description ||
        x.lookups != y.lookups || x.update != y.update) {
      return false;
    }
  }
  return true;
}

void checkStorable(const ImportPlan& plan, std::string_view file) {
  std::vector<size_t> rowLines;
  for (const CsvRow& row : readCsv(file)) {
    bool blank = true;
    for (const std::string& cell : row.cells) blank = blank && cell.empty();
    if (!blank) rowLines.push_back(row.line);
  }
  check(!rowLines.empty() && rowLines.front() == plan.headerLine && rowLines.size() == plan.products.size() + 1);
  for (size_t i = 0; i < plan.products.size(); i++) {
    const ImportedProduct& p = plan.products[i];
    check(p.line == rowLines[i + 1]);
    check(!p.id.empty() && !p.name.empty());
    check(wholeBig5(p.id) && wholeBig5(p.name) && wholeBig5(p.website) && wholeBig5(p.description));
    for (const std::string& name : p.lookups) check(wholeBig5(name));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
  const CsvEncoding detected = detectCsvEncoding(file);
  check((detected == CsvEncoding::utf8) == (file.starts_with("\xEF\xBB\xBF") || isUtf8(file)));
  const CsvEncoding encoding = (data[0] & 3) == 0 ? detected : (data[0] & 1) != 0 ? CsvEncoding::utf8 : CsvEncoding::big5;
  const ImportChoices choices{(data[0] & 4) != 0, (data[0] & 8) != 0};

  const ImportPlan plan = planImport(file, encoding, choices, catalogue());
  check(samePlan(plan, planImport(file, encoding, choices, catalogue())));
  check(plan.storable() == (plan.problems.empty() && !plan.products.empty()));
  if (plan.storable()) checkStorable(plan, file);
  check(wholeBig5(big5FromUtf8(file).big5));
  return 0;
}
