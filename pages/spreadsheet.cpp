/*
 * Writes the product catalogue and its lookup tables as CSV downloads, and writes the links that
 * ask for them. Each export checks the session, then reads under a shared lock. The product export
 * first loads every category, style and unit name into maps keyed by object id, then writes one
 * row per selected product, so each reference becomes a name without a query per row. sendFile
 * writes the download headers and appends the encoded CSV to the reply.
 */
#include "spreadsheet.h"

#include <string>
#include <utility>
#include <unordered_map>

#include "csv.h"
#include "login.h"
#include "products.h"

namespace {

// The names of a lookup table's records by object id.
template <class T>
std::unordered_map<oid_t, std::string> namesById() {
  std::unordered_map<oid_t, std::string> names;
  tavroCursor<T> records;
  // The keys are the records' object ids, the same values a Product's references give through
  // getOid. The loop starts only when select() found records and ends when nextAndFetch returns
  // null.
  for (T* r = records.select() != 0 ? records.get() : nullptr; r != nullptr; r = records.nextAndFetch()) {
    names.emplace(records.currentId().getOid(), r->name);
  }
  return names;
}

std::string_view nameIn(const std::unordered_map<oid_t, std::string>& names, oid_t id) {
  const auto found = names.find(id);
  // An id with no entry in the map gives an empty cell instead of failing the export.
  return found != names.end() ? std::string_view(found->second) : std::string_view();
}

// Checks the session (the exclusive lock), then ends that transaction and
// reads under a shared lock. 0 after the error page, as checkSession.
db_int4 beginExport(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitProducts);
  if (session == 0) return 0;
  pageDatabase().commit();
  beginReadOnlyPage();
  return session;
}

void sendFile(WWWconnection& con, const char* fileName, const CsvWriter& csv) {
  // The one encoding both names the charset header and is passed to finish, so the bytes sent
  // match what the header declares.
  const CsvEncoding encoding = csvEncodingNamed(textParam(con, "encoding"));
  std::string& reply = con.reply();
  reply += encoding == CsvEncoding::big5 ? "Content-type: text/csv; charset=big5\r\n"
                                         : "Content-type: text/csv; charset=utf-8\r\n";
  reply += "Content-Disposition: attachment; filename=";
  reply += fileName;
  // The blank line ends the headers; everything after it is the file's content.
  reply += "\r\n\r\n";
  reply += csv.finish(encoding);
}

template <class T>
void writeLookups(CsvWriter& csv) {
  csv.text("編號"_big5);
  csv.text("名稱"_big5);
  csv.endRow();
  tavroCursor<T> records;
  // Same loop shape as namesById, but ordered by id, so the file lists the table in id order.
  for (T* r = records.select("order by id") != 0 ? records.get() : nullptr; r != nullptr; r = records.nextAndFetch()) {
    csv.text(r->id);
    csv.text(r->name);
    csv.endRow();
  }
}

}  // namespace

bool exportProduct(WWWconnection& con) {
  if (beginExport(con) == 0) return true;
  const PageSettings setup = readBasicSetup();
  const auto categories = namesById<ProductCategory>();
  const auto styles = namesById<ProductStyle>();
  const auto units = namesById<ProductUnit>();
  CsvWriter csv;
  // The three middle headers are the basic setup's captions, so these column names follow what the
  // setup calls the tables. The import's headerOf uses the same captions.
  for (std::string_view head : {std::string_view("編號"_big5), std::string_view("名稱"_big5),
                                std::string_view(setup.productCategory), std::string_view(setup.productStyle),
                                std::string_view(setup.productUnit), std::string_view("採購價格"_big5),
                                std::string_view("銷售價格"_big5), std::string_view("總存量"_big5),
                                std::string_view("網站"_big5), std::string_view("簡介"_big5)}) {
    csv.text(head);
  }
  csv.endRow();
  tavroCursor<Product> products;
  // selectListedProducts chooses the products from the request. No limit is set on this cursor, so
  // every match is written, not just one page's rows.
  for (Product* p = selectListedProducts(con, products) != 0 ? products.get() : nullptr; p != nullptr;
       p = products.nextAndFetch()) {
    csv.text(p->id);
    csv.text(p->name);
    csv.text(nameIn(categories, p->category.getOid()));
    csv.text(nameIn(styles, p->style.getOid()));
    csv.text(nameIn(units, p->unit.getOid()));
    csv.number(p->purchasePrice);
    csv.number(p->salePrice);
    csv.number(p->totalQuantity);
    csv.text(p->website);
    csv.text(p->description);
    csv.endRow();
  }
  sendFile(con, "products.csv", csv);
  return true;
}

bool exportLookup(WWWconnection& con) {
  if (beginExport(con) == 0) return true;
  const std::string_view table = textParam(con, "table");
  CsvWriter csv;
  if (table == "style") {
    writeLookups<ProductStyle>(csv);
    sendFile(con, "style.csv", csv);
  } else if (table == "unit") {
    writeLookups<ProductUnit>(csv);
    sendFile(con, "unit.csv", csv);
  } else {
    writeLookups<ProductCategory>(csv);
    sendFile(con, "category.csv", csv);
  }
  return true;
}

void exportLinks(Html& html, const WWWconnection& con, db_int4 session) {
  // One product link is written per encoding, and both carry the same search fields.
  for (const char* encoding : {"utf8", "big5"}) {
    html.markup("&nbsp;<a href='?page=exportProduct&session=").number(session).markup("&encoding=").urlPart(encoding);
    for (const char* field : {"category", "style", "id", "name"}) {
      const char* value = con.param(field);
      // Absent or empty fields are left out of the link, so the export does not filter on them.
      if (value == nullptr || *value == '\0') continue;
      html.markup("&").urlPart(field).markup("=").urlPart(value);
    }
    html.markup("'>")
        .markup(std::string_view(encoding) == "big5" ? "匯出CSV (Big5)"_big5 : "匯出CSV (UTF-8)"_big5)
        .markup("</a>");
  }
  const PageSettings setup = readBasicSetup();
  // Each lookup link is labelled with its table's caption from the basic setup. The caption is
  // written through text, so it is escaped.
  const std::pair<const char*, std::string_view> lookups[] = {
      {"category", setup.productCategory}, {"style", setup.productStyle}, {"unit", setup.productUnit}};
  for (const auto& [table, caption] : lookups) {
    html.markup("&nbsp;<a href='?page=exportLookup&session=")
        .number(session)
        .markup("&table=")
        .urlPart(table)
        .markup("'>")
        .markup("匯出"_big5)
        .text(caption)
        .markup("</a>");
  }
  html.markup("&nbsp;<a href='?page=importProductForm&session=").number(session).markup("'>匯入CSV</a>"_big5);
}
