// The product pages: the catalogue itself.
//
// searchProduct is both the staff's product list (with a session: bit 8)
// and the public catalogue (without one: only the view links); it filters
// by category and style and searches by id or name, paged. selectProduct
// shows one product to anybody. Staff with bit 8 add and change products,
// with bit 16 delete them; every save stamps `modifiedBy` with the acting
// employee. Parameters:
//
//   searchProduct       session (optional), index, category, style, id, name
//   selectProduct       oid
//   insertProductForm   session
//   insertProduct       session, the form values
//   updateProductForm   session, oid
//   updateProduct       session, oid, version, the form values
//   deleteProductForm   session, oid
//   deleteProduct       session, oid
//
// The form values: id, name, website, description (texts); category, style,
// unit (a lookup record's oid, read leniently; one that names no record of
// its table stores no reference); purchasePrice, salePrice, totalQuantity
// (read strictly, in this order: the first that is not a number and the
// ones after it are stored as 0).
//
// A web address is a link only when it starts with "http://" or
// "https://"; any other (a "javascript:" one, say) links to "#" and is
// shown as text. A reference that leads nowhere shows an empty name.
#pragma once

#include "html.h"
#include "tavrocursor.h"
#include "wwwapi.h"

class Product;

// The public catalogue's replies (searchProduct and selectProduct without a
// session) are shared: the same for every visitor while no record they
// could show changes. Their generation counts the changes of every table
// but the login sessions, so a table added later (and shown by these
// pages) needs nothing more to keep their replies current; logins and
// logouts leave them alone.
extern const SharedReply publicCatalogue;

// The button that takes staff back to the product list.
void backToProductList(Html& html, db_int4 session);

bool searchProduct(WWWconnection& con);
bool selectProduct(WWWconnection& con);
bool insertProductForm(WWWconnection& con);
bool insertProduct(WWWconnection& con);
bool updateProductForm(WWWconnection& con);
bool updateProduct(WWWconnection& con);
bool deleteProductForm(WWWconnection& con);
bool deleteProduct(WWWconnection& con);

// Selects into products what the list shows for the request's category,
// style, id and name (every page of it), greatest id first; returns the
// count. For the pages that export the list.
size_t selectListedProducts(const WWWconnection& con, tavroCursor<Product>& products);
