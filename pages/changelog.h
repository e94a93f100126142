// The history of the catalogue: who changed which record, when, and each
// changed field's value before and after.
//
// The pages that insert, update or delete products, lookup records and
// employees, and the one that stores the basic setup, call these in the
// same transaction as the change, so an entry is stored exactly when its
// change is (a refused change, one the page does not store, writes none):
//
//   const Product before = *products.get();
//   ... read the form into *products.get() ...
//   recordUpdate(before, *products.get(), sessionEmployee(session));
//   products.update();
//
// Call recordUpdate and recordRemoval before the cursor's update or remove
// (the values before point into the stored record), recordInsert after
// insertWithOwnId (the record's oid is then known).
//
// What is recorded, per field of the record in declaration order: its name
// and both values as text (Big5, as stored): numbers in the shortest form
// that reads back the same, a reference as the `name` of the record it
// leads to. The `oid` and `version` fields are not recorded; a field named
// `password` is recorded as changed, with the passwordChanged
// text in place of both values, never a value. An update that changes no
// recorded field writes no entry.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "schema.h"

enum HistoryAction : db_int1 { historyInsert = 1, historyUpdate = 2, historyRemoval = 3 };

// One changed field of an entry.
struct FieldChange {
  std::string field;
  std::string before;
  std::string after;
  friend bool operator==(const FieldChange&, const FieldChange&) = default;
};

// The text both values of a changed password show.
inline constexpr std::string_view passwordChanged = "********";

// Writes one HistoryEntry of the calling thread's transaction (any table:
// the described record type's descriptor). before is null for an insert,
// after null for a removal.
void recordChange(dbTableDescriptor& table, db_int4 record, const void* before, const void* after,
                  dbReference<Employee> by, std::time_t now = std::time(nullptr));

template <class T>
db_int4 recordIdOf(const T& object) {
  if constexpr (requires { object.oid; }) {
    return object.oid;
  } else {
    return 0;
  }
}

template <class T>
void recordInsert(const T& after, dbReference<Employee> by) {
  recordChange(*dbTableOf<T>(), recordIdOf(after), nullptr, &after, by);
}
template <class T>
void recordUpdate(const T& before, const T& after, dbReference<Employee> by) {
  recordChange(*dbTableOf<T>(), recordIdOf(after), &before, &after, by);
}
template <class T>
void recordRemoval(const T& before, dbReference<Employee> by) {
  recordChange(*dbTableOf<T>(), recordIdOf(before), &before, nullptr, by);
}

// An entry's `fields` text back as its changes.
std::vector<FieldChange> changedFields(std::string_view fields);

// Days the history keeps (the HistorySetup record, 365 without one).
int historyKeepDays();
// Stores days as the days to keep.
void setHistoryKeepDays(int days);
// Removes the entries older than the days to keep before now; returns how
// many. Runs in the calling thread's transaction (the daily timer's).
size_t dropOldHistory(std::time_t now);
