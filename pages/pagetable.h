// The page table: the pages the HTTP server answers, looked up by the
// request's `page` parameter. A request naming no page of the table gets
// the server's "404 Not found".
#pragma once

#include "wwwapi.h"

extern const PageEntry pageTable[];
extern const int pageTableSize;
