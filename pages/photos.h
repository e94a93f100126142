// The product's photo pages (permission 8), reached from the product's
// update form:
//
//   updateProductPhotos   an upload page: session (in its URL), oid, version,
//                         and one of
//                           photo   one or more files (multipart), added in
//                                   the order sent, up to 8 photos a product
//                           remove  a photo's oid: that photo goes
//                           main    a photo's oid: it becomes the main one
//
// Every change goes through the product's version check and stamps the
// product's `modifiedBy`, as any change of the product does. The pictures
// are read, scaled and written to their files before the page takes the
// database lock; a photo refused for any reason (not a picture, too large,
// too many pixels, too many photos, a version conflict, a full disk) leaves
// the product as it was and no file of its own behind, and says why by its
// file name.
#pragma once

#include "page.h"

// The photo section of the product's update form: its photos as thumbnails,
// each with its buttons (main photo, delete), and the upload form.
void photoSection(Html& html, db_int4 session, db_int4 productOid, db_int1 version, dbReference<Product> product);

bool updateProductPhotos(WWWconnection& con);
