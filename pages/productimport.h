// The import's side in the database (importplan.h): the catalogue as a
// plan asks it, and the store of a plan. Both run in the calling thread's
// exclusive transaction; the catalogue answers from the database when
// asked, so plan inside the transaction that made it.
#pragma once

#include <array>
#include <cstddef>

#include "importplan.h"
#include "schema.h"

ImportCatalogue catalogueForImport();

struct ImportCounts {
  size_t inserted = 0;
  size_t updated = 0;
  std::array<size_t, lookupTableCount> lookupsCreated{};
};

// Stores a storable plan: first the lookup records it creates (each with
// the next number after the table's greatest id as its id), then every
// line, an update changing only the columns the file has. Each insert and
// update writes its history entry, by the employee `by`, who is also the
// products' last changer. Throws std::logic_error for a plan with problems
// (nothing stored then).
ImportCounts storeImportPlan(const ImportPlan& plan, dbReference<Employee> by);
