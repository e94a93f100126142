#include "products.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "changelog.h"
#include "login.h"
#include "photos.h"
#include "productphotos.h"
#include "searchlist.h"
#include "spreadsheet.h"

namespace {

// ---------------------------------------------------------------------------
// The lookup tables' selection lists

// The names of a lookup table's records by object id, for the list's rows.
class LookupNames {
 public:
  void add(oid_t id, const char* name) { names_.emplace_back(id, name); }
  // Empty when id names none of the records (no reference, or a removed
  // record).
  std::string_view nameOf(oid_t id) const {
    for (const auto& [recordId, name] : names_) {
      if (recordId == id) return name;
    }
    return {};
  }

 private:
  std::vector<std::pair<oid_t, std::string>> names_;
};

// Every record of a lookup table in `id` order as the options of a select:
// "<option value=", its oid, " selected>" or ">", its name, "</option>".
// isSelected(record, object id, position from 0) picks the chosen ones.
template <class T, class Selected>
LookupNames writeOptions(Html& html, Selected isSelected) {
  LookupNames names;
  tavroCursor<T> records;
  size_t position = 0;
  for (T* record = records.select("order by id") != 0 ? records.get() : nullptr; record != nullptr;
       record = records.nextAndFetch(), position++) {
    const oid_t id = records.currentId().getOid();
    html.markup("<option value=").number(record->oid);
    if (isSelected(*record, id, position)) {
      html.markup(" selected>");
    } else {
      html.markup(">");
    }
    html.text(record->name).markup("</option>");
    names.add(id, record->name);
  }
  return names;
}

// The name of the lookup record ref leads to; empty when it leads nowhere.
template <class T>
std::string nameOf(dbReference<T> ref) {
  tavroCursor<T> records;
  const T* record = records.checkedAt(ref);
  return record != nullptr ? record->name : "";
}

// A form's lookup value (the chosen record's oid) as a reference. A number
// that names no record of the table (one removed meanwhile, or a made-up
// number) gives no reference rather than one that leads nowhere.
template <class T>
dbReference<T> chosenReference(const char* value) {
  const long long number = lenientInteger(value);
  if (number <= 0 || number > UINT32_MAX) return {};
  tavroCursor<T> records;
  const auto id = static_cast<oid_t>(number);
  return records.isRecordId(id) ? dbReference<T>(id) : dbReference<T>();
}

// ---------------------------------------------------------------------------
// Reading and showing a product

// The form's values into product; its texts point at the request's
// parameters, which live until the page returns. The prices are read in
// order until the first that is not a number: it and the ones after it are
// 0.
void readProductForm(WWWconnection& con, Product& product) {
  product.id = textParam(con, "id");
  product.name = textParam(con, "name");
  product.website = textParam(con, "website");
  product.description = textParam(con, "description");
  product.category = chosenReference<ProductCategory>(con.param("category"));
  product.style = chosenReference<ProductStyle>(con.param("style"));
  product.unit = chosenReference<ProductUnit>(con.param("unit"));
  const std::pair<const char*, real4*> numbers[] = {
      {"purchasePrice", &product.purchasePrice},
      {"salePrice", &product.salePrice},
      {"totalQuantity", &product.totalQuantity},
  };
  for (const auto& [name, field] : numbers) *field = 0;
  for (const auto& [name, field] : numbers) {
    // A number beyond the range of the stored field would be kept as an
    // infinity: it counts as no number.
    const std::optional<double> value = strictDecimal(con.param(name));
    if (!value || std::abs(*value) > std::numeric_limits<real4>::max()) break;
    *field = static_cast<real4>(*value);
  }
}

bool startsWithAnyCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); i++) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The product's web address as a link. Only an http or https address is
// the link's target: a "javascript:" one would run in the visitor's
// browser, so any other points at "#" and is only shown.
void webLink(Html& html, const char* website) {
  const std::string_view address = website != nullptr ? website : "";
  const bool web = startsWithAnyCase(address, "http://") || startsWithAnyCase(address, "https://");
  html.markup("<a href=")
      .attr(web ? address : std::string_view("#"))
      .markup(" target='_blank'>")
      .text(address)
      .markup("</a>");
}

void productDisplay(Html& html, const PageSettings& setup, const Product& product) {
  html.markup("<CENTER><TABLE bgcolor=#FFFFCC width=780>")
      .markup("<TR><TD width=110>編號:<TD>"_big5)
      .text(product.id)
      .markup("<TR><TD>")
      .text(setup.productCategory)
      .markup(":<TD>")
      .text(nameOf(product.category))
      .markup("<TR><TD>")
      .text(setup.productStyle)
      .markup(":<TD>")
      .text(nameOf(product.style))
      .markup("<TR><TD>")
      .text(setup.productUnit)
      .markup(":<TD>")
      .text(nameOf(product.unit))
      .markup("<TR><TD>名稱:<TD>"_big5)
      .text(product.name)
      .markup("<TR><TD>網站:<TD>"_big5);
  webLink(html, product.website);
  html.markup("<TR><TD>銷售價格:<TD>"_big5)
      .text(formatDecimal(product.salePrice))
      .markup("<TR><TD>簡介:<TD>"_big5)
      .text(product.description)
      .markup("</TABLE></CENTER>");
}

// "最近更改員工" and the name of the employee who last saved the product,
// when that employee still exists.
void lastChangedBy(Html& html, dbReference<Employee> employee) {
  BoundQuery q;
  q.text("oid=").integer(static_cast<db_int4>(employee.getOid()));
  tavroCursor<Employee> employees;
  if (employees.select(q) == 0) return;
  html.markup("&nbsp;&nbsp;&nbsp;最近更改員工: "_big5).text(employees->name);
}

// The id an empty form suggests: the greatest id (in text order) read as a
// number, plus one; 10000 when there is no product; none when the greatest
// id does not start with a positive number.
void suggestedId(Html& html) {
  tavroCursor<Product> products;
  if (products.select("order by id desc") == 0) {
    html.markup(" value='10000'>");
    return;
  }
  const long long greatest = lenientInteger(products->id);
  if (greatest > 0) {
    html.markup(" value=").attr(std::to_string(static_cast<unsigned long long>(greatest) + 1)).markup(">");
  } else {
    html.markup(">");
  }
}

// A lookup field's options in the product form: the record the product
// refers to is chosen, or the first one in an empty form.
template <class T>
void formOptions(Html& html, const Product* product, dbReference<T> chosen) {
  writeOptions<T>(html, [&](const T&, oid_t id, size_t position) {
    return product == nullptr ? position == 0 : id == chosen.getOid();
  });
}

// The product form's table; product null for an empty form (with the
// suggested id and "http://" as the web address).
void productFormTable(Html& html, const PageSettings& setup, const Product* product) {
  if (product != nullptr) lastChangedBy(html, product->modifiedBy);
  html.markup("<P><TABLE bgcolor=#FFFFCC>").markup("<TR><TD width=110>編號:<TD><input type=text name=id"_big5);
  if (product != nullptr) {
    html.markup(" value=").attr(product->id).markup(">");
  } else {
    suggestedId(html);
  }
  html.markup("<TR><TD>").text(setup.productCategory).markup(":<TD><select name=category>");
  formOptions(html, product, product != nullptr ? product->category : dbReference<ProductCategory>());
  html.markup("</select>").markup("&nbsp;&nbsp;&nbsp;").text(setup.productStyle).markup(": <select name=style>");
  formOptions(html, product, product != nullptr ? product->style : dbReference<ProductStyle>());
  html.markup("</select>").markup("&nbsp;&nbsp;&nbsp;").text(setup.productUnit).markup(": <select name=unit>");
  formOptions(html, product, product != nullptr ? product->unit : dbReference<ProductUnit>());
  html.markup("</select>").markup("<TR><TD>名稱:<TD><input type=text name=name size=110"_big5);
  if (product != nullptr) html.markup(" value=").attr(product->name);
  html.markup("><TR><TD>採購價格:<TD><input type=text name=purchasePrice size=110"_big5);
  if (product != nullptr) html.markup(" value=").attr(formatDecimal(product->purchasePrice));
  html.markup("><TR><TD>銷售價格:<TD><input type=text name=salePrice size=110"_big5);
  if (product != nullptr) html.markup(" value=").attr(formatDecimal(product->salePrice));
  html.markup("><TR><TD>總存量:<TD><input type=text name=totalQuantity size=110"_big5);
  if (product != nullptr) html.markup(" value=").attr(formatQuantity(product->totalQuantity));
  html.markup("></TR><TR><TD>網站:<TD><input type=text name=website size=110 "_big5);
  if (product != nullptr) {
    html.markup(" value=").attr(product->website);
  } else {
    html.markup(" value='http://'");
  }
  html.markup("></TR><TR><TD>簡介:<TD><textarea name=description rows=20 cols=100 wrap=VIRTUAL>"_big5);
  if (product != nullptr) html.text(product->description);
  html.markup("</textarea></TR></TABLE>");
}


// ---------------------------------------------------------------------------
// The list

// One of the list's two filters (category, style).
struct Filter {
  long long chosen = 0;  // the request's number; 0: all
  oid_t record = 0;      // the object id of the record whose oid it is; 0: none
  LookupNames names;     // of every record of the table, for the rows
};

// The filter's label and select: "所有" and the records of the table, the
// chosen one selected.
template <class T>
Filter writeFilter(Html& html, const std::string& caption, Markup open, const char* parameter) {
  Filter filter;
  filter.chosen = lenientInteger(parameter);
  html.text(caption).markup(":").markup(open);
  if (filter.chosen == 0) {
    html.markup("<option value=0 selected>所有</option>"_big5);
  } else {
    html.markup("<option value=0 >所有</option>"_big5);
  }
  filter.names = writeOptions<T>(html, [&](const T& record, oid_t id, size_t) {
    if (record.oid != filter.chosen) return false;
    filter.record = id;
    return true;
  });
  html.markup("</select>");
  return filter;
}

// Products referring to the filter's record. A number that is no record's
// oid matches nothing. Comparing the references themselves (instead of
// following them to the record's oid) finds the same products, and a
// product whose reference leads nowhere cannot make the selection fail.
template <class T>
void filterCondition(BoundQuery& q, QueryText field, const Filter& filter) {
  if (filter.chosen == 0) return;
  if (filter.record != 0) {
    q.andText(field).reference(dbReference<T>(filter.record));
  } else {
    q.andText("false");
  }
}

// A name search ignores the id and the filters; an id search the filters.
void listCondition(BoundQuery& q, const char* id, const char* name, const Filter& category, const Filter& style) {
  if (name != nullptr) {
    q.text("name like ").containing(name);
  } else if (id != nullptr) {
    q.text("id=").string(id);
  } else {
    filterCondition<ProductCategory>(q, "category=", category);
    filterCondition<ProductStyle>(q, "style=", style);
  }
}

// A filter read from the request alone, for a page that shows no select.
template <class T>
Filter requestedFilter(const char* parameter) {
  Filter filter;
  filter.chosen = lenientInteger(parameter);
  if (filter.chosen <= 0 || filter.chosen > INT32_MAX) return filter;
  BoundQuery q;
  q.text("oid=").integer(static_cast<db_int4>(filter.chosen));
  tavroCursor<T> records;
  if (records.select(q) != 0) filter.record = records.currentId().getOid();
  return filter;
}

const char* givenText(const WWWconnection& con, const char* name) {
  const char* value = con.param(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

db_int4 permissionOf(db_int4 session) {
  tavroCursor<Employee> employees;
  const Employee* employee = employees.checkedAt(sessionEmployee(session));
  return employee != nullptr ? employee->permission : 0;
}

// The session check of the update form and the update: the product pages'
// bit, and the update bit too, which the list's link alone cannot enforce.
db_int4 checkUpdateSession(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitProducts);
  if (session == 0 || (permissionOf(session) & permitUpdateProduct) != 0) return session;
  errorPage(con, "員工沒有使用這功能的權限."_big5);
  return 0;
}

// The list's table head and rows. A row's links follow the permission of
// the session's employee; a visitor gets the view link only.
class ProductRows {
 public:
  ProductRows(const PageSettings& setup, const Filter& category, const Filter& style, db_int4 session)
      : setup_(setup),
        category_(category),
        style_(style),
        session_(session),
        permission_(session != 0 ? permissionOf(session) : 0) {}

  void head(Html& html) const {
    html.markup("<P><Table id=oTable width=780 border=1><TR><TH width=50>")
        .text(setup_.productCategory)
        .markup("<TH width=50>")
        .text(setup_.productStyle)
        .markup("<TH width=50>編號<TH width=70>相片<TH>名稱<TH width=70>銷售價格<TH width=100>網站<TH width=60>功能</TR>"_big5);
  }

  void row(Html& html, const Product& product, dbReference<Product> ref) const {
    html.markup("<TR><TD>")
        .text(category_.names.nameOf(product.category.getOid()))
        .markup("<TD>")
        .text(style_.names.nameOf(product.style.getOid()))
        .markup("<TD>")
        .text(product.id)
        .markup("<TD>");
    thumbnailLink(html, ref, product.oid);
    html.markup("<TD>").text(product.name).markup("<TD>").text(formatDecimal(product.salePrice)).markup("<TD>");
    webLink(html, product.website);
    html.markup("<TD><a href='?page=selectProduct&oid=").number(product.oid).markup("'>檢視</a>"_big5);
    if ((permission_ & permitUpdateProduct) != 0) {
      html.markup(" / ");
      recordLink(html, "updateProductForm", session_, product.oid, "更改"_big5);
    }
    if ((permission_ & permitDeleteProduct) != 0) {
      html.markup(" / ");
      recordLink(html, "deleteProductForm", session_, product.oid, "刪除"_big5);
    }
    html.markup("</TR>");
  }

 private:
  const PageSettings& setup_;
  const Filter& category_;
  const Filter& style_;
  db_int4 session_;
  db_int4 permission_;
};

// A `session` that reads as a positive number makes a request a staff
// member's; anything else is a visitor's.
bool isVisitor(const WWWconnection& con) { return lenientInteger(con.param("session")) <= 0; }

uint64_t catalogueGeneration() {
  uint64_t changes = 0;
  for (const dbTableDescriptor* table : applicationTables) {
    if (table != dbTableOf<LoginSession>()) changes += table->changes;
  }
  return changes;
}

}  // namespace

void backToProductList(Html& html, db_int4 session) {
  html.markup("<input type=button class=button value='返回列表' onClick=\"location='?page=searchProduct&session="_big5)
      .number(session)
      .markup("';\">");
}

const SharedReply publicCatalogue = {isVisitor, catalogueGeneration};

bool searchProduct(WWWconnection& con) {
  // A staff member's list checks the session; a failed check has written
  // its error page, which is then the whole reply. A visitor's list only
  // reads: visitors are served side by side.
  db_int4 session = 0;
  if (!isVisitor(con)) {
    session = checkSession(con, permitProducts);
    if (session == 0) return true;
  } else {
    beginReadOnlyPage();
  }
  SearchList list(con, "searchProduct", session);
  const PageSettings setup = readBasicSetup();
  Html& html = list.html;
  if (session > 0) {
    pageHeader(html, "產品列表"_big5, "formatTable('oTable');inputForm['name'].focus()");
  } else {
    cataloguePageHeader(html, "產品列表"_big5, "formatTable('oTable');inputForm['name'].focus()");
  }
  list.beginForm();
  const Filter category =
      writeFilter<ProductCategory>(html, setup.productCategory, "<select name=category>", con.param("category"));
  const Filter style = writeFilter<ProductStyle>(html, setup.productStyle, "<select name=style>", con.param("style"));
  if (category.chosen != 0) list.carry("category", category.chosen);
  if (style.chosen != 0) list.carry("style", style.chosen);
  const char* id = list.textField("編號: "_big5, "id");
  const char* name = list.textField("名稱: "_big5, "name");
  html.markup("<P><INPUT class=button type=submit value=尋找>"_big5);
  if (session > 0) {
    html.markup(
            "<input class=button type=button value='加入' onClick=\"location='?page=insertProductForm&session="_big5)
        .number(session)
        .markup("';\">");
    exportLinks(html, con, session);
  }

  // Greatest id first. The T-tree on id walks that order; with nothing
  // chosen, the page walks only as far as its last row.
  BoundQuery q;
  listCondition(q, id, name, category, style);
  const ProductRows rows(setup, category, style, session);
  const auto head = [&](Html& h) { rows.head(h); };
  tavroCursor<Product> products;
  const auto row = [&](Html& h, const Product& p) { rows.row(h, p, products.currentId()); };
  if (q.empty()) {
    BoundQuery order;
    order.text("order by id desc");
    list.showAll(products, order, head, row);
  } else {
    q.text(" order by id desc");
    list.show(products, q, head, row);
  }
  list.end();
  return true;
}

// Public: no session, and the transaction is the one its cursors begin.
bool selectProduct(WWWconnection& con) {
  tavroCursor<Product> products;
  const std::optional<db_int4> oid = selectByOid(con, products, "產品錯誤."_big5);
  if (!oid) return true;
  const PageSettings setup = readBasicSetup();
  Html html(con);
  cataloguePageHeader(html, "檢視產品"_big5, "");
  photoGallery(html, products.currentId());
  productDisplay(html, setup, *products.get());
  html.markup("<P><CENTER><input type=button class=button value='返回列表' onClick=javascript:history.go(-1)>"_big5)
      .markup("</CENTER>");
  pageFooter(html);
  return true;
}

bool insertProductForm(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitProducts);
  if (session == 0) return true;
  const PageSettings setup = readBasicSetup();
  Html html(con);
  pageHeader(html, "加入產品"_big5, "inputForm['name'].focus()");
  html.markup("<CENTER><FORM name=inputForm action= method=post>")
      .markup("<INPUT type=hidden value=insertProduct name=page>");
  hiddenSession(html, session);
  productFormTable(html, setup, nullptr);
  html.markup("<P><INPUT class=button type=submit value=加入>"_big5);
  backToProductList(html, session);
  html.markup("</FORM></CENTER>");
  pageFooter(html);
  return true;
}

bool insertProduct(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitProducts);
  if (session == 0) return true;
  Product product;
  readProductForm(con, product);
  product.modifiedBy = sessionEmployee(session);
  insertWithOwnId(product);
  recordInsert(product, product.modifiedBy);
  const PageSettings setup = readBasicSetup();
  Html html(con);
  pageHeader(html, "成功加入產品"_big5);
  productDisplay(html, setup, product);
  html.markup(
          "<P><CENTER><input type=button class=button value='加入新資料' "
          "onClick=\"location='?page=insertProductForm&session="_big5)
      .number(session)
      .markup("';\">");
  backToProductList(html, session);
  html.markup("</CENTER>");
  pageFooter(html);
  return true;
}

bool updateProductForm(WWWconnection& con) {
  const db_int4 session = checkUpdateSession(con);
  if (session == 0) return true;
  tavroCursor<Product> products;
  const std::optional<db_int4> oid = selectByOid(con, products, "產品錯誤."_big5);
  if (!oid) return true;
  const PageSettings setup = readBasicSetup();
  Html html(con);
  pageHeader(html, "更改產品"_big5);
  html.markup("<CENTER><FORM action= method=post>")
      .markup("<INPUT type=hidden value=updateProduct name=page>");
  hiddenOidAndVersion(html, *oid, products->version);
  hiddenSession(html, session);
  productFormTable(html, setup, products.get());
  html.markup("<P><INPUT class=button type=submit value=更改>"_big5);
  backOnePage(html);
  html.markup("<input type=button class=button value='更改記錄' onClick=\"location='?page=productHistory&session="_big5)
      .number(session)
      .markup("&oid=")
      .number(*oid)
      .markup("';\">");
  html.markup("</FORM>");
  photoSection(html, session, *oid, products->version, products.currentId());
  html.markup("</CENTER>");
  pageFooter(html);
  return true;
}

bool updateProduct(WWWconnection& con) {
  const db_int4 session = checkUpdateSession(con);
  if (session == 0) return true;
  tavroCursor<Product> products(dbCursorForUpdate);
  const std::optional<db_int4> oid = selectByOid(con, products, "產品錯誤."_big5);
  if (!oid) return true;
  Product& product = *products.get();
  const Product before = product;
  const db_int1 stored = product.version;
  readProductForm(con, product);
  product.modifiedBy = sessionEmployee(session);
  const bool current = versionMatches(con.param("version"), stored);
  const PageSettings setup = readBasicSetup();
  Html html(con);
  if (current) {
    product.version = static_cast<db_int1>(stored + 1);
    recordUpdate(before, product, product.modifiedBy);
    products.update();
    pageHeader(html, "成功更改產品"_big5);
    productDisplay(html, setup, product);
    html.markup("<P><CENTER>");
    backToProductList(html, session);
    html.markup("</CENTER>");
    pageFooter(html);
    return true;
  }
  // Nothing is stored; the form carries the stored version, so sending the
  // user's values again succeeds.
  pageHeader(html, "更改產品錯誤"_big5);
  redMessage(html, "資料版本錯誤, 有其他員工更改這資料, 以下是更新版本, 請重新更改.<BR>"_big5);
  html.markup("<CENTER><FORM action= method=post>").markup("<INPUT type=hidden value=updateProduct name=page>");
  hiddenSession(html, session);
  hiddenOidAndVersion(html, *oid, stored);
  productFormTable(html, setup, &product);
  html.markup("<P><INPUT class=button type=submit value=更改>"_big5);
  backToProductList(html, session);
  html.markup("</FORM></CENTER>");
  pageFooter(html);
  return true;
}

bool deleteProductForm(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitDeleteProduct);
  if (session == 0) return true;
  tavroCursor<Product> products;
  const std::optional<db_int4> oid = selectByOid(con, products, "產品錯誤."_big5);
  if (!oid) return true;
  const PageSettings setup = readBasicSetup();
  Html html(con);
  pageHeader(html, "刪除產品確認"_big5);
  productDisplay(html, setup, *products.get());
  html.markup("<P><CENTER>是否確認刪除以上確認<P>"_big5);
  confirmDeleteButtons(html, "deleteProduct", session, *oid);
  html.markup("</CENTER>");
  pageFooter(html);
  return true;
}

bool deleteProduct(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitDeleteProduct);
  if (session == 0) return true;
  tavroCursor<Product> products(dbCursorForUpdate);
  const std::optional<db_int4> oid = selectByOid(con, products, "產品錯誤."_big5);
  if (!oid) return true;
  const PageSettings setup = readBasicSetup();
  Html html(con);
  pageHeader(html, "成功刪除產品"_big5);
  html.markup("<CENTER>以下產品己成功被刪除:<P>"_big5);
  productDisplay(html, setup, *products.get());
  html.markup("<P>");
  backToProductList(html, session);
  html.markup("</CENTER>");
  recordRemoval(*products.get(), sessionEmployee(session));
  const std::vector<std::string> photoFiles = removeAllProductPhotos(products.currentId());
  products.remove();
  pageFooter(html);
  commitAndRemovePhotoFiles(photoFiles);
  return true;
}

size_t selectListedProducts(const WWWconnection& con, tavroCursor<Product>& products) {
  const Filter category = requestedFilter<ProductCategory>(con.param("category"));
  const Filter style = requestedFilter<ProductStyle>(con.param("style"));
  BoundQuery q;
  listCondition(q, givenText(con, "id"), givenText(con, "name"), category, style);
  if (q.empty()) {
    q.text("order by id desc");
  } else {
    q.text(" order by id desc");
  }
  return products.select(q);
}
