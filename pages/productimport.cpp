/*
 * Turns an import plan into database records and answers the plan's questions about the catalogue.
 * catalogueForImport() snapshots the name-to-object-id maps of the three lookup tables, and hands
 * the plan callbacks over them plus a live count of products with a given id. storeImportPlan()
 * first creates the plan's new lookup records, adding them to a fresh copy of those maps. It then
 * inserts or updates each product line, resolving its lookup names through the maps, with a
 * history entry for each change. Indexes 0, 1 and 2 stand for category, style and unit throughout.
 */
#include "productimport.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "changelog.h"
#include "page.h"

namespace {

using NamesToIds = std::unordered_map<std::string, oid_t>;

// Maps each record's name to its object id; when two records share a name, emplace keeps the first
// one met.
template <class T>
NamesToIds lookupIds() {
  NamesToIds ids;
  tavroCursor<T> records;
  // The loop starts at the first record only when select found any; nextAndFetch ends it by
  // returning null.
  for (T* r = records.select() != 0 ? records.get() : nullptr; r != nullptr; r = records.nextAndFetch()) {
    ids.emplace(r->name, records.currentId().getOid());
  }
  return ids;
}

std::array<NamesToIds, lookupTableCount> allLookupIds() {
  return {lookupIds<ProductCategory>(), lookupIds<ProductStyle>(), lookupIds<ProductUnit>()};
}

// The number after the greatest of the table's ids that read as numbers
// (100 for the first).
template <class T>
long long nextLookupNumber() {
  // Starting at 99 makes 100 the first id, and smaller ids never lower it: ids read as 7 and 120
  // give 121, and an empty table gives 100.
  long long greatest = 99;
  tavroCursor<T> records;
  for (T* r = records.select() != 0 ? records.get() : nullptr; r != nullptr; r = records.nextAndFetch()) {
    greatest = std::max(greatest, lenientInteger(r->id));
  }
  return greatest + 1;
}

template <class T>
void createLookups(const std::vector<std::string>& names, NamesToIds& ids, dbReference<Employee> by) {
  // Numbers run on from the table's greatest: three new names after a greatest id of 120 get 121,
  // 122 and 123.
  long long number = nextLookupNumber<T>();
  for (const std::string& name : names) {
    const std::string id = std::to_string(number++);
    T record;
    record.id = id.c_str();
    record.name = name.c_str();
    // The new object id goes into ids, so product lines in this same store that name the lookup
    // can refer to it.
    ids[name] = insertWithOwnId(record).getOid();
    recordInsert(record, by);
  }
}

template <class T>
dbReference<T> referenceTo(const NamesToIds& ids, const std::string& name) {
  const auto found = ids.find(name);
  // A name missing from the map gives a null reference rather than an error.
  return found != ids.end() ? dbReference<T>(found->second) : dbReference<T>();
}

// The line's values into product; with `onlyPresent`, the columns the file
// lacks keep what product holds.
void fill(Product& product, const ImportedProduct& line, const ImportPlan& plan,
          const std::array<NamesToIds, lookupTableCount>& lookups, bool onlyPresent) {
  // Every column is taken on insert; on update, only the columns the plan says the file has.
  const auto take = [&](ImportColumn column) { return !onlyPresent || plan.has(column); };
  // The id is written in both cases; the texts point into line's strings, which must stay alive
  // until the record is written.
  product.id = line.id.c_str();
  if (take(ImportColumn::name)) product.name = line.name.c_str();
  if (take(ImportColumn::website)) product.website = line.website.c_str();
  if (take(ImportColumn::description)) product.description = line.description.c_str();
  if (take(ImportColumn::purchasePrice)) product.purchasePrice = line.purchasePrice;
  if (take(ImportColumn::salePrice)) product.salePrice = line.salePrice;
  if (take(ImportColumn::totalQuantity)) product.totalQuantity = line.totalQuantity;
  if (take(ImportColumn::category)) product.category = referenceTo<ProductCategory>(lookups[0], line.lookups[0]);
  if (take(ImportColumn::style)) product.style = referenceTo<ProductStyle>(lookups[1], line.lookups[1]);
  if (take(ImportColumn::unit)) product.unit = referenceTo<ProductUnit>(lookups[2], line.lookups[2]);
}

void insertProduct(const ImportedProduct& line, const ImportPlan& plan,
                   const std::array<NamesToIds, lookupTableCount>& lookups, dbReference<Employee> by) {
  Product product;
  fill(product, line, plan, lookups, false);
  product.modifiedBy = by;
  insertWithOwnId(product);
  recordInsert(product, by);
}

void updateProduct(const ImportedProduct& line, const ImportPlan& plan,
                   const std::array<NamesToIds, lookupTableCount>& lookups, dbReference<Employee> by) {
  BoundQuery q;
  q.text("id=").string(line.id.c_str());
  tavroCursor<Product> products(dbCursorForUpdate);
  // If the id now matches no product or several, the store stops here with a logic_error.
  if (products.select(q) != 1) throw std::logic_error("an imported product's id is no longer one product's");
  Product& product = *products.get();
  // The copy taken before the change lets recordUpdate log both the old and the new values.
  const Product before = product;
  fill(product, line, plan, lookups, true);
  product.modifiedBy = by;
  // The version is raised as a page's update does, so a form still holding the old version no
  // longer matches it.
  product.version = static_cast<db_int1>(product.version + 1);
  recordUpdate(before, product, by);
  products.update();
}

}  // namespace

ImportCatalogue catalogueForImport() {
  const PageSettings setup = readBasicSetup();
  // The maps are read once and shared with the lambda through a shared_ptr, so the catalogue can
  // be copied and outlive this call. lookupExists answers from this snapshot, while productsWithId
  // queries the database on every call.
  auto names = std::make_shared<const std::array<NamesToIds, lookupTableCount>>(allLookupIds());
  ImportCatalogue catalogue;
  catalogue.captions = {setup.productCategory, setup.productStyle, setup.productUnit};
  catalogue.lookupExists = [names](LookupTable table, std::string_view name) {
    return (*names)[static_cast<size_t>(table)].contains(std::string(name));
  };
  catalogue.productsWithId = [](std::string_view id) {
    const std::string text(id);
    BoundQuery q;
    q.text("id=").string(text.c_str());
    tavroCursor<Product> products;
    return products.select(q);
  };
  return catalogue;
}

ImportCounts storeImportPlan(const ImportPlan& plan, dbReference<Employee> by) {
  // The check comes before any write, so a refused plan leaves the database as it was.
  if (!plan.storable()) throw std::logic_error("an import plan with problems is not stored");
  std::array<NamesToIds, lookupTableCount> lookups = allLookupIds();
  createLookups<ProductCategory>(plan.newLookups[0], lookups[0], by);
  createLookups<ProductStyle>(plan.newLookups[1], lookups[1], by);
  createLookups<ProductUnit>(plan.newLookups[2], lookups[2], by);
  ImportCounts counts;
  // The counts come from the plan's lists: each listed name was created once above.
  for (size_t t = 0; t < lookupTableCount; t++) counts.lookupsCreated[t] = plan.newLookups[t].size();
  // The names' character keys are added once the lines are in: each key
  // row is then written once instead of once for each of its names.
  dbDeferredCharacterKeys nameKeys(pageDatabase());
  for (const ImportedProduct& line : plan.products) {
    if (line.update) {
      updateProduct(line, plan, lookups, by);
      counts.updated++;
    } else {
      insertProduct(line, plan, lookups, by);
      counts.inserted++;
    }
  }
  // Writes the name keys held back since nameKeys was made, now that all the lines are in.
  nameKeys.flush();
  return counts;
}
