/*
 * Reads the stored server setup and fills a new database with its first records. Each record that
 * later ones point to is inserted first, so its reference is in hand when needed: the
 * administrator and the software category, accounting style and set unit all end up in the sample
 * product's fields. removeLoginSessions clears the session records left from the last run.
 */
#include "seed.h"

#include "page.h"
#include "password.h"

namespace {

// Fills only id and name, then inserts through insertWithOwnId. The returned reference is what a
// product's category, style or unit field takes.
template <class T>
dbReference<T> lookupEntry(dbDatabase& db, const char* id, const char* name) {
  T entry;
  entry.id = id;
  entry.name = name;
  return insertWithOwnId(entry, db);
}

}  // namespace

std::optional<ServerSetup> storedServerSetup() {
  tavroCursor<ServerSetup> setups;
  // select() with no condition counts every ServerSetup record. Zero means the database was never
  // seeded; otherwise the first record found stands for the setup.
  if (setups.select() == 0) return std::nullopt;
  return *setups.get();
}

// The seeded texts are Big5, as the pages store what browsers send.
void seedNewDatabase(dbDatabase& db) {
  ServerSetup server;
  server.port = 8001;
  server.autoStart = false;
  db.insert(server);

  const std::string password = hashPassword("vqlmz");
  Employee admin;
  admin.id = "admin";
  admin.password = password.c_str();
  admin.name = "Adminstrator";
  admin.email = "admin@example.com";
  admin.permission = 32767;
  // The administrator's reference is kept only for the sample product's modifiedBy.
  const dbReference<Employee> administrator = insertWithOwnId(admin, db);

  BasicSetup setup;
  setup.row = 20;
  setup.productCategory = "類別"_big5.c_str();
  setup.productStyle = "種類"_big5.c_str();
  setup.productUnit = "單位"_big5.c_str();
  db.insert(setup);

  // Only the first category is kept as a reference; the other two exist just to be listed.
  const auto software = lookupEntry<ProductCategory>(db, "100", "軟件"_big5.c_str());
  lookupEntry<ProductCategory>(db, "101", "硬件"_big5.c_str());
  lookupEntry<ProductCategory>(db, "102", "其他"_big5.c_str());
  const auto accounting = lookupEntry<ProductStyle>(db, "100", "會計"_big5.c_str());
  const auto set = lookupEntry<ProductUnit>(db, "100", "套"_big5.c_str());

  Product product;
  product.id = "10000";
  product.name = "Tavro會計系統 (總帳版)"_big5.c_str();
  product.website = "http://www.example.com/tavro/accounting";
  product.description =
      "Tavro會計系統 (總帳版) 為中小企業而設: 會計科目、傳票、總帳、試算表、損益表和資產負債表一應俱全, "
      "介面簡單易用, 數據即時更新, 月結年結只需按一個鈕."_big5.c_str();
  product.purchasePrice = 250;
  product.salePrice = 500;
  product.totalQuantity = 0;
  product.category = software;
  product.style = accounting;
  product.unit = set;
  product.modifiedBy = administrator;
  insertWithOwnId(product, db);
}

void removeLoginSessions() {
  tavroCursor<LoginSession> sessions(dbCursorForUpdate);
  // The cursor is opened for update because the selected records are removed through it. Removal
  // runs only when select() found records.
  if (sessions.select() != 0) sessions.removeAllSelected();
}
