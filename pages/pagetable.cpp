/*
 * Maps each value of the request's `page` parameter to the handler that answers it. The entry with
 * the empty name sends a request that names no page to login, as "login" itself does. Each lookup
 * table gets its seven pages from one instantiation of LookupPages over that table, so the three
 * groups differ only in the template argument. Most entries give just a name and a handler. Only
 * searchProduct and selectProduct add PageBody::form and &publicCatalogue. Only previewImport and
 * updateProductPhotos add PageBody::upload; the form of updateProductPhotos posts files as
 * multipart data, which the handler reads with con.files.
 */
#include "pagetable.h"

#include "basicsetup.h"
#include "employees.h"
#include "history.h"
#include "login.h"
#include "lookups.h"
#include "photos.h"
#include "products.h"
#include "spreadsheet.h"

// In the order of the page table; each group's handlers are declared in its
// own header.
const PageEntry pageTable[] = {
    // Login, sessions and menu (login.h).
    {"", login},
    {"login", login},
    {"logout", logout},
    {"mainMenu", mainMenu},
    {"checkLogin", checkLogin},
    // Employees and basic setup (employees.h, basicsetup.h).
    {"searchEmployee", searchEmployee},
    {"updateBasicSetupForm", updateBasicSetupForm},
    {"updateBasicSetup", updateBasicSetup},
    {"insertEmployeeForm", insertEmployeeForm},
    {"insertEmployee", insertEmployee},
    {"updateEmployeeForm", updateEmployeeForm},
    {"updateEmployee", updateEmployee},
    {"deleteEmployeeForm", deleteEmployeeForm},
    {"deleteEmployee", deleteEmployee},
    {"personalEmployeeForm", personalEmployeeForm},
    {"personalEmployee", personalEmployee},
    // Categories, styles and units (lookups.h).
    {"searchProductCategory", LookupPages<productCategories>::search},
    {"insertProductCategoryForm", LookupPages<productCategories>::insertForm},
    {"insertProductCategory", LookupPages<productCategories>::insert},
    {"updateProductCategoryForm", LookupPages<productCategories>::updateForm},
    {"updateProductCategory", LookupPages<productCategories>::update},
    {"deleteProductCategoryForm", LookupPages<productCategories>::deleteForm},
    {"deleteProductCategory", LookupPages<productCategories>::remove},
    {"searchProductStyle", LookupPages<productStyles>::search},
    {"insertProductStyleForm", LookupPages<productStyles>::insertForm},
    {"insertProductStyle", LookupPages<productStyles>::insert},
    {"updateProductStyleForm", LookupPages<productStyles>::updateForm},
    {"updateProductStyle", LookupPages<productStyles>::update},
    {"deleteProductStyleForm", LookupPages<productStyles>::deleteForm},
    {"deleteProductStyle", LookupPages<productStyles>::remove},
    {"searchProductUnit", LookupPages<productUnits>::search},
    {"insertProductUnitForm", LookupPages<productUnits>::insertForm},
    {"insertProductUnit", LookupPages<productUnits>::insert},
    {"updateProductUnitForm", LookupPages<productUnits>::updateForm},
    {"updateProductUnit", LookupPages<productUnits>::update},
    {"deleteProductUnitForm", LookupPages<productUnits>::deleteForm},
    {"deleteProductUnit", LookupPages<productUnits>::remove},
    // Products (products.h).
    {"searchProduct", searchProduct, PageBody::form, &publicCatalogue},
    {"selectProduct", selectProduct, PageBody::form, &publicCatalogue},
    {"insertProductForm", insertProductForm},
    {"insertProduct", insertProduct},
    {"updateProductForm", updateProductForm},
    {"updateProduct", updateProduct},
    {"deleteProductForm", deleteProductForm},
    {"deleteProduct", deleteProduct},
    // History (history.h).
    {"searchHistory", searchHistory},
    {"productHistory", productHistory},
    // Spreadsheet files (spreadsheet.h).
    {"exportProduct", exportProduct},
    {"exportLookup", exportLookup},
    {"importProductForm", importProductForm},
    {"previewImport", previewImport, PageBody::upload},
    {"storeImport", storeImport},
    // Product photos (photos.h).
    {"updateProductPhotos", updateProductPhotos, PageBody::upload},
};

// The count is taken from the array itself: its whole byte size divided by one entry's size.
// Adding or removing an entry above therefore needs no other change. It is cast to int to match
// the `extern const int` that pagetable.h declares for other files.
const int pageTableSize = static_cast<int>(sizeof(pageTable) / sizeof(pageTable[0]));
