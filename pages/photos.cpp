/*
 * Serves the product photo page. updateProductPhotos checks the session, commits to let the
 * database lock go, and then decodes and stores every uploaded file through takeUploads. It then
 * checks the session again, selects the product and applies at most one change. The names of all
 * written files go into dropped at the start, and files of removed photos are added to them.
 * commitAndRemovePhotoFiles receives that list on each exit after the intake. photoSection draws
 * thumbnails with per-photo buttons and the upload form; each form posts back to this page with
 * the product's oid and version.
 */
#include "photos.h"

#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "login.h"
#include "productphotos.h"

namespace {

// An uploaded file after the intake, before the page takes the lock.
struct Upload {
  std::string filename;
  std::optional<IntakePhotos> photos;  // none: refused
  const Text* refusal = nullptr;       // why, when refused
  std::vector<std::string> files;      // the names written for it
};

const Text& refusalText(PhotoRefusal refusal) {
  switch (refusal) {
    case PhotoRefusal::tooLarge: return "相片太大, 每張不能超過 10MB."_big5;
    case PhotoRefusal::tooManyPixels: return "相片像素太多, 每張不能超過四千萬像素."_big5;
    case PhotoRefusal::notAPicture: break;
  }
  return "不是 JPEG, PNG 或 WebP 圖片."_big5;
}

Upload takeUpload(const UploadedFile& file) {
  Upload upload{std::string(file.filename), std::nullopt, nullptr, {}};
  std::variant<IntakePhotos, PhotoRefusal> taken = takePhoto(file.bytes);
  if (const PhotoRefusal* refusal = std::get_if<PhotoRefusal>(&taken)) {
    upload.refusal = &refusalText(*refusal);
    return upload;
  }
  IntakePhotos& photos = std::get<IntakePhotos>(taken);
  try {
    // The large photo is stored before the thumbnail. If the thumbnail's store throws, the large
    // file's name is already in files, so writtenFiles still lists it. photos stays empty and the
    // upload is reported as refused.
    upload.files.push_back(productPhotoFiles().store(photos.large.jpeg));
    upload.files.push_back(productPhotoFiles().store(photos.thumbnail.jpeg));
    upload.photos = std::move(photos);
  } catch (const std::system_error&) {
    upload.refusal = &"相片儲存錯誤."_big5;
  }
  return upload;
}

// The intake of every chosen file, outside the database lock.
std::vector<Upload> takeUploads(const WWWconnection& con) {
  std::vector<Upload> uploads;
  for (const UploadedFile& file : con.files("photo")) {
    if (file.filename.empty() && file.bytes.empty()) continue;  // no file chosen
    uploads.push_back(takeUpload(file));
  }
  return uploads;
}

// Every file written for the uploads: after the commit, those that no
// record names go.
std::vector<std::string> writtenFiles(const std::vector<Upload>& uploads) {
  std::vector<std::string> names;
  for (const Upload& upload : uploads) names.insert(names.end(), upload.files.begin(), upload.files.end());
  return names;
}

void refuse(Html& messages, const std::string& filename, const Text& why) {
  messages.text(filename).markup(": ").markup(why).markup("<BR>");
}

bool addUploads(const std::vector<Upload>& uploads, dbReference<Product> product, db_int4 session, Html& messages) {
  // Every upload is tried even after one fails, so each refused file gets its own message line.
  // The result is true when at least one photo was attached, which decides whether the version is
  // bumped.
  bool added = false;
  for (const Upload& upload : uploads) {
    if (!upload.photos) {
      refuse(messages, upload.filename, *upload.refusal);
      continue;
    }
    try {
      if (addProductPhoto(product, *upload.photos, sessionEmployee(session))) {
        added = true;
      } else {
        refuse(messages, upload.filename, "相片太多, 每個產品最多 8 張相片."_big5);
      }
    } catch (const std::system_error&) {
      refuse(messages, upload.filename, "相片儲存錯誤."_big5);
    }
  }
  return added;
}

// The change the request asks for; whether the product's photos changed.
// Names of files a removed photo held go into dropped.
bool changePhotos(WWWconnection& con, const std::vector<Upload>& uploads, dbReference<Product> product,
                  db_int4 session, Html& messages, std::vector<std::string>& dropped) {
  // One change per request: remove wins over main, and main over uploads. When either button was
  // pressed, any uploaded files were still stored by the intake, but no record names them.
  if (const char* remove = con.param("remove")) {
    const std::vector<std::string> names = removeProductPhoto(product, strictInteger(remove));
    dropped.insert(dropped.end(), names.begin(), names.end());
    return !names.empty();
  }
  if (const char* main = con.param("main")) return makeMainPhoto(product, strictInteger(main));
  return addUploads(uploads, product, session, messages);
}

// A one-button form posting to the photo page.
void photoButton(Html& html, db_int4 session, db_int4 productOid, db_int1 version, Markup field, db_int4 photoOid,
                 const Text& label) {
  // Uses the same page and multipart encoding as the upload form and carries the product's oid and
  // version. The version check therefore applies to a button press too. field is "remove" or
  // "main", and its value is the photo's oid.
  html.markup("<FORM style='display:inline' action='?page=updateProductPhotos&session=")
      .number(session)
      .markup("' method=post enctype=multipart/form-data>");
  hiddenOidAndVersion(html, productOid, version);
  html.markup("<INPUT type=hidden name=").markup(field).markup(" value=").number(photoOid).markup(">");
  html.markup("<INPUT class=button type=submit value='").markup(label).markup("'></FORM>");
}

}  // namespace

void photoSection(Html& html, db_int4 session, db_int4 productOid, db_int1 version, dbReference<Product> product) {
  html.markup("<P><TABLE bgcolor=#FFFFCC width=780><TR><TD width=110>相片:<TD>"_big5);
  const std::vector<PhotoView> photos = photosOf(product);
  for (size_t i = 0; i < photos.size(); i++) {
    html.markup("<DIV style='display:inline-block;margin:4px;text-align:center'><img class=thumb src=")
        .attr("photos/" + photos[i].thumbnail)
        .markup(" alt=''><BR>");
    if (i == 0) {
      html.markup("主相片 "_big5);
    } else {
      photoButton(html, session, productOid, version, "main", photos[i].oid, "設為主相片"_big5);
    }
    photoButton(html, session, productOid, version, "remove", photos[i].oid, "刪除"_big5);
    html.markup("</DIV>");
  }
  html.markup("<TR><TD><TD><FORM action='?page=updateProductPhotos&session=")
      .number(session)
      .markup("' method=post enctype=multipart/form-data>");
  hiddenOidAndVersion(html, productOid, version);
  html.markup("<INPUT type=file name=photo multiple accept='image/jpeg,image/png,image/webp'>")
      .markup("<INPUT class=button type=submit value=加入相片> (最多 8 張; JPEG, PNG 或 WebP, 每張不超過 10MB)"_big5)
      .markup("</FORM></TABLE>");
}

bool updateProductPhotos(WWWconnection& con) {
  // No picture is decoded for a request without a valid session. That check
  // takes the lock, which is let go again: the pictures are read and written
  // outside it, and only the records' change waits for it (checking the
  // session once more).
  if (checkSession(con, permitProducts) == 0) return true;
  // Ends the transaction the first checkSession began, before the slow intake. The second
  // checkSession below begins a new one, since the session may have ended in between.
  pageDatabase().commit();
  const std::vector<Upload> uploads = takeUploads(con);
  // dropped starts as every file the intake wrote. After the commit, only those no record names
  // are removed, so files of attached photos are kept.
  std::vector<std::string> dropped = writtenFiles(uploads);
  const db_int4 session = checkSession(con, permitProducts);
  tavroCursor<Product> products(dbCursorForUpdate);
  const std::optional<db_int4> oid =
      session != 0 ? selectByOid(con, products, "產品錯誤."_big5) : std::optional<db_int4>();
  if (!oid) {
    commitAndRemovePhotoFiles(dropped);
    return true;
  }
  std::string messageText;
  Html messages(messageText);
  Product& product = *products.get();
  if (!versionMatches(con.param("version"), product.version)) {
    messages.markup("資料版本錯誤, 有其他員工更改這資料, 以下是更新版本, 請重新更改.<BR>"_big5);
  } else if (changePhotos(con, uploads, products.currentId(), session, messages, dropped)) {
    // The bump makes every form still showing the old version fail versionMatches, including
    // buttons on a copy of this page open elsewhere.
    product.version = static_cast<db_int1>(product.version + 1);
    product.modifiedBy = sessionEmployee(session);
    products.update();
  }
  Html html(con);
  pageHeader(html, "更改產品相片"_big5);
  if (!messageText.empty()) redMessage(html, messageText);
  html.markup("<CENTER>");
  photoSection(html, session, *oid, product.version, products.currentId());
  html.markup("<P><input type=button class=button value='返回更改產品' onClick=\"location='?page=updateProductForm&session="_big5)
      .number(session)
      .markup("&oid=")
      .number(*oid)
      .markup("';\"></CENTER>");
  pageFooter(html);
  commitAndRemovePhotoFiles(dropped);
  return true;
}
