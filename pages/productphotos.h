// Product photos in the catalogue: the records (ProductPhoto), their files
// (PhotoFiles over the folder "photos" beside the database, served as
// /photos/...), and the pieces the product pages show them with.
//
// All functions but takePhoto (photointake.h) run inside the caller's
// transaction: the readers in a shared or exclusive one, the writers in the
// exclusive one. Files are written before the commit that refers to them
// (PhotoFiles::store) and removed only after the commit that dropped them
// (removeUnreferencedPhotoFiles, which takes the exclusive lock again).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "page.h"
#include "photointake.h"
#include "photostore.h"

inline constexpr int maxPhotosPerProduct = 8;

// The program's photo files: "photos" in the current folder, where the
// database and the served files are.
const PhotoFiles& productPhotoFiles();

// A product's photo as the pages show it.
struct PhotoView {
  oid_t id = 0;  // the record's object id
  db_int4 oid = 0;
  std::string large;
  std::string thumbnail;
  int width = 0;
  int height = 0;
};

// The product's photos, the main one first.
std::vector<PhotoView> photosOf(dbReference<Product> product);

// The list's thumbnail cell content: the main photo's thumbnail as a link
// to the product's page (selectProduct with productOid), or nothing at all
// for a product without photos.
void thumbnailLink(Html& html, dbReference<Product> product, db_int4 productOid);

// The display page's photos: the main one large, the others as thumbnails
// that open their large photo. Nothing for a product without photos.
void photoGallery(Html& html, dbReference<Product> product);

// Adds the stored photo as the product's last one. false (nothing changed)
// when the product has maxPhotosPerProduct photos already. The files must be
// stored; one removed meanwhile (its last record dropped by another page)
// is stored again from photo.
bool addProductPhoto(dbReference<Product> product, const IntakePhotos& photo, dbReference<Employee> by);

// Removes the product's photo with this oid; the names it held, for
// removeUnreferencedPhotoFiles after the commit. Empty when it is not the
// product's.
std::vector<std::string> removeProductPhoto(dbReference<Product> product, db_int4 photoOid);

// Makes the product's photo with this oid the main one, the others keeping
// their order. false when it is not the product's.
bool makeMainPhoto(dbReference<Product> product, db_int4 photoOid);

// Removes every photo record of the product; the names they held.
std::vector<std::string> removeAllProductPhotos(dbReference<Product> product);

// Commits the calling page's transaction, then, under the exclusive lock
// again, removes each named file that no record names any more.
void commitAndRemovePhotoFiles(const std::vector<std::string>& names);

// Every name the records hold (large and thumbnail).
std::set<std::string, std::less<>> referencedPhotoNames();

// For the start-up, in its exclusive transaction: removes the files no
// record names (a crash's leftovers). Returns how many went.
size_t sweepPhotoFiles();
