// The basic setup pages: rows per list page and the captions under which
// categories, styles and units appear on screen. A stored change shows on
// the very next request, since every page reads the setup when it is built.
//
//   updateBasicSetupForm   session (bit 2)
//   updateBasicSetup       session (bit 2), version, row, productCategory,
//                          productStyle, productUnit
// Nothing is validated: row is stored in 16 bits as read leniently (0 or
// less lists one row per page), captions may be empty.
#pragma once

#include "wwwapi.h"

bool updateBasicSetupForm(WWWconnection& con);
bool updateBasicSetup(WWWconnection& con);
