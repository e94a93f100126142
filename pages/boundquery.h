// Query conditions whose request values are bound parameters, never query
// text.
//
//   BoundQuery q;
//   if (id != nullptr) q.text("id=").string(id);
//   if (name != nullptr) q.andText("name like ").containing(name);
//   q.text(" order by id");
//   cursor.select(q);
//
// The fixed pieces are string literals, checked when compiled; every value
// from a request goes in through string(), containing(), integer() or
// reference(), which keep their own copy alive for the query's life. So a
// login id or a search text with a single quote finds what it says instead
// of breaking the condition; "%" and "_" typed into a containing() search
// still act as wildcards. Its `like` reads texts as Big5, character by
// character: "%中%" does not find 奶一, whose bytes hold 中's across two
// characters, and the trail byte of 北 is no `_`.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "query.h"

// A fixed piece of query text: a string literal, checked when compiled.
class QueryText {
 public:
  consteval QueryText(const char* literal) : text_(literal) {}  // NOLINT: made from literals
  const char* text() const { return text_; }

 private:
  const char* text_;
};

class BoundQuery {
 public:
  BoundQuery() { query_.setLikeMode(dbLikeBig5); }
  // The query refers to the bound values by address: it stays where it is.
  BoundQuery(const BoundQuery&) = delete;
  BoundQuery& operator=(const BoundQuery&) = delete;

  BoundQuery& text(QueryText fixed);
  // " and " + fixed, or just fixed while the condition is still empty.
  BoundQuery& andText(QueryText fixed);
  // A string compared as it is; a null value (a missing parameter) is "".
  BoundQuery& string(const char* value);
  // The pattern "%" + value + "%", for `like`.
  BoundQuery& containing(const char* value);
  BoundQuery& integer(db_int4 value);
  template <class T>
  BoundQuery& reference(dbReference<T> value) {
    return bindReference(value.getOid(), dbTableOf<T>());
  }

  // Nothing written yet: selects every record.
  bool empty() const { return empty_; }
  // Starts over with an empty condition.
  void clear();

  // What a cursor's select takes.
  operator dbQuery&() { return query_; }  // NOLINT: a BoundQuery is used as its query

 private:
  BoundQuery& bindString(std::string value);
  BoundQuery& bindReference(oid_t id, dbTableDescriptor* table);

  // Each bound value lives in a deque, which never moves its elements.
  struct BoundString {
    std::string text;
    const char* pointer;  // the query binds this variable
  };
  std::deque<BoundString> strings_;
  std::deque<db_int4> integers_;
  std::deque<dbAnyReference> references_;
  dbQuery query_;
  bool empty_ = true;
};
