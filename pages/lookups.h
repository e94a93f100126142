// The pages of the three lookup tables that classify products: categories,
// styles and units. The three members differ only in what LookupFamily
// holds; their seven pages are written once, in LookupPages.
//
// Every page checks the session with permission bit 2 first. Parameters:
//   search       index, id (whole code), name (any part)
//   insertForm   -
//   insert       id, name
//   updateForm   oid
//   update       oid, version, id, name
//   deleteForm   oid
//   remove       oid
// A record's name must not be empty and is unique in its table; its id is
// free text. A record a product refers to cannot be removed.
#pragma once

#include <string>

#include "page.h"

template <class T>
struct LookupFamily {
  using Record = T;
  // The member's page names, as in the page table.
  Markup search;
  Markup insertForm;
  Markup insert;
  Markup updateForm;
  Markup update;
  Markup deleteForm;
  Markup remove;
  // The caption that names the member on screen (BasicSetup, set by users).
  std::string PageSettings::*caption;
  // The condition on Product that finds the products using a record.
  QueryText usedBy;
};

inline constexpr LookupFamily<ProductCategory> productCategories{
    "searchProductCategory",     "insertProductCategoryForm", "insertProductCategory", "updateProductCategoryForm",
    "updateProductCategory",     "deleteProductCategoryForm", "deleteProductCategory", &PageSettings::productCategory,
    "category=",
};
inline constexpr LookupFamily<ProductStyle> productStyles{
    "searchProductStyle",     "insertProductStyleForm", "insertProductStyle", "updateProductStyleForm",
    "updateProductStyle",     "deleteProductStyleForm", "deleteProductStyle", &PageSettings::productStyle,
    "style=",
};
inline constexpr LookupFamily<ProductUnit> productUnits{
    "searchProductUnit",     "insertProductUnitForm", "insertProductUnit", "updateProductUnitForm",
    "updateProductUnit",     "deleteProductUnitForm", "deleteProductUnit", &PageSettings::productUnit,
    "unit=",
};

// The seven pages of member F (one of the three above, instantiated in
// lookups.cpp): {"searchProductUnit", LookupPages<productUnits>::search}.
template <const auto& F>
struct LookupPages {
  static bool search(WWWconnection& con);
  static bool insertForm(WWWconnection& con);
  static bool insert(WWWconnection& con);
  static bool updateForm(WWWconnection& con);
  static bool update(WWWconnection& con);
  static bool deleteForm(WWWconnection& con);
  static bool remove(WWWconnection& con);
};
