#include "pagetable.h"

#include "login.h"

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
    // Products.
};

const int pageTableSize = static_cast<int>(sizeof(pageTable) / sizeof(pageTable[0]));
