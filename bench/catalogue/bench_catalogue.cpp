// The public catalogue under load, beside the same list built from SQLite.
//
//   bench_catalogue fill FOLDER PRODUCTS [PORT]
//       Makes FOLDER/Brakvellion.mem as a first start seeds it, plus 50
//       categories, 50 styles, 50 units and PRODUCTS products (ids 10000
//       up, inserted in a shuffled order), and FOLDER/reference.sqlite with
//       the same rows and an index on the product id. With PORT the stored
//       server setup starts the server by itself on that port (for running
//       the tavro program on the file).
//   bench_catalogue serve FOLDER PORT
//       Serves the program's page table, as the program does (8 workers,
//       1000 connection slots), on 127.0.0.1:PORT from FOLDER, with one more
//       page, searchProductReference: the visitor's product list written
//       from reference.sqlite (one connection per worker, prepared
//       statements) with the same markup. It exists only here. Runs until
//       SIGINT or SIGTERM.
//
// run.sh drives both under wrk and prints the figures.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "login.h"
#include "pagetable.h"
#include "seed.h"
#include "tavrodb.h"

namespace {

namespace fs = std::filesystem;

// Each of the three lookup tables gets this many records, with ids "200" to "249"; a Row's
// category, style and unit are indexes 0 to 49 into those records.
constexpr int lookupRecords = 50;

// ---------------------------------------------------------------------------
// The rows

const char* const words[] = {"紅", "綠", "藍", "茶", "杯", "碗", "盤", "壺", "木",   "竹",   "瓷",   "玻璃",
                             "小", "大", "新", "舊", "圓", "方", "金", "銀", "手工", "精選", "特價", "家用"};
// The number of entries in words, so that random() % wordCount always picks a valid index.
constexpr size_t wordCount = sizeof words / sizeof words[0];

// Rows, lookup names and the SQLite file all hold Big5 bytes made here, so the engine, SQLite and
// the page markup compare the same bytes.
std::string big5(const char* utf8) { return utf8ToBig5(utf8).value(); }

// One generated product as plain strings and numbers, so the same values can go into the engine
// and into SQLite.
struct Row {
  std::string id, name, website, description;
  real4 purchasePrice, salePrice, totalQuantity;
  int category, style, unit;  // 0 .. lookupRecords-1
};

// The fixed seed gives the same rows on every run with the same standard library. Row i gets id
// 10000 + i, a name of two list words plus its id, a purchase price of 0.00 to 999.99 and a sale
// price of twice that; for example, i = 3 gives id "10003".
std::vector<Row> makeRows(int products) {
  std::mt19937 random(20240611);
  std::vector<Row> rows;
  rows.reserve(static_cast<size_t>(products));
  const std::string description =
      big5("本產品由本公司精心挑選, 品質優良, 價格實惠, 歡迎查詢及訂購. 送貨服務覆蓋全港九新界.");
  for (int i = 0; i < products; i++) {
    Row row;
    row.id = std::to_string(10000 + i);
    row.name = big5(words[random() % wordCount]) + big5(words[random() % wordCount]) + " " + row.id;
    row.website = "http://www.example.com/products/" + row.id;
    row.description = description;
    row.purchasePrice = static_cast<real4>(random() % 100000) / 100;
    row.salePrice = row.purchasePrice * 2;
    row.totalQuantity = static_cast<real4>(random() % 500);
    row.category = static_cast<int>(random() % lookupRecords);
    row.style = static_cast<int>(random() % lookupRecords);
    row.unit = static_cast<int>(random() % lookupRecords);
    rows.push_back(std::move(row));
  }
  // The shuffle makes insertion order differ from id order, which the reference list sorts by.
  std::shuffle(rows.begin(), rows.end(), random);
  return rows;
}

// Builds the Big5 kind followed by the number; for example, i = 7 gives the kind and "7". fill and
// fillReference both call it, so the names match in both stores.
std::string lookupName(const char* kind, int i) { return big5(kind) + std::to_string(i); }

template <class T>
std::vector<dbReference<T>> addLookups(dbDatabase& db, const char* kind) {
  std::vector<dbReference<T>> refs;
  for (int i = 0; i < lookupRecords; i++) {
    const std::string id = std::to_string(200 + i);
    const std::string name = lookupName(kind, i);
    T record;
    // record keeps only the c_str pointers, so id and name must stay alive until insertWithOwnId
    // returns; they do, because both live to the end of the iteration.
    record.id = id.c_str();
    record.name = name.c_str();
    refs.push_back(insertWithOwnId(record, db));
  }
  return refs;
}

void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  // Any SQL error prints the statement and ends the process, so fill either completes or stops
  // there.
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, error);
    std::exit(1);
  }
}

sqlite3_stmt* prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  // A length of -1 makes SQLite read the SQL up to its terminating zero.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql.c_str(), sqlite3_errmsg(db));
    std::exit(1);
  }
  return statement;
}

void bindText(sqlite3_stmt* statement, int column, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as a big5() or to_string()
  // result may be destroyed before the statement is stepped.
  sqlite3_bind_text(statement, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// The same rows in SQLite; lookup records keep the object ids the engine
// gave them, so that the same filter values work on both.
void fillReference(const fs::path& file, const std::vector<Row>& rows, const std::vector<oid_t>& productOids,
                   const std::vector<oid_t> (&lookups)[3]) {
  // Removing the old file lets a rerun create the tables anew instead of failing on CREATE TABLE.
  fs::remove(file);
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  exec(db, "PRAGMA journal_mode=WAL");
  // All inserts share one transaction; without it, SQLite would commit each insert on its own.
  exec(db, "BEGIN");
  exec(db, "CREATE TABLE setup(row INTEGER, productCategory TEXT, productStyle TEXT, productUnit TEXT)");
  exec(db, "CREATE TABLE category(oid INTEGER PRIMARY KEY, id TEXT, name TEXT)");
  exec(db, "CREATE TABLE style(oid INTEGER PRIMARY KEY, id TEXT, name TEXT)");
  exec(db, "CREATE TABLE unit(oid INTEGER PRIMARY KEY, id TEXT, name TEXT)");
  exec(db,
       "CREATE TABLE product(oid INTEGER PRIMARY KEY, id TEXT, name TEXT, website TEXT, description TEXT, "
       "purchasePrice REAL, salePrice REAL, totalQuantity REAL, category INTEGER, style INTEGER, unit INTEGER)");
  // The 20 in the row column is the page step that searchProductReference reads back; the three
  // captions are the Big5 texts the engine's setup holds.
  sqlite3_stmt* setup = prepare(db, "INSERT INTO setup VALUES (20, ?, ?, ?)");
  bindText(setup, 1, big5("類別"));
  bindText(setup, 2, big5("種類"));
  bindText(setup, 3, big5("單位"));
  sqlite3_step(setup);
  sqlite3_finalize(setup);
  const char* const tables[] = {"category", "style", "unit"};
  const char* const kinds[] = {"類別", "種類", "單位"};
  for (int t = 0; t < 3; t++) {
    sqlite3_stmt* insert = prepare(db, std::string("INSERT INTO ") + tables[t] + " VALUES (?, ?, ?)");
    for (int i = 0; i < lookupRecords; i++) {
      // The engine's oid for record i becomes the INTEGER PRIMARY KEY, so a filter value from
      // either server selects the same record.
      sqlite3_bind_int64(insert, 1, lookups[t][static_cast<size_t>(i)]);
      bindText(insert, 2, std::to_string(200 + i));
      bindText(insert, 3, lookupName(kinds[t], i));
      sqlite3_step(insert);
      // Resetting lets the prepared insert run again; each column is rebound before the next step.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }
  sqlite3_stmt* insert = prepare(db, "INSERT INTO product VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  for (size_t i = 0; i < rows.size(); i++) {
    const Row& row = rows[i];
    // productOids[i] belongs to rows[i] because fill pushes the oids in the same order as the
    // rows.
    sqlite3_bind_int64(insert, 1, productOids[i]);
    bindText(insert, 2, row.id);
    bindText(insert, 3, row.name);
    bindText(insert, 4, row.website);
    bindText(insert, 5, row.description);
    sqlite3_bind_double(insert, 6, row.purchasePrice);
    sqlite3_bind_double(insert, 7, row.salePrice);
    sqlite3_bind_double(insert, 8, row.totalQuantity);
    // The row's lookup index (0 to 49) becomes the engine oid of that lookup record.
    sqlite3_bind_int64(insert, 9, lookups[0][static_cast<size_t>(row.category)]);
    sqlite3_bind_int64(insert, 10, lookups[1][static_cast<size_t>(row.style)]);
    sqlite3_bind_int64(insert, 11, lookups[2][static_cast<size_t>(row.unit)]);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  exec(db, "CREATE INDEX product_id ON product(id)");
  exec(db, "COMMIT");
  // ANALYZE runs after the commit and gathers statistics that SQLite's query planner uses for the
  // new index.
  exec(db, "ANALYZE");
  sqlite3_close(db);
}

template <class T>
std::vector<oid_t> oidsOf(const std::vector<dbReference<T>>& refs) {
  std::vector<oid_t> oids;
  for (const auto& ref : refs) oids.push_back(ref.getOid());
  return oids;
}

template <class T>
void removeAll() {
  tavroCursor<T> records(dbCursorForUpdate);
  // removeAllSelected runs only when select found at least one record.
  if (records.select() != 0) records.removeAllSelected();
}

// The working directory moves to folder, so "Brakvellion" and "reference.sqlite" are made there.
// The SQLite file is written last because it needs the oids, which exist only after the engine
// inserts.
int fill(const fs::path& folder, int products, int port) {
  fs::create_directories(folder);
  fs::current_path(folder);
  fs::remove("Brakvellion.mem");
  tavroDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  db.setAllowColumnDrop(true);
  if (!db.open("Brakvellion")) return 1;
  seedNewDatabase(db);
  // A port of 0 means none was given, so the stored setup is left as seeded.
  if (port != 0) {
    tavroCursor<ServerSetup> setup(dbCursorForUpdate);
    setup.select();
    setup->port = port;
    setup->autoStart = true;
    setup.update();
  }
  // Exactly the generated rows: no seeded sample product and lookups.
  removeAll<Product>();
  removeAll<ProductCategory>();
  removeAll<ProductStyle>();
  removeAll<ProductUnit>();
  const auto categories = addLookups<ProductCategory>(db, "類別");
  const auto styles = addLookups<ProductStyle>(db, "種類");
  const auto units = addLookups<ProductUnit>(db, "單位");
  const std::vector<Row> rows = makeRows(products);
  std::vector<oid_t> productOids;
  for (const Row& row : rows) {
    Product product;
    // These pointers point into row, which outlives the insert.
    product.id = row.id.c_str();
    product.name = row.name.c_str();
    product.website = row.website.c_str();
    product.description = row.description.c_str();
    product.purchasePrice = row.purchasePrice;
    product.salePrice = row.salePrice;
    product.totalQuantity = row.totalQuantity;
    product.category = categories[static_cast<size_t>(row.category)];
    product.style = styles[static_cast<size_t>(row.style)];
    product.unit = units[static_cast<size_t>(row.unit)];
    productOids.push_back(insertWithOwnId(product, db).getOid());
  }
  // One commit covers all the lookups and products.
  db.commit();
  db.close();
  // The order category, style, unit matches the tables and kinds arrays in fillReference.
  const std::vector<oid_t> lookups[3] = {oidsOf(categories), oidsOf(styles), oidsOf(units)};
  fillReference("reference.sqlite", rows, productOids, lookups);
  return 0;
}

// ---------------------------------------------------------------------------
// The reference page

// One connection per worker thread, with its statements prepared once.
class Reference {
 public:
  // Opened read-only, one per worker thread.
  explicit Reference(const fs::path& file) { sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr); }
  ~Reference() {
    // Every cached statement is finalized before the connection closes.
    for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
    sqlite3_close(db_);
  }

  // The statement for sql, reset and unbound.
  sqlite3_stmt* statement(const std::string& sql) {
    // The first use of an SQL text adds a null entry; writing through this reference stores the
    // prepared statement in the map. Each distinct text has its own entry, so "SELECT count(*)
    // FROM product" and the same query with " WHERE id = ?" are two statements.
    sqlite3_stmt*& statement = statements_[sql];
    if (statement == nullptr) {
      statement = prepare(db_, sql);
    } else {
      // A statement left mid-step or bound by the previous request starts again with no values.
      sqlite3_reset(statement);
      sqlite3_clear_bindings(statement);
    }
    return statement;
  }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> statements_;
};

// serve sets this before any worker starts; each thread's Reference reads it on that thread's
// first call.
fs::path referenceFile;

Reference& reference() {
  // Each worker thread makes its own connection on its first call and closes it when the thread
  // ends, so no connection is used by two threads.
  thread_local Reference connection(referenceFile);
  return connection;
}

const char* text(sqlite3_stmt* statement, int column) {
  const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  // sqlite3_column_text gives null for a NULL value; this returns "" instead. The pointer stays
  // valid only until the next step or reset.
  return value != nullptr ? value : "";
}

// "所有" and the options of a lookup table, as searchProduct writes them;
// returns the names by oid.
std::map<long long, std::string> filterSelect(Html& html, const char* table, Markup open, long long chosen) {
  html.markup(open);
  // A chosen value of 0 means no filter, which is the "所有" option with value 0.
  if (chosen == 0) {
    html.markup("<option value=0 selected>所有</option>"_big5);
  } else {
    html.markup("<option value=0 >所有</option>"_big5);
  }
  std::map<long long, std::string> names;
  // Options follow the lookup ids, "200" to "249".
  sqlite3_stmt* rows = reference().statement(std::string("SELECT oid, name FROM ") + table + " ORDER BY id");
  while (sqlite3_step(rows) == SQLITE_ROW) {
    const long long oid = sqlite3_column_int64(rows, 0);
    html.markup("<option value=").number(oid);
    if (oid == chosen) {
      html.markup(" selected>");
    } else {
      html.markup(">");
    }
    html.text(text(rows, 1)).markup("</option>");
    // The name is copied into a std::string because the column pointer is invalid after the next
    // step.
    names.emplace(oid, text(rows, 1));
  }
  html.markup("</select>");
  return names;
}

// carried holds the filter parameters, already URL-encoded; trusted appends them as they are, so
// the previous and next buttons keep the search.
void pageButton(Html& html, const Text& label, long long index, const std::string& carried) {
  html.markup("<input class=button type=button value='")
      .markup(label)
      .markup("' onClick=\"location='?page=searchProductReference&session=0&index=")
      .number(index)
      .trusted(carried)
      .markup("'\">");
}

void textField(Html& html, const Text& label, Markup name, const char* value, std::string& carried) {
  html.markup(label).markup("<INPUT size=10 name=").markup(name);
  // A missing or empty value writes a bare input and adds nothing to carried.
  if (value == nullptr || *value == '\0') {
    html.markup(">");
    return;
  }
  html.markup(" value=").attr(value).markup(">");
  // A value is added to carried as "&name=value", URL-encoded; for example, id 10003 adds
  // "&id=10003".
  Html(carried).markup("&").markup(name).markup("=").urlPart(value);
}

// The visitor's searchProduct, from SQLite.
bool searchProductReference(WWWconnection& con) {
  Reference& lite = reference();
  const char* indexText = con.param("index");
  const long long index = indexText != nullptr ? strictInteger(indexText) : 0;
  sqlite3_stmt* setup = lite.statement("SELECT row, productCategory, productStyle FROM setup");
  sqlite3_step(setup);
  // The step is at least 1, so paging moves forward even if the stored row count is 0 or negative;
  // the seeded 20 gives a step of 20.
  const long long step = std::max<long long>(sqlite3_column_int(setup, 0), 1);
  const std::string categoryCaption = text(setup, 1);
  const std::string styleCaption = text(setup, 2);

  Html html(con);
  pageHeader(html, "產品列表"_big5, "formatTable('oTable');inputForm['name'].focus()");
  html.markup("<CENTER><FORM name=inputForm action= method=post>")
      .markup("<INPUT type=hidden value=searchProductReference name=page>");
  hiddenSession(html, 0);
  const long long category = lenientInteger(con.param("category"));
  html.text(categoryCaption).markup(":");
  const auto categories = filterSelect(html, "category", "<select name=category>", category);
  const long long style = lenientInteger(con.param("style"));
  html.text(styleCaption).markup(":");
  const auto styles = filterSelect(html, "style", "<select name=style>", style);
  std::string carried;
  // Filter values go into carried so the paging buttons repeat them.
  if (category != 0) carried += "&category=" + std::to_string(category);
  if (style != 0) carried += "&style=" + std::to_string(style);
  const char* id = con.param("id");
  textField(html, "編號: "_big5, "id", id, carried);
  const char* name = con.param("name");
  textField(html, "名稱: "_big5, "name", name, carried);
  html.markup("<P><INPUT class=button type=submit value=尋找>"_big5);

  std::string where;
  std::vector<std::pair<std::string, long long>> values;  // text, or a number when the text is empty
  // A name search takes precedence over an id search, and an id search over the category and style
  // filters; only one branch sets where and values.
  if (name != nullptr && *name != '\0') {
    // SQLite's LIKE reads the text as UTF-8 and misses Big5 matches; byte
    // containment is what the list finds for a search without wildcards.
    where = " WHERE instr(CAST(name AS BLOB), CAST(? AS BLOB)) > 0";
    values.emplace_back(name, 0);
  } else if (id != nullptr && *id != '\0') {
    where = " WHERE id = ?";
    values.emplace_back(id, 0);
  } else {
    // An empty text marks a number to bind. Category is pushed before style, matching the order of
    // the placeholders.
    if (category != 0) values.emplace_back("", category);
    if (style != 0) values.emplace_back("", style);
    if (category != 0 && style != 0)
      where = " WHERE category = ? AND style = ?";
    else if (category != 0)
      where = " WHERE category = ?";
    else if (style != 0)
      where = " WHERE style = ?";
  }
  // Returns the next free placeholder, so LIMIT and OFFSET are bound after the filters. With both
  // filters it binds 1 and 2 and returns 3; with a name it binds 1 and returns 2.
  const auto bind = [&](sqlite3_stmt* statement) {
    int column = 1;
    for (const auto& [textValue, number] : values) {
      if (textValue.empty()) {
        sqlite3_bind_int64(statement, column++, number);
      } else {
        bindText(statement, column++, textValue);
      }
    }
    return column;
  };
  // The count uses the same where as the row query, so the total and the page agree.
  sqlite3_stmt* count = lite.statement("SELECT count(*) FROM product" + where);
  bind(count);
  sqlite3_step(count);
  const long long n = sqlite3_column_int64(count, 0);
  if (n == 0) {
    html.markup("<P>沒有資料"_big5);
  } else {
    // index - step can be negative (index 5 and step 20 give -15); the row query shows the first
    // match for such an index.
    if (index != 0) pageButton(html, "上一頁"_big5, index - step, carried);
    // A next button appears only when more matches remain: with step 20 and n = 45, index 20 gets
    // one for 40, and index 40 gets none because 60 >= 45.
    if (index + step < n) pageButton(html, "下一頁"_big5, index + step, carried);
    // The range shown runs from index + 1 to the smaller of index + step and n; index 40 with n =
    // 45 shows 41 to 45.
    html.markup("<P>總數: "_big5)
        .number(n)
        .markup(" --- 顯示: "_big5)
        .number(index + 1)
        .markup(" 至 "_big5)
        .number(index + step < n ? index + step : n)
        .markup("<P>");
    html.markup("<P><Table id=oTable width=780 border=1><TR><TH width=50>")
        .text(categoryCaption)
        .markup("<TH width=50>")
        .text(styleCaption)
        .markup("<TH width=50>編號<TH>名稱<TH width=100>網站<TH width=60>功能</TR>"_big5);
    // An index beyond the matches shows the first match, as the list does.
    const long long first = index >= 0 && index < n ? index : 0;
    sqlite3_stmt* rows = lite.statement("SELECT id, name, website, oid, category, style FROM product" + where +
                                        " ORDER BY id DESC LIMIT ? OFFSET ?");
    const int column = bind(rows);
    // An index outside 0 to n-1 gets LIMIT 1 and OFFSET 0, so only the first match is listed.
    sqlite3_bind_int64(rows, column, index >= 0 && index < n ? step : 1);
    sqlite3_bind_int64(rows, column + 1, first);
    // An oid with no lookup record gives an empty view and an empty cell. The view points into the
    // map, which outlives the loop.
    const auto nameIn = [](const std::map<long long, std::string>& names, long long oid) {
      const auto found = names.find(oid);
      return found != names.end() ? std::string_view(found->second) : std::string_view();
    };
    // Columns 0 to 5 are id, name, website, oid, category and style, as the SELECT lists them.
    while (sqlite3_step(rows) == SQLITE_ROW) {
      html.markup("<TR><TD>")
          .text(nameIn(categories, sqlite3_column_int64(rows, 4)))
          .markup("<TD>")
          .text(nameIn(styles, sqlite3_column_int64(rows, 5)))
          .markup("<TD>")
          .text(text(rows, 0))
          .markup("<TD>")
          .text(text(rows, 1))
          .markup("<TD><a href=")
          .attr(text(rows, 2))
          .markup(" target='_blank'>")
          .text(text(rows, 2))
          .markup("</a><TD><a href='?page=selectProduct&oid=")
          .number(sqlite3_column_int64(rows, 3))
          .markup("'>檢視</a>"_big5)
          .markup("</TR>");
    }
    html.markup("</TABLE>");
  }
  html.markup("</FORM><P></CENTER>");
  pageFooter(html);
  return true;
}

int serve(const fs::path& folder, int port) {
  // The workers must not take the stop signals; the main thread waits for them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads started later inherit this mask, so only sigwait in the main thread receives SIGINT
  // and SIGTERM.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed then returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  fs::current_path(folder);
  // Stored as an absolute path so that each worker's later open finds the same file.
  referenceFile = fs::absolute("reference.sqlite");
  tavroDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  if (!db.open("Brakvellion")) return 1;
  db.commit();
  setPageDatabase(&db);
  std::ifstream login("login.htm", std::ios::binary);
  // A missing login.htm makes the stream fail, and the login page text is then empty.
  setLoginPageText(std::string(std::istreambuf_iterator<char>(login), std::istreambuf_iterator<char>()));

  // The program's page table is copied, so the extra page is added without changing the table
  // itself.
  std::vector<PageEntry> pages(pageTable, pageTable + pageTableSize);
  pages.push_back({"searchProductReference", searchProductReference});
  HTTPapi api(&db, static_cast<int>(pages.size()), pages.data());
  const std::string address = "127.0.0.1:" + std::to_string(port);
  if (!api.open(address.c_str())) return 1;
  QueueManager queue(api, &db, 8, 1000);
  // The acceptor thread accepts connections while the main thread waits for a stop signal.
  std::thread acceptor([&queue] { queue.acceptLoop(); });
  int signal = 0;
  sigwait(&stopSignals, &signal);
  // stopServer comes before join, so acceptLoop can return.
  queue.stopServer();
  acceptor.join();
  db.close();
  return 0;
}

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s fill FOLDER PRODUCTS [PORT] | serve FOLDER PORT\n", program);
  // Exit code 2 marks a wrong command line.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // A nonempty result from loadTexts ends the program with 1.
  if (!loadTexts().empty()) return 1;
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "fill" && (argc == 4 || argc == 5)) {
    // atoi gives 0 for a missing or non-numeric port, which fill treats as no port.
    return fill(argv[2], std::atoi(argv[3]), argc == 5 ? std::atoi(argv[4]) : 0);
  }
  if (command == "serve" && argc == 4) return serve(argv[2], std::atoi(argv[3]));
  return usage(argv[0]);
}
