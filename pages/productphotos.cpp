/*
 * Keeps ProductPhoto records in step with the photo files and renders them for the pages. A
 * product's photos are ordered by position, with 0 as the main photo; removing or promoting a
 * photo rewrites the positions to 0, 1, 2 … in the new order. Files are stored before the record
 * naming them is inserted. The remove functions return the names they dropped, so that
 * commitAndRemovePhotoFiles() can delete, after the commit, only the files no record still names.
 * referencedPhotoNames() gives the start-up sweep the full set of names to keep.
 */
#include "productphotos.h"

#include <algorithm>

const PhotoFiles& productPhotoFiles() {
  // Initialised once, on the first call, and shared afterwards; "photos" is relative to the
  // current folder.
  static const PhotoFiles files("photos");
  return files;
}

namespace {

PhotoView viewOf(tavroCursor<ProductPhoto>& photos) {
  const ProductPhoto& p = *photos.get();
  // id is the record's object id, used to reach it again; oid is the number the pages send and
  // compare against.
  return {photos.currentId().getOid(), p.oid, p.large, p.thumbnail, p.width, p.height};
}

// Writes positions 0, 1, ... in the cursor's order (an updating cursor).
void renumber(tavroCursor<ProductPhoto>& photos, const std::vector<oid_t>& order) {
  // Only photos whose position differs are written: for A, B, C, D at 0 to 3, the new order C, A,
  // B, D rewrites three records and leaves D.
  for (size_t position = 0; position < order.size(); position++) {
    ProductPhoto* photo = photos.at(dbReference<ProductPhoto>(order[position]));
    if (photo->position == static_cast<db_int4>(position)) continue;
    photo->position = static_cast<db_int4>(position);
    photos.update();
  }
}

std::vector<oid_t> idsOf(const std::vector<PhotoView>& views) {
  std::vector<oid_t> ids;
  for (const PhotoView& v : views) ids.push_back(v.id);
  return ids;
}

bool namedAnywhere(const std::string& name) {
  BoundQuery q;
  // Equal bytes share one file, and a name may be the large file in one record and the thumbnail
  // in another, so both columns are searched.
  q.text("large=").string(name.c_str()).text(" or thumbnail=").string(name.c_str());
  tavroCursor<ProductPhoto> photos;
  return photos.select(q) != 0;
}

void photoLink(Html& html, const PhotoView& photo, Markup imageClass, const std::string& shown) {
  html.markup("<a href=")
      .attr("photos/" + photo.large)
      .markup("><img class=")
      .markup(imageClass)
      .markup(" src=")
      .attr("photos/" + shown)
      .markup(" alt=''></a>");
}

}  // namespace

std::vector<PhotoView> photosOf(dbReference<Product> product) {
  std::vector<PhotoView> views;
  tavroCursor<ProductPhoto> photos;
  BoundQuery q;
  q.text("product=").reference(product).text(" order by position");
  // A count of 0 leaves no current record to read; otherwise the do-loop reads the first record
  // before moving on.
  if (photos.select(q) == 0) return views;
  do {
    views.push_back(viewOf(photos));
  } while (photos.nextAndFetch() != nullptr);
  return views;
}

void thumbnailLink(Html& html, dbReference<Product> product, db_int4 productOid) {
  BoundQuery q;
  q.text("product=").reference(product).text(" and position=0");
  tavroCursor<ProductPhoto> photos;
  // Without a photo at position 0, nothing is written and the cell stays empty.
  if (photos.select(q) == 0) return;
  html.markup("<a href='?page=selectProduct&oid=")
      .number(productOid)
      .markup("'><img class=thumb src=")
      .attr(std::string("photos/") + photos->thumbnail)
      .markup(" alt=''></a>");
}

void photoGallery(Html& html, dbReference<Product> product) {
  const std::vector<PhotoView> photos = photosOf(product);
  if (photos.empty()) return;
  html.markup("<DIV class=photos>");
  photoLink(html, photos.front(), "mainphoto", photos.front().large);
  if (photos.size() > 1) {
    html.markup("<DIV class=morephotos>");
    for (size_t i = 1; i < photos.size(); i++) photoLink(html, photos[i], "thumb", photos[i].thumbnail);
    html.markup("</DIV>");
  }
  html.markup("</DIV>");
}

bool addProductPhoto(dbReference<Product> product, const IntakePhotos& photo, dbReference<Employee> by) {
  const std::vector<PhotoView> existing = photosOf(product);
  // Checked before storing, so a refused photo writes no files; with 8 photos already present the
  // result is false.
  if (existing.size() >= maxPhotosPerProduct) return false;
  const PhotoFiles& files = productPhotoFiles();
  // Storing before the insert means the record is only ever written once its files exist; a name
  // already on disk is not written again.
  const std::string large = files.store(photo.large.jpeg);
  const std::string thumbnail = files.store(photo.thumbnail.jpeg);
  ProductPhoto record;
  record.product = product;
  // The photo goes after the existing ones: with photos at 0 to 2, it gets position 3.
  record.position = static_cast<db_int4>(existing.size());
  record.large = large.c_str();
  record.thumbnail = thumbnail.c_str();
  record.width = photo.large.width;
  record.height = photo.large.height;
  record.addedBy = by;
  record.addedAt = dbDateTime::current();
  insertWithOwnId(record);
  return true;
}

std::vector<std::string> removeProductPhoto(dbReference<Product> product, db_int4 photoOid) {
  std::vector<PhotoView> views = photosOf(product);
  const auto found = std::find_if(views.begin(), views.end(), [&](const PhotoView& v) { return v.oid == photoOid; });
  // A photo of another product, or an unknown oid, changes nothing and returns no names.
  if (found == views.end()) return {};
  std::vector<std::string> names = {found->large, found->thumbnail};
  tavroCursor<ProductPhoto> photos(dbCursorForUpdate);
  photos.at(dbReference<ProductPhoto>(found->id));
  photos.remove();
  // The remaining views keep their order, so renumbering closes the gap: of photos at 0, 1 and 2,
  // removing 1 leaves 0 and 1.
  views.erase(found);
  renumber(photos, idsOf(views));
  return names;
}

bool makeMainPhoto(dbReference<Product> product, db_int4 photoOid) {
  std::vector<PhotoView> views = photosOf(product);
  const auto found = std::find_if(views.begin(), views.end(), [&](const PhotoView& v) { return v.oid == photoOid; });
  if (found == views.end()) return false;
  // rotate moves the chosen photo to the front and shifts those before it back by one: A, B, C, D
  // with C chosen becomes C, A, B, D.
  std::rotate(views.begin(), found, found + 1);
  tavroCursor<ProductPhoto> photos(dbCursorForUpdate);
  renumber(photos, idsOf(views));
  return true;
}

std::vector<std::string> removeAllProductPhotos(dbReference<Product> product) {
  std::vector<std::string> names;
  tavroCursor<ProductPhoto> photos(dbCursorForUpdate);
  for (const PhotoView& view : photosOf(product)) {
    names.push_back(view.large);
    names.push_back(view.thumbnail);
    photos.at(dbReference<ProductPhoto>(view.id));
    // No renumbering is needed here, since every record of the product goes.
    photos.remove();
  }
  return names;
}

void commitAndRemovePhotoFiles(const std::vector<std::string>& names) {
  // With no names there is nothing to delete, so the commit is left to the caller's own
  // transaction.
  if (names.empty()) return;
  dbDatabase& db = pageDatabase();
  // A file is deleted only after the change that dropped its records is committed. Locking again
  // opens a new exclusive transaction, so the checks below see any record committed in between,
  // such as a new photo with the same bytes.
  db.commit();
  db.lock();
  for (const std::string& name : names) {
    if (!namedAnywhere(name)) productPhotoFiles().remove(name);
  }
}

std::set<std::string, std::less<>> referencedPhotoNames() {
  std::set<std::string, std::less<>> names;
  tavroCursor<ProductPhoto> photos;
  // The set merges duplicates, such as one file shared by several photos.
  for (ProductPhoto* p = photos.select() != 0 ? photos.get() : nullptr; p != nullptr; p = photos.nextAndFetch()) {
    names.insert(p->large);
    names.insert(p->thumbnail);
  }
  return names;
}

// The files kept are exactly those some record names now.
size_t sweepPhotoFiles() { return productPhotoFiles().sweep(referencedPhotoNames()); }
