#include "pagetable.h"

#include "login.h"
#include "products.h"

// In the order of the page table; each group's handlers are declared in its
// own header.
const PageEntry pageTable[] = {
    // Login, sessions and menu (login.h).
    {"", login},
    {"login", login},
    {"logout", logout},
    {"mainMenu", mainMenu},
    {"checkLogin", checkLogin},
    // Employees and basic setup.
    // Categories, styles and units.
    // Products (products.h).
    {"searchProduct", searchProduct},
    {"selectProduct", selectProduct},
    {"insertProductForm", insertProductForm},
    {"insertProduct", insertProduct},
    {"updateProductForm", updateProductForm},
    {"updateProduct", updateProduct},
    {"deleteProductForm", deleteProductForm},
    {"deleteProduct", deleteProduct},
};

const int pageTableSize = static_cast<int>(sizeof(pageTable) / sizeof(pageTable[0]));
