/*
 * Pools query elements and manages a query's lifecycle. The process-wide allocator pops freed
 * elements off a singly linked free list and otherwise creates new ones, which all_ keeps until
 * the allocator is destroyed. A query links its elements from first_ to last_ and gives the whole
 * chain back in one release on reset. prepare() compiles again only when the table or schema
 * version differs from those of the last compile.
 */
#include "query.h"

#include "compiler.h"

dbQueryElementAllocator& dbQueryElementAllocator::instance() {
  static dbQueryElementAllocator allocator;
  return allocator;
}

dbQueryElement* dbQueryElementAllocator::allocate(dbQueryElement::ElementKind kind, const void* ptr,
                                                  dbTableDescriptor* ref) {
  dbCriticalSection guard(mutex_);
  dbQueryElement* element = freeList_;
  if (element != nullptr) {
    // The free list is last in, first out: the most recently released element is reused first.
    freeList_ = element->next;
  } else {
    all_.push_back(std::make_unique<dbQueryElement>());
    element = all_.back().get();
  }
  // A reused element still holds its previous contents, so every field is set again.
  element->next = nullptr;
  element->ptr = ptr;
  element->kind = kind;
  element->ref = ref;
  return element;
}

void dbQueryElementAllocator::release(dbQueryElement* first, dbQueryElement* last) {
  dbCriticalSection guard(mutex_);
  // Splices the whole chain in constant time; last must be reachable from first through next, and
  // its old next is overwritten.
  last->next = freeList_;
  freeList_ = first;
}

void dbCompiledQuery::destroy() {
  // The expression tree is freed under the expression allocator's own mutex.
  dbCriticalSection guard(dbExprNodeAllocator::instance().mutex());
  dbExprNode::destroy(tree);
  tree = nullptr;
  // Long lists would recurse through unique_ptr destructors; unlink iteratively.
  while (order != nullptr) order = std::move(order->next);
  while (follow != nullptr) follow = std::move(follow->next);
  // With tree null, compiled() is false and the next prepare() compiles.
  table = nullptr;
  startFrom = StartNone;
  root = nullptr;
  unread = nullptr;
}

dbQuery& dbQuery::reset() {
  // An empty query has no chain, so nothing goes back to the allocator.
  if (first_ != nullptr) {
    dbQueryElementAllocator::instance().release(first_, last_);
    first_ = last_ = nullptr;
  }
  destroy();
  return *this;
}

dbQuery& dbQuery::append(dbQueryElement::ElementKind kind, const void* ptr, dbTableDescriptor* ref) {
  dbQueryElement* element = dbQueryElementAllocator::instance().allocate(kind, ptr, ref);
  if (last_ == nullptr) {
    first_ = element;
  } else {
    last_->next = element;
  }
  last_ = element;
  return *this;
}

bool dbQuery::prepare(dbQueryCompiler& compiler, dbTableDescriptor* forTable, int schema) {
  dbCriticalSection guard(mutex);
  // For example, after a compile for table T at schema 3, a call with T and 3 returns true at
  // once; with schema 4 it compiles again.
  if (tree != nullptr && table == forTable && schemaVersion == schema) return true;
  bool ok = compiler.compile(forTable, *this);
  // Only a successful compile records the schema version.
  if (ok) schemaVersion = schema;
  return ok;
}
