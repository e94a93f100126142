// The import pages (spreadsheet.h): the upload form, the preview and the
// store.
#include <memory>
#include <string>

#include "csvreader.h"
#include "heldupload.h"
#include "login.h"
#include "productimport.h"
#include "products.h"
#include "spreadsheet.h"

namespace {

// What the request asks: the held file's encoding and the two choices.
struct ImportRequest {
  // The default is always overwritten by requestedImport.
  CsvEncoding encoding = CsvEncoding::utf8;
  ImportChoices choices;
};

// An empty encoding parameter lets the bytes decide. The upload form sends no encoding, so a first
// preview is detected; the preview and store forms always send one. Any lookups or existing value
// other than create or update means refuse.
ImportRequest requestedImport(const WWWconnection& con, std::string_view bytes) {
  const std::string_view encoding = textParam(con, "encoding");
  ImportRequest request;
  request.encoding = encoding.empty() ? detectCsvEncoding(bytes) : csvEncodingNamed(encoding);
  request.choices.createLookups = std::string_view(textParam(con, "lookups")) == "create";
  request.choices.updateExisting = std::string_view(textParam(con, "existing")) == "update";
  return request;
}

// The plan is made against the catalogue as it is now. The same bytes and choices can therefore
// plan differently at preview and at store.
ImportPlan planOf(std::string_view bytes, const ImportRequest& request) {
  return planImport(bytes, request.encoding, request.choices, catalogueForImport());
}

// The lookup columns take the basic setup's captions, matching the headers of the exported file.
// description leaves the switch and takes the final return.
std::string_view headerOf(ImportColumn column, const PageSettings& setup) {
  switch (column) {
    case ImportColumn::id: return "編號"_big5;
    case ImportColumn::name: return "名稱"_big5;
    case ImportColumn::category: return setup.productCategory;
    case ImportColumn::style: return setup.productStyle;
    case ImportColumn::unit: return setup.productUnit;
    case ImportColumn::purchasePrice: return "採購價格"_big5;
    case ImportColumn::salePrice: return "銷售價格"_big5;
    case ImportColumn::totalQuantity: return "總存量"_big5;
    case ImportColumn::website: return "網站"_big5;
    case ImportColumn::description: break;
  }
  return "簡介"_big5;
}

// Messages that end in ': ' lead into the problem's detail, which problemTable writes right after
// every message. unclosedQuote leaves the switch and takes the final return.
const Text& messageOf(ImportProblem problem) {
  switch (problem) {
    case ImportProblem::noRows: return "檔案沒有資料."_big5;
    case ImportProblem::missingColumn: return "檔案沒有這一欄."_big5;
    case ImportProblem::noId: return "沒有編號."_big5;
    case ImportProblem::noName: return "沒有名稱."_big5;
    case ImportProblem::notANumber: return "不是數字: "_big5;
    case ImportProblem::unknownLookup: return "沒有這名稱的記錄: "_big5;
    case ImportProblem::idUsed: return "編號已被其他產品使用."_big5;
    case ImportProblem::idOfSeveral: return "多個產品使用這編號, 不能更改."_big5;
    case ImportProblem::idRepeated: return "編號與這一行重複: "_big5;
    case ImportProblem::unconvertible: return "Big5 沒有的字元: "_big5;
    case ImportProblem::beyondColumns: return "表頭以外的資料: "_big5;
    case ImportProblem::unclosedQuote: break;
  }
  return "引號沒有結束."_big5;
}

// Exactly one option is marked selected: the second when secondChosen is true, otherwise the
// first.
void choice(Html& html, Markup name, Markup first, const Text& firstLabel, Markup second, const Text& secondLabel,
            bool secondChosen) {
  const auto option = [&](Markup value, const Text& label, bool chosen) {
    html.markup("<option value=").markup(value);
    if (chosen) html.markup(" selected");
    html.markup(">").markup(label).markup("</option>");
  };
  html.markup("<select name=").markup(name).markup(">");
  option(first, firstLabel, !secondChosen);
  option(second, secondLabel, secondChosen);
  html.markup("</select>");
}

// The choices as a form's fields, for the preview again or the store.
void choiceFields(Html& html, const ImportRequest& request) {
  // The selects show the request's values, including a detected encoding, so a repeat preview
  // starts from the last choices.
  html.markup("<TABLE bgcolor=#FFFFCC width=780><TR><TD width=200>編碼:<TD>"_big5);
  choice(html, "encoding", "utf8", "UTF-8"_big5, "big5", "Big5"_big5, request.encoding == CsvEncoding::big5);
  html.markup("<TR><TD>不存在的類別, 種類或單位:<TD>"_big5);
  choice(html, "lookups", "refuse", "拒絕"_big5, "create", "加入"_big5, request.choices.createLookups);
  html.markup("<TR><TD>已使用的產品編號:<TD>"_big5);
  choice(html, "existing", "refuse", "拒絕"_big5, "update", "更改那產品"_big5, request.choices.updateExisting);
  html.markup("</TABLE>");
}

void hiddenHeld(Html& html, std::string_view token, std::string_view bytes) {
  // The fingerprint of the bytes on show travels with the token. storeImport can then refuse held
  // bytes that differ from what this preview displayed.
  html.markup("<INPUT type=hidden name=token value=").attr(token).markup(">");
  html.markup("<INPUT type=hidden name=fingerprint value=").attr(fingerprintOf(bytes)).markup(">");
}

void problemTable(Html& html, const ImportPlan& plan, const PageSettings& setup) {
  html.markup("<P><Table id=problems width=780 border=1><TR><TH width=50>行<TH width=80>欄<TH>問題</TR>"_big5);
  for (const LineProblem& p : plan.problems) {
    // Each problem row gives the file line, then the column header when the problem concerns one
    // column, and leaves the cell empty otherwise.
    html.markup("<TR><TD>").number(static_cast<long long>(p.line)).markup("<TD>");
    if (p.column) html.text(headerOf(*p.column, setup));
    html.markup("<TD>").markup(messageOf(p.problem)).text(p.detail).markup("</TR>");
  }
  html.markup("</Table>");
}

void productRows(Html& html, const ImportPlan& plan, const PageSettings& setup) {
  html.markup("<P><Table id=oTable width=780 border=1><TR><TH>行<TH>動作"_big5);
  // Header cells follow the enum's order and appear only for columns the file has. Each row below
  // writes its cells in the order id, name, category, style, unit, the two prices, quantity,
  // website, description, with the same plan.has test.
  for (size_t c = 0; c < importColumnCount; c++) {
    const auto column = static_cast<ImportColumn>(c);
    if (plan.has(column)) html.markup("<TH>").text(headerOf(column, setup));
  }
  html.markup("</TR>");
  for (const ImportedProduct& p : plan.products) {
    html.markup("<TR><TD>").number(static_cast<long long>(p.line)).markup("<TD>");
    html.markup(p.update ? "更改"_big5 : "加入"_big5);
    // lookups[0], [1] and [2] are the category, style and unit names as the plan holds them.
    const std::pair<ImportColumn, const std::string*> texts[] = {
        {ImportColumn::id, &p.id}, {ImportColumn::name, &p.name}, {ImportColumn::category, &p.lookups[0]},
        {ImportColumn::style, &p.lookups[1]}, {ImportColumn::unit, &p.lookups[2]}};
    for (const auto& [column, value] : texts) {
      if (plan.has(column)) html.markup("<TD>").text(*value);
    }
    const std::pair<ImportColumn, real4> numbers[] = {{ImportColumn::purchasePrice, p.purchasePrice},
                                                      {ImportColumn::salePrice, p.salePrice},
                                                      {ImportColumn::totalQuantity, p.totalQuantity}};
    for (const auto& [column, value] : numbers) {
      // Prices and quantity are real4 values and are shown through formatDecimal.
      if (plan.has(column)) html.markup("<TD>").text(formatDecimal(value));
    }
    if (plan.has(ImportColumn::website)) html.markup("<TD>").text(p.website);
    if (plan.has(ImportColumn::description)) html.markup("<TD>").text(p.description);
    html.markup("</TR>");
  }
  html.markup("</Table>");
}

void summary(Html& html, const ImportPlan& plan, const PageSettings& setup) {
  size_t updates = 0;
  // Updates are counted once; the additions are the remaining products.
  for (const ImportedProduct& p : plan.products) updates += p.update ? 1 : 0;
  html.markup("<P>加入產品: "_big5).number(static_cast<long long>(plan.products.size() - updates));
  html.markup(", 更改產品: "_big5).number(static_cast<long long>(updates));
  const std::string_view captions[] = {setup.productCategory, setup.productStyle, setup.productUnit};
  // newLookups holds one list of names per lookup table, shown under that table's caption.
  for (size_t t = 0; t < lookupTableCount; t++) {
    for (const std::string& name : plan.newLookups[t]) html.markup("<BR>加入"_big5).text(captions[t]).markup(": ").text(name);
  }
  // Each header the plan lists as ignored is shown, so the user sees which file columns will not
  // be stored.
  for (const std::string& header : plan.ignoredHeaders) html.markup("<BR>不匯入的欄: "_big5).text(header);
}

// The preview: the choices (to preview again), what the lines would store
// and what stands in the way; the store button only for a storable plan.
void writePreview(WWWconnection& con, db_int4 session, std::string_view token, std::string_view bytes,
                  const ImportRequest& request, const ImportPlan& plan, std::string_view message) {
  const PageSettings setup = readBasicSetup();
  Html html(con);
  pageHeader(html, "匯入產品預覽"_big5);
  // The message is empty for an ordinary preview. storeImport passes its refusal text when its new
  // plan is not storable.
  if (!message.empty()) redMessage(html, message);
  html.markup("<CENTER><FORM action='?page=previewImport&session=")
      .number(session)
      .markup("' method=post enctype=multipart/form-data>");
  // The repeat-preview form sends the token in place of a file, so uploadedOrHeld finds the held
  // bytes again. Choosing other encodings or choices needs no new upload.
  hiddenHeld(html, token, bytes);
  choiceFields(html, request);
  html.markup("<P><INPUT class=button type=submit value=重新預覽></FORM>"_big5);
  summary(html, plan, setup);
  // A plan with problems never gets the store form. A plan without problems gets it only if
  // storable() is also true.
  if (!plan.problems.empty()) {
    html.markup("<P><FONT color=red>有問題的資料, 不能匯入. 請更改檔案或選擇後再試.</FONT>"_big5);
    problemTable(html, plan, setup);
  } else if (plan.storable()) {
    // The store form posts page=storeImport as a hidden field and repeats the token, the
    // fingerprint and the three choices. The store then plans with the same bytes and choices the
    // preview used.
    html.markup("<FORM action= method=post><INPUT type=hidden name=page value=storeImport>");
    hiddenSession(html, session);
    hiddenHeld(html, token, bytes);
    const auto hidden = [&](Markup name, const char* value) {
      html.markup("<INPUT type=hidden name=").markup(name).markup(" value=").attr(value).markup(">");
    };
    // The encoding is always sent explicitly, so the store never falls back to detecting it from
    // the bytes.
    hidden("encoding", request.encoding == CsvEncoding::big5 ? "big5" : "utf8");
    hidden("lookups", request.choices.createLookups ? "create" : "refuse");
    hidden("existing", request.choices.updateExisting ? "update" : "refuse");
    html.markup("<P><INPUT class=button type=submit value=儲存></FORM>"_big5);
  }
  // The rows come last, after either the problem table or the store button, so they are shown in
  // every case.
  productRows(html, plan, setup);
  html.markup("</CENTER>");
  pageFooter(html);
}

void storedPage(WWWconnection& con, db_int4 session, const ImportCounts& counts) {
  const PageSettings setup = readBasicSetup();
  Html html(con);
  pageHeader(html, "成功匯入產品"_big5);
  html.markup("<CENTER><P>加入產品: "_big5).number(static_cast<long long>(counts.inserted));
  html.markup(", 更改產品: "_big5).number(static_cast<long long>(counts.updated));
  // The captions are in category, style, unit order, indexed the same way as in summary.
  const std::string_view captions[] = {setup.productCategory, setup.productStyle, setup.productUnit};
  for (size_t t = 0; t < lookupTableCount; t++) {
    html.markup(", 加入"_big5).text(captions[t]).markup(": ").number(static_cast<long long>(counts.lookupsCreated[t]));
  }
  html.markup("<P>");
  backToProductList(html, session);
  html.markup("</CENTER>");
  pageFooter(html);
}

// The file the request sends, or else the one the session holds under its
// token; null after the error page.
struct HeldFile {
  std::string token;
  std::shared_ptr<const std::string> bytes;
};

HeldFile uploadedOrHeld(WWWconnection& con, db_int4 session) {
  // A new upload takes precedence over a token. It is held under a new token for the session and
  // read back from the store, so later pages use that held copy.
  for (const UploadedFile& file : con.files("file")) {
    if (file.filename.empty() && file.bytes.empty()) continue;  // no file chosen
    HeldFile held;
    held.token = heldUploads().hold(session, std::string(file.bytes));
    held.bytes = heldUploads().find(session, held.token);
    return held;
  }
  // Without an upload, the form's token selects the held file. An unknown or missing token writes
  // the error page and leaves bytes null, which previewImport checks.
  HeldFile held{textParam(con, "token"), nullptr};
  held.bytes = heldUploads().find(session, held.token);
  if (held.bytes == nullptr) errorPage(con, "找不到上傳的檔案, 請重新上傳."_big5);
  return held;
}

}  // namespace

bool importProductForm(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitProducts);
  if (session == 0) return true;
  Html html(con);
  pageHeader(html, "匯入產品"_big5);
  html.markup("<CENTER><FORM action='?page=previewImport&session=")
      .number(session)
      .markup("' method=post enctype=multipart/form-data>")
      .markup("<TABLE bgcolor=#FFFFCC width=780><TR><TD width=110>CSV 檔案:<TD>"_big5)
      .markup("<INPUT type=file name=file accept='.csv,text/csv'>")
      .markup("<TR><TD><TD>UTF-8 或 Big5, 第一行是表頭 (與匯出的檔案相同); 每個檔案不超過 10MB, 更大的請分成多個檔案.</TABLE>"_big5)
      .markup("<P><INPUT class=button type=submit value=預覽></FORM>"_big5);
  backToProductList(html, session);
  html.markup("</CENTER>");
  pageFooter(html);
  return true;
}

bool previewImport(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitProducts);
  if (session == 0) return true;
  const HeldFile held = uploadedOrHeld(con, session);
  // Null bytes mean the error page has already been written.
  if (held.bytes == nullptr) return true;
  const ImportRequest request = requestedImport(con, *held.bytes);
  // No message is passed: this is an ordinary preview.
  writePreview(con, session, held.token, *held.bytes, request, planOf(*held.bytes, request), {});
  return true;
}

bool storeImport(WWWconnection& con) {
  const db_int4 session = checkSession(con, permitProducts);
  if (session == 0) return true;
  const std::string token = textParam(con, "token");
  const std::shared_ptr<const std::string> bytes = heldUploads().find(session, token);
  if (bytes == nullptr) return errorPage(con, "找不到上傳的檔案, 請重新上傳."_big5);
  // The held bytes must fingerprint the same as the ones the preview showed. Otherwise the user
  // confirmed a different file and must preview again.
  if (fingerprintOf(*bytes) != textParam(con, "fingerprint")) {
    return errorPage(con, "檔案與預覽的不同, 請重新預覽."_big5);
  }
  const ImportRequest request = requestedImport(con, *bytes);
  const ImportPlan plan = planOf(*bytes, request);
  // A plan that is no longer storable goes back to the preview with the refusal message and the
  // same token, so the user can change the choices and try again.
  if (!plan.storable()) {
    writePreview(con, session, token, *bytes, request, plan, "資料有問題, 沒有儲存任何資料.<BR>"_big5);
    return true;
  }
  ImportCounts counts;
  // On failure the held file is not released, so the same token can still be previewed or stored
  // again.
  if (!allOrNothing([&] { counts = storeImportPlan(plan, sessionEmployee(session)); })) {
    return errorPage(con, "匯入失敗, 沒有儲存任何資料."_big5);
  }
  // After release, a resent store form fails at the find above and gets the error page.
  heldUploads().release(session);
  // The result page reports the counts the store returned, not the preview's plan.
  storedPage(con, session, counts);
  return true;
}
