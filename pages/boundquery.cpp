/*
 * Builds a dbQuery from literal text pieces and bound values. Each bound value is kept in a deque,
 * so the addresses the query stores stay valid until clear.
 */
#include "boundquery.h"

BoundQuery& BoundQuery::text(QueryText fixed) {
  query_.append(fixed.text());
  empty_ = false;
  return *this;
}

BoundQuery& BoundQuery::andText(QueryText fixed) {
  if (!empty_) query_.append(" and ");
  return text(fixed);
}

BoundQuery& BoundQuery::bindString(std::string value) {
  BoundString& bound = strings_.emplace_back(BoundString{std::move(value), nullptr});
  // c_str is taken after the string sits in the deque, so it points at the stored copy.
  bound.pointer = bound.text.c_str();
  query_.append(dbQueryElement::ElemStringPtr, &bound.pointer);
  empty_ = false;
  return *this;
}

BoundQuery& BoundQuery::string(const char* value) { return bindString(value != nullptr ? value : ""); }

BoundQuery& BoundQuery::containing(const char* value) {
  return bindString("%" + std::string(value != nullptr ? value : "") + "%");
}

BoundQuery& BoundQuery::integer(db_int4 value) {
  query_.append(dbQueryElement::ElemInt4, &integers_.emplace_back(value));
  empty_ = false;
  return *this;
}

BoundQuery& BoundQuery::bindReference(oid_t id, dbTableDescriptor* table) {
  query_.append(dbQueryElement::ElemReference, &references_.emplace_back(id), table);
  empty_ = false;
  return *this;
}

void BoundQuery::clear() {
  // The query is reset before the values it points at are cleared.
  query_.reset();
  strings_.clear();
  integers_.clear();
  references_.clear();
  empty_ = true;
}
