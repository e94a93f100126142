// The spreadsheet pages: the catalogue out as CSV files (csv.h).
//
//   exportProduct   session, encoding (utf8 | big5; default utf8), and the
//                   product list's category, style, id and name: the
//                   products the list selects (every page of it), greatest
//                   id first. Permission 8.
//   exportLookup    session, encoding, table (category | style | unit): the
//                   whole lookup table in id order. Permission 8.
//
//   importProductForm  session: the form that uploads a CSV file to
//                      previewImport. Permission 8, as every import page.
//   previewImport      an upload page: session (in its URL), and either
//                      file (a CSV file) or token (of the file the session
//                      holds since the last preview); encoding (utf8 | big5;
//                      when missing, recognised from the bytes), lookups
//                      (refuse | create) and existing (refuse | update), the
//                      choices of importplan.h, refuse by default.
//   storeImport        session, token, fingerprint (of the bytes the preview
//                      showed), encoding, lookups, existing.
//
// The preview holds the file (heldupload.h) and shows the choices (to
// preview again with others), every line with what it would store, and
// every problem by line and column; only a file without problems gets the
// store button. The store reads the held bytes again, refuses other bytes
// than the preview's, plans again under the lock (the catalogue may have
// changed since: a plan with problems then shows the preview again under
// "資料有問題, 沒有儲存任何資料.") and stores every line in the page's
// transaction or, when anything fails, nothing ("匯入失敗, 沒有儲存任何資料.").
// A stored file is let go, so the same form sent twice stores once.
//
// The export's reply is the file itself, as a download ("Content-Disposition:
// attachment"): products.csv with the columns 編號, 名稱, the three captions
// of the basic setup (the records' names), 採購價格, 銷售價格, 總存量, 網站,
// 簡介; category.csv (style.csv, unit.csv) with 編號, 名稱. The session is
// checked under the exclusive lock as every page's is; the rows are then
// read under a shared one, so the file is one consistent state while
// other readers go on.
#pragma once

#include "html.h"
#include "types.h"
#include "wwwapi.h"

bool exportProduct(WWWconnection& con);
bool exportLookup(WWWconnection& con);
bool importProductForm(WWWconnection& con);
bool previewImport(WWWconnection& con);
bool storeImport(WWWconnection& con);

// The product list's export links: the list in UTF-8 and in Big5, carrying
// its filters and search fields as the request gave them, and each lookup
// table (UTF-8) under its caption, and the link to the import form.
void exportLinks(Html& html, const WWWconnection& con, db_int4 session);
