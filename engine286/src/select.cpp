// The select procedure: fills a cursor's selection with the records of its
// table that match a compiled query, in the requested order.
//
// It answers from an index (hash table or T-tree) what an index can answer,
// walks a T-tree when one delivers the requested order, follows START FROM
// references, and otherwise scans the table's row list and sorts.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "charindex.h"
#include "compiler.h"
#include "cursor.h"
#include "evaluate.h"
#include "hashtab.h"
#include "keys.h"
#include "select.h"
#include "ttree.h"

namespace {

bool isFieldLoad(const dbExprNode* node) { return node->cop <= SelfFieldRawBinary; }
bool isSelfField(const dbExprNode* node) {
  return (node->cop >= SelfFieldBool && node->cop <= SelfFieldArray) || node->cop == SelfFieldRawBinary;
}
bool isLiteralOrParameter(const dbExprNode* node) {
  return (node->cop >= ParamBool && node->cop <= ParamReference) || node->cop == ParamRawBinary ||
         node->cop == ConstTrue || node->cop == ConstFalse ||
         (node->cop >= ConstInteger && node->cop <= ConstString);
}

// The comparisons an index may answer, as an offset from the family's Eq.
enum Relation { RelEq = 0, RelNe, RelGt, RelGe, RelLt, RelLe, RelBetween, RelLike, RelNone };

Relation relationOf(int cop) {
  for (int eq : {EqInt, EqBinary, EqReal, EqString}) {
    if (cop >= eq && cop <= eq + RelBetween) return static_cast<Relation>(cop - eq);
  }
  if (cop == EqRef) return RelEq;
  if (cop == Like || cop == LikeEscape) return RelLike;
  return RelNone;
}

// Whether `condition` passes on a record; a set of disjuncts passes when
// any one does (none: every record passes).
class ConditionFilter final : public dbIndexFilter {
 public:
  ConditionFilter(dbDatabase* db, const dbTable* table, size_t paramBase) : db(db), table(table), paramBase(paramBase) {}
  void add(const dbExprNode* condition) {
    if (condition != nullptr && condition->cop != Void) conditions.push_back(condition);
  }
  bool empty() const { return conditions.empty(); }
  // The filter to hand to a search: none when every record passes.
  dbIndexFilter* orNone() { return empty() ? nullptr : this; }
  bool passes(oid_t oid) override {
    if (conditions.empty()) return true;
    dbInheritedAttribute ctx(db, table, db->getRow(oid), oid, paramBase);
    for (const dbExprNode* condition : conditions) {
      if (dbEvaluateCondition(condition, ctx)) return true;
    }
    return false;
  }

 private:
  dbDatabase* db;
  const dbTable* table;
  size_t paramBase;
  std::vector<const dbExprNode*> conditions;
};

// A set of ids, one bit each: a walk over every record tests each.
class IdSet {
 public:
  explicit IdSet(const std::vector<oid_t>& ids) : bits(ids.empty() ? 0 : ids.back() / 64 + 1) {
    for (oid_t id : ids) bits[id / 64] |= db_nat8{1} << (id % 64);
  }
  bool holds(oid_t id) const { return id / 64 < bits.size() && (bits[id / 64] >> (id % 64) & 1) != 0; }

 private:
  std::vector<db_nat8> bits;
};

// Both ways are bound by memory reads: a walk of an order's T-tree reads
// every node (about one for a hundred records), a sort reads the key of
// every candidate. Over a million products the two cost the same with
// about one product in 40 a candidate; the walk is taken from one in 32.
constexpr size_t kCandidatesPerRecordToWalk = 32;

// One bound of a key range, in the field's own representation.
struct KeyBound {
  bool present = false;
  bool inclusive = true;
  std::string bytes;  // a string key keeps its NUL
  const void* key() const { return present ? bytes.data() : nullptr; }
};

// A key range of one field. `empty` when no key can lie in it.
struct KeyRange {
  KeyBound low, high;
  bool empty = false;
  bool isPoint() const {
    return low.present && high.present && low.inclusive && high.inclusive && low.bytes == high.bytes;
  }
};

template <class T>
std::string bytesOf(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// Sets `bound` from an integer for a field `width` bytes wide. A value the
// field cannot hold never equals a stored key: below the field's range it
// is no lower bound and leaves nothing under an upper bound, above it the
// reverse (a truncated key would find unrelated records).
void setIntegerBound(KeyRange& range, bool isLow, db_int8 value, int fieldType, bool inclusive) {
  db_int8 min = 0, max = 0;
  switch (fieldType) {
    case dbField::tpInt1: min = INT8_MIN; max = INT8_MAX; break;
    case dbField::tpInt2: min = INT16_MIN; max = INT16_MAX; break;
    case dbField::tpInt4: min = INT32_MIN; max = INT32_MAX; break;
    default: min = INT64_MIN; max = INT64_MAX; break;
  }
  KeyBound& bound = isLow ? range.low : range.high;
  if (value < min || value > max) {
    if ((value > max) == isLow) range.empty = true;
    return;  // otherwise no bound on this side
  }
  bound.present = true;
  bound.inclusive = inclusive;
  switch (fieldType) {
    case dbField::tpInt1: bound.bytes = bytesOf(static_cast<db_int1>(value)); break;
    case dbField::tpInt2: bound.bytes = bytesOf(static_cast<db_int2>(value)); break;
    case dbField::tpInt4: bound.bytes = bytesOf(static_cast<db_int4>(value)); break;
    default: bound.bytes = bytesOf(value); break;
  }
}

// Sets `bound` from a real. For a float field the bound moves to the
// nearest float with its inclusion adjusted, so that the range holds
// exactly the floats the comparison with the double accepts.
void setRealBound(KeyRange& range, bool isLow, real8 value, int fieldType, bool inclusive) {
  KeyBound& bound = isLow ? range.low : range.high;
  bound.present = true;
  bound.inclusive = inclusive;
  if (fieldType == dbField::tpReal8) {
    bound.bytes = bytesOf(value);
    return;
  }
  real4 narrowed = static_cast<real4>(value);
  if (narrowed != value) bound.inclusive = isLow ? narrowed > value : narrowed < value;
  bound.bytes = bytesOf(narrowed);
}

// The range of keys after `prefix` that start with it: up to the prefix
// with its last byte below 0xFF raised by one (what follows dropped), or
// unbounded when every byte is 0xFF.
void setPrefixRange(KeyRange& range, const std::string& prefix) {
  range.low = {true, true, prefix + '\0'};
  std::string successor = prefix;
  while (!successor.empty() && static_cast<unsigned char>(successor.back()) == 0xFF) successor.pop_back();
  if (successor.empty()) return;
  successor.back() = static_cast<char>(static_cast<unsigned char>(successor.back()) + 1);
  range.high = {true, false, successor + '\0'};
}

// Whether a real key is zero: a hash table written before the two zeros
// hashed alike may keep -0.0 under the hash of its own bytes, where a hash
// search for 0.0 would miss it; zeros are searched without the hash table.
bool isRealZero(int fieldType, const std::string& key) {
  real8 value = 1;
  if (fieldType == dbField::tpReal4) {
    real4 f;
    std::memcpy(&f, key.data(), sizeof f);
    value = f;
  } else if (fieldType == dbField::tpReal8) {
    std::memcpy(&value, key.data(), sizeof value);
  }
  return value == 0;
}

// Whether a search of `range` over `fd` goes through its hash table.
bool usesHash(const dbFieldDescriptor* fd, const KeyRange& range) {
  return fd->hashTable != 0 && range.isPoint() && !isRealZero(fd->type, range.low.bytes);
}

}  // namespace

// ---------------------------------------------------------------------------
// One run of the select procedure for a cursor.

class dbSelectRun {
 public:
  // A cursor's limit keeps the first records of the requested order: while
  // records may be found out of that order, to be sorted, the cursor takes
  // every one, and run() cuts them to the limit after the sort.
  dbSelectRun(dbAnyCursor& cursor, dbQuery& query)
      : cursor(cursor),
        query(query),
        db(cursor.db),
        table(cursor.table),
        stored(reinterpret_cast<const dbTable*>(db->getRow(table->tableId))),
        ownLimit(cursor.limit) {
    if (query.order != nullptr) cursor.limit = dbAnyCursor::defaultLimit;
  }
  ~dbSelectRun() { cursor.limit = ownLimit; }
  dbSelectRun(const dbSelectRun&) = delete;
  dbSelectRun& operator=(const dbSelectRun&) = delete;

  void run();

 private:
  // What an index answer used, for deciding whether it needs a sort.
  struct Answer {
    bool answered = false;
    const dbFieldDescriptor* field = nullptr;
    bool ownTable = false;
    bool ordered = false;  // found by a walk in the requested order
  };

  // Answers a condition (an And through its left operand) by an index,
  // adding what it finds; not answered: nothing was added.
  Answer answerCondition(const dbExprNode* condition);
  Answer answerComparison(const dbExprNode* comparison, const dbExprNode* enclosingAnd);
  // The range a comparison of `relation` asks of field `fd`; false when the
  // operands cannot form one.
  bool keyRange(const dbExprNode* comparison, Relation relation, const dbFieldDescriptor* fd, KeyRange& range);
  // LIKE: the range and whether candidates still need the LIKE as filter.
  // False when not answerable by `fd`'s indices.
  bool likeRange(const dbExprNode* like, const dbFieldDescriptor* fd, KeyRange& range, bool& exact, bool& walkAll);
  // Searches the indices of `fd` for `range`; false when they cannot.
  bool search(const dbFieldDescriptor* fd, const KeyRange& range, dbIndexFilter* filter, dbIdReceiver& receiver);
  bool canSearch(const dbFieldDescriptor* fd, const KeyRange& range) const;
  // A Big5 `like` "%text%" over a field with a character index.
  Answer answerByCharacters(const dbExprNode* like, const dbExprNode* enclosingAnd, dbCharacterIndex& index);
  // Field `fd` of the table a reference field of this table points to.
  Answer answerThroughReference(const dbFieldDescriptor* reference, const dbFieldDescriptor* fd,
                                const KeyRange& range, bool walkAll, dbIndexFilter* filter);

  void find();
  // For what is found from here on in the requested order, and so needs no
  // sort: the cursor stops at its own limit.
  void limitOrderedRecords() { cursor.limit = ownLimit; }
  // Whether records of `fd` found in ascending key order are in the
  // requested order, as they are found, and stay so.
  bool foundInOrder(const dbFieldDescriptor* fd) const {
    return !splitOnOr && fd == walkableOrder() && query.order->ascent;
  }

  dbResultValue evaluateOperand(const dbExprNode* node);
  void startFrom();
  // The field of this table whose T-tree walks the requested order; null
  // when no T-tree does.
  const dbFieldDescriptor* walkableOrder() const;
  bool orderedWalk(ConditionFilter& remaining);
  void scan(ConditionFilter& remaining);
  void sort();
  // The ids in ORDER BY order, comparing whole records item by item.
  std::vector<oid_t> sortByRecords(const std::vector<const db_byte*>& rows, const std::vector<oid_t>& ids);

  dbAnyCursor& cursor;
  dbQuery& query;
  dbDatabase* db;
  dbTableDescriptor* table;
  const dbTable* stored;
  const size_t ownLimit;
  bool splitOnOr = false;
};

void dbSelectRun::run() {
  find();
  if (query.order != nullptr) cursor.selection.keepFirst(ownLimit);
}

void dbSelectRun::find() {
  const dbExprNode* condition = query.tree;
  const dbOrderItem* order = query.order.get();
  if (query.startFrom != dbCompiledQuery::StartNone) {
    startFrom();
    return;
  }
  if (condition->cop == Void && order == nullptr) {
    cursor.selectAllRecords();
    return;
  }
  if (condition->cop == EqRef) {
    const dbExprNode* left = condition->operand[0];
    const dbExprNode* right = condition->operand[1];
    if (left->cop == ParamReference && right->cop == CurrentRecord) std::swap(left, right);
    if (left->cop == CurrentRecord && right->cop == ParamReference) {
      oid_t id = evaluateOperand(right).oid;
      if (db->isLiveRecord(id)) cursor.add(id);
      return;
    }
  }

  ConditionFilter remaining(db, stored, cursor.paramBase);
  Answer answer;
  if (condition->cop == Or) {
    cursor.checkForDuplicates();
    splitOnOr = true;
    while (condition->cop == Or && !cursor.isFull() && answerCondition(condition->operand[0]).answered) {
      condition = condition->operand[1];
    }
  }
  if (!cursor.isFull()) answer = answerCondition(condition);
  if (answer.answered || cursor.isFull()) {
    if (order == nullptr || (answer.ordered && !splitOnOr)) return;
    if (answer.ownTable && !splitOnOr && order->next == nullptr && order->field == answer.field) {
      if (!order->ascent) cursor.selection.reverse();
    } else {
      sort();
    }
    return;
  }
  remaining.add(condition);
  if (orderedWalk(remaining)) {
    // What the index answers of an OR added before the walk is out of order.
    if (splitOnOr) sort();
    return;
  }
  scan(remaining);
  if (order != nullptr) sort();
}

dbSelectRun::Answer dbSelectRun::answerCondition(const dbExprNode* condition) {
  if (condition->cop == And) return answerComparison(condition->operand[0], condition);
  return answerComparison(condition, nullptr);
}

dbResultValue dbSelectRun::evaluateOperand(const dbExprNode* node) {
  dbInheritedAttribute ctx(db, stored, nullptr, 0, cursor.paramBase);
  dbResultValue value;
  dbEvaluate(node, ctx, value);  // literals and variables: strings live outside the context
  return value;
}

bool dbSelectRun::keyRange(const dbExprNode* comparison, Relation relation, const dbFieldDescriptor* fd,
                           KeyRange& range) {
  const int operands = relation == RelBetween ? 3 : 2;
  for (int i = 1; i < operands; i++) {
    if (!isLiteralOrParameter(comparison->operand[i])) return false;
  }
  // Bounds by relation: [low, high] with inclusion.
  struct Side {
    bool isLow;
    int operand;
    bool inclusive;
  };
  std::vector<Side> sides;
  switch (relation) {
    case RelEq: sides = {{true, 1, true}, {false, 1, true}}; break;
    case RelGt: sides = {{true, 1, false}}; break;
    case RelGe: sides = {{true, 1, true}}; break;
    case RelLt: sides = {{false, 1, false}}; break;
    case RelLe: sides = {{false, 1, true}}; break;
    case RelBetween: sides = {{true, 1, true}, {false, 2, true}}; break;
    default: return false;
  }
  for (const Side& side : sides) {
    const dbExprNode* operand = comparison->operand[side.operand];
    dbResultValue value = evaluateOperand(operand);
    KeyBound& bound = side.isLow ? range.low : range.high;
    switch (fd->type) {
      case dbField::tpInt1: case dbField::tpInt2: case dbField::tpInt4: case dbField::tpInt8:
        if (operand->type != exprInteger) return false;
        setIntegerBound(range, side.isLow, value.ivalue, fd->type, side.inclusive);
        break;
      case dbField::tpReal4: case dbField::tpReal8:
        if (operand->type != exprReal || std::isnan(value.fvalue)) return false;
        setRealBound(range, side.isLow, value.fvalue, fd->type, side.inclusive);
        break;
      case dbField::tpString:
        if (operand->type != exprString) return false;
        bound = {true, side.inclusive, std::string(reinterpret_cast<const char*>(value.array.base))};
        bound.bytes.push_back('\0');
        break;
      case dbField::tpReference:
        if (operand->type != exprReference) return false;
        bound = {true, side.inclusive, bytesOf(value.oid)};
        break;
      case dbField::tpRawBinary:
        if (operand->type != exprRawBinary) return false;
        bound = {true, side.inclusive, std::string(reinterpret_cast<const char*>(value.array.base), fd->dbsSize)};
        break;
      default: return false;
    }
  }
  // NaN keys lie above +inf in a T-tree, yet satisfy no comparison: a range
  // open upward stops at +inf.
  if ((fd->type == dbField::tpReal4 || fd->type == dbField::tpReal8) && !range.high.present) {
    setRealBound(range, false, std::numeric_limits<real8>::infinity(), fd->type, true);
  }
  return true;
}

namespace {

// Where the first `%`, `_` or escape character of a LIKE pattern stands
// (npos when there is none), reading the pattern as its mode does.
size_t firstSpecialCharacter(const std::string& pattern, char escape, dbLikeMode mode) {
  size_t length = 1;
  for (size_t at = 0; at < pattern.size(); at += length) {
    length = mode == dbLikeBig5 ? dbBig5CharLength(&pattern[at]) : 1;
    const char c = pattern[at];
    if (length == 1 && (c == '%' || c == '_' || (escape != '\0' && c == escape))) return at;
  }
  return std::string::npos;
}

}  // namespace

bool dbSelectRun::likeRange(const dbExprNode* like, const dbFieldDescriptor* fd, KeyRange& range, bool& exact,
                            bool& walkAll) {
  const int operands = like->cop == LikeEscape ? 3 : 2;
  for (int i = 1; i < operands; i++) {
    if (!isLiteralOrParameter(like->operand[i])) return false;
  }
  if (fd->type != dbField::tpString) return false;
  const std::string pattern(reinterpret_cast<const char*>(evaluateOperand(like->operand[1]).array.base));
  char escape = '\0';
  if (like->cop == LikeEscape) escape = reinterpret_cast<const char*>(evaluateOperand(like->operand[2]).array.base)[0];
  const dbLikeMode mode = static_cast<dbLikeMode>(like->offs);
  const size_t wildcard = firstSpecialCharacter(pattern, escape, mode);
  exact = true;
  walkAll = false;
  if (wildcard == std::string::npos) {
    range.low = range.high = {true, true, pattern + '\0'};
    return true;
  }
  if (fd->tTree == 0) return false;
  if (wildcard == 0) {
    walkAll = pattern == "%";
    return walkAll;
  }
  setPrefixRange(range, pattern.substr(0, wildcard));
  // Read by characters, a text can hold the prefix's bytes without its
  // characters (a prefix ending in a lone lead byte meets the whole
  // character in the text): candidates then pass the LIKE too.
  exact = mode == dbLikeBytes && wildcard + 1 == pattern.size() && pattern[wildcard] == '%';
  return true;
}

bool dbSelectRun::canSearch(const dbFieldDescriptor* fd, const KeyRange& range) const {
  return range.empty || usesHash(fd, range) || fd->tTree != 0;
}

bool dbSelectRun::search(const dbFieldDescriptor* fd, const KeyRange& range, dbIndexFilter* filter,
                         dbIdReceiver& receiver) {
  if (range.empty) return true;
  dbIndexSearch sc;
  sc.firstKey = range.low.key();
  sc.firstKeyInclusion = range.low.inclusive;
  sc.lastKey = range.high.key();
  sc.lastKeyInclusion = range.high.inclusive;
  sc.type = fd->type;
  sc.sizeofType = fd->dbsSize;
  sc.offs = fd->dbsOffs;
  sc.comparator = fd->comparator;
  sc.condition = filter;
  sc.cursor = &receiver;
  if (usesHash(fd, range)) {
    dbHashTable::find(*db, fd->hashTable, sc);
    return true;
  }
  if (fd->tTree == 0) return false;
  dbTtree::find(*db, fd->tTree, sc);
  return true;
}

dbSelectRun::Answer dbSelectRun::answerComparison(const dbExprNode* comparison, const dbExprNode* enclosingAnd) {
  const Relation relation = relationOf(comparison->cop);
  if (relation == RelNone || relation == RelNe || !isFieldLoad(comparison->operand[0])) return {};
  const dbExprNode* load = comparison->operand[0];
  const dbFieldDescriptor* fd = load->ref.field;
  if (relation == RelLike && fd != nullptr && fd->characterIndex != nullptr && isSelfField(load)) {
    const Answer answer = answerByCharacters(comparison, enclosingAnd, *fd->characterIndex);
    if (answer.answered) return answer;
  }
  if (fd == nullptr || fd->isMethod() || (fd->hashTable == 0 && fd->tTree == 0)) return {};

  KeyRange range;
  bool exact = true;
  bool walkAll = false;
  if (relation == RelLike ? !likeRange(comparison, fd, range, exact, walkAll)
                          : !keyRange(comparison, relation, fd, range)) {
    return {};
  }
  if (!walkAll && !canSearch(fd, range)) return {};

  // Candidates must also pass the rest of an AND, and the LIKE itself when
  // the key range only narrows the search to the pattern's prefix.
  ConditionFilter filter(db, stored, cursor.paramBase);
  if (exact) {
    if (enclosingAnd != nullptr) filter.add(enclosingAnd->operand[1]);
  } else {
    filter.add(enclosingAnd != nullptr ? enclosingAnd : comparison);
  }

  if (isSelfField(load)) {
    if (foundInOrder(fd)) limitOrderedRecords();
    if (walkAll) {
      dbTtree::walkAscending(*db, fd->tTree, cursor, filter.orNone());
    } else {
      search(fd, range, filter.orNone(), cursor);
    }
    return {true, fd, true};
  }
  const dbExprNode* base = load->ref.base;
  if (base->cop != Deref || base->operand[0]->cop != SelfFieldReference) return {};
  return answerThroughReference(base->operand[0]->ref.field, fd, range, walkAll, filter.orNone());
}

dbSelectRun::Answer dbSelectRun::answerByCharacters(const dbExprNode* like, const dbExprNode* enclosingAnd,
                                                    dbCharacterIndex& index) {
  if (like->cop != Like || like->offs != dbLikeBig5 || !isLiteralOrParameter(like->operand[1])) return {};
  const std::string pattern(reinterpret_cast<const char*>(evaluateOperand(like->operand[1]).array.base));
  // '%' is never the trail byte of a character: these are the pattern's
  // first and last characters.
  if (pattern.size() < 3 || pattern.front() != '%' || pattern.back() != '%') return {};
  const std::string text = pattern.substr(1, pattern.size() - 2);
  std::vector<oid_t> ids;
  if (firstSpecialCharacter(text, '\0', dbLikeBig5) != std::string::npos || !index.candidates(*db, text, ids)) {
    return {};
  }
  ConditionFilter rest(db, stored, cursor.paramBase);
  if (!dbSearchGramsFindExactly(text)) {
    rest.add(enclosingAnd != nullptr ? enclosingAnd : like);
  } else if (enclosingAnd != nullptr) {
    rest.add(enclosingAnd->operand[1]);
  }
  // Sorting many candidates by the requested order costs more than walking
  // its T-tree over every record and keeping the candidates, which also
  // stops as soon as a limited cursor is full.
  const dbFieldDescriptor* orderField = walkableOrder();
  if (orderField != nullptr && !splitOnOr && !ids.empty() &&
      ids.size() * kCandidatesPerRecordToWalk >= stored->nRows) {
    limitOrderedRecords();
    // When every candidate matches, their number is the count, and the
    // walk needs to go no further than the cursor keeps.
    const bool candidatesMatch = rest.empty();
    const IdSet candidates(ids);
    dbTtree::visitInOrder(*db, orderField->tTree, query.order->ascent, [&](oid_t id) {
      if (!candidates.holds(id) || !rest.passes(id)) return true;
      return cursor.add(id) && !(candidatesMatch && cursor.selection.size() >= cursor.limit);
    });
    if (candidatesMatch) cursor.matched = ids.size();
    return {true, orderField, true, true};
  }
  for (oid_t id : ids) {
    if (rest.passes(id) && !cursor.add(id)) break;
  }
  return {true, &index.field(), false};
}

dbSelectRun::Answer dbSelectRun::answerThroughReference(const dbFieldDescriptor* reference,
                                                        const dbFieldDescriptor* fd, const KeyRange& range,
                                                        bool walkAll, dbIndexFilter* filter) {
  const dbFieldDescriptor* inverse = reference->inverseRef;
  if (inverse == nullptr && reference->hashTable == 0 && reference->tTree == 0) return {};
  dbIdList targets;
  if (walkAll) {
    dbTtree::walkAscending(*db, fd->tTree, targets);
  } else {
    search(fd, range, nullptr, targets);
  }
  if (inverse != nullptr) {
    cursor.checkForDuplicates();
    for (oid_t target : targets.ids) {
      const db_byte* row = db->getRow(target);
      std::vector<oid_t> sources;
      if (inverse->type == dbField::tpArray) {
        dbVarying v = dbReadVarying(row + inverse->dbsOffs);
        sources.resize(v.size);
        if (v.size != 0) std::memcpy(sources.data(), row + v.offs, v.size * sizeof(oid_t));
      } else {
        sources.resize(1);
        std::memcpy(sources.data(), row + inverse->dbsOffs, sizeof(oid_t));
      }
      for (oid_t source : sources) {
        if (source == 0 || (filter != nullptr && !filter->passes(source))) continue;
        if (!cursor.add(source)) return {true, fd, false};
      }
    }
    return {true, fd, false};
  }
  for (oid_t target : targets.ids) {
    KeyRange point;
    point.low = point.high = {true, true, bytesOf(target)};
    search(reference, point, filter, cursor);
    if (cursor.isFull()) break;
  }
  return {true, fd, false};
}

void dbSelectRun::startFrom() {
  cursor.checkForDuplicates();
  std::vector<oid_t> stack;
  stack.reserve(1024);
  const db_byte* root = static_cast<const db_byte*>(query.root) + cursor.paramBase;
  auto pushArray = [&](const dbAnyArray* array) {
    const auto* refs = static_cast<const dbAnyReference*>(array->base());
    for (size_t i = array->length(); i-- > 0;) {
      if (refs[i].getOid() != 0) stack.push_back(refs[i].getOid());
    }
  };
  switch (query.startFrom) {
    case dbCompiledQuery::StartFirst: if (stored->firstRow != 0) stack.push_back(stored->firstRow); break;
    case dbCompiledQuery::StartLast: if (stored->lastRow != 0) stack.push_back(stored->lastRow); break;
    case dbCompiledQuery::StartRef: {
      oid_t id;
      std::memcpy(&id, root, sizeof id);
      if (id != 0) stack.push_back(id);
      break;
    }
    case dbCompiledQuery::StartRefArray: pushArray(reinterpret_cast<const dbAnyArray*>(root)); break;
    case dbCompiledQuery::StartRefArrayPtr: {
      const dbAnyArray* array;
      std::memcpy(&array, root, sizeof array);
      pushArray(array);
      break;
    }
    default: break;
  }
  ConditionFilter condition(db, stored, cursor.paramBase);
  condition.add(query.tree);
  while (!stack.empty()) {
    oid_t id = stack.back();
    stack.pop_back();
    if (!db->isLiveRecord(id)) continue;
    if (condition.passes(id)) {
      if (!cursor.add(id)) break;
    } else {
      cursor.mark(id);
    }
    const db_byte* row = db->getRow(id);
    for (const dbFollowItem* follow = query.follow.get(); follow != nullptr; follow = follow->next.get()) {
      const dbFieldDescriptor* fd = follow->field;
      std::vector<oid_t> ids;
      if (fd->type == dbField::tpArray) {
        dbVarying v = dbReadVarying(row + fd->dbsOffs);
        ids.resize(v.size);
        if (v.size != 0) std::memcpy(ids.data(), row + v.offs, v.size * sizeof(oid_t));
      } else {
        ids.resize(1);
        std::memcpy(ids.data(), row + fd->dbsOffs, sizeof(oid_t));
      }
      for (size_t i = ids.size(); i-- > 0;) {
        if (ids[i] != 0 && !cursor.isMarked(ids[i])) stack.push_back(ids[i]);
      }
    }
  }
  if (query.order != nullptr) sort();
}

const dbFieldDescriptor* dbSelectRun::walkableOrder() const {
  const dbOrderItem* order = query.order.get();
  if (order == nullptr || order->next != nullptr || order->field == nullptr) return nullptr;
  const dbFieldDescriptor* fd = order->field;
  return fd->tTree != 0 && fd->defTable == table ? fd : nullptr;
}

bool dbSelectRun::orderedWalk(ConditionFilter& remaining) {
  const dbFieldDescriptor* fd = walkableOrder();
  if (fd == nullptr) return false;
  // What the index answers of an OR added before the walk is sorted with it.
  if (!splitOnOr) limitOrderedRecords();
  dbTtree::visitInOrder(*db, fd->tTree, query.order->ascent, dbTtreeWalks::intoCursor(cursor, remaining.orNone()));
  return true;
}

void dbSelectRun::scan(ConditionFilter& remaining) {
  if (cursor.isFull()) return;
  for (oid_t id = stored->firstRow; id != 0;) {
    if (remaining.passes(id) && !cursor.add(id)) return;
    id = reinterpret_cast<const dbRecord*>(db->getRow(id))->next;
  }
}

namespace {

// An ORDER BY of one plain field sorts the field's keys, read once per
// record, instead of comparing records field by field: a text by its first
// sixteen bytes as two numbers (memcmp order), following the text only when
// those are equal; numbers and ids by value.
struct TextKey {
  db_nat8 high, low;  // the first sixteen bytes, big-endian, zero after the NUL
  const char* rest;   // the text after them, or null when it ended within them
  oid_t id;
};

TextKey textKey(const char* text, oid_t id) {
  TextKey key{0, 0, nullptr, id};
  size_t i = 0;
  for (; i < 16 && text[i] != '\0'; i++) {
    db_nat8& word = i < 8 ? key.high : key.low;
    word |= db_nat8(static_cast<unsigned char>(text[i])) << (56 - 8 * (i % 8));
  }
  if (i == 16) key.rest = text + 16;
  return key;
}

struct CompareTextKeys {
  int operator()(const TextKey& a, const TextKey& b) const {
    if (a.high != b.high) return a.high < b.high ? -1 : 1;
    if (a.low != b.low) return a.low < b.low ? -1 : 1;
    // Equal prefixes end within them in both texts or in neither.
    return a.rest == nullptr ? 0 : std::strcmp(a.rest, b.rest);
  }
};

template <class V>
struct ValueKey {
  V value;
  oid_t id;
};

template <class V>
struct CompareValueKeys {
  int operator()(const ValueKey<V>& a, const ValueKey<V>& b) const {
    if constexpr (std::is_floating_point_v<V>) {
      return dbCompareReals(a.value, b.value);
    } else {
      return a.value < b.value ? -1 : a.value == b.value ? 0 : 1;
    }
  }
};

template <class V>
V loadValue(const db_byte* p) {
  V value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Sorts `keys` (descending too) and returns the ids of the first `keep`
// in that order. A few kept of many (a page of a long list) are picked
// without putting the rest in order.
template <class Key, class Compare>
std::vector<oid_t> sortedIds(std::vector<Key>& keys, Compare compare, bool ascent, size_t keep) {
  const auto order = [&](const Key& a, const Key& b) { return ascent ? compare(a, b) : compare(b, a); };
  if (keep < keys.size() / 4) {
    std::partial_sort(keys.begin(), keys.begin() + static_cast<ptrdiff_t>(keep), keys.end(),
                      [&](const Key& a, const Key& b) { return order(a, b) < 0; });
  } else {
    dbSortItems(keys.data(), keys.size(), order);
  }
  std::vector<oid_t> ids(std::min(keep, keys.size()));
  for (size_t i = 0; i < ids.size(); i++) ids[i] = keys[i].id;
  return ids;
}

template <class V>
std::vector<oid_t> sortByValue(const std::vector<const db_byte*>& rows, const std::vector<oid_t>& ids, size_t offs,
                               bool ascent, size_t keep) {
  std::vector<ValueKey<V>> keys(ids.size());
  for (size_t i = 0; i < ids.size(); i++) keys[i] = {loadValue<V>(rows[i] + offs), ids[i]};
  return sortedIds(keys, CompareValueKeys<V>(), ascent, keep);
}

// The first `keep` ids in the order of one plain field; none when the
// field's type has no key of its own here (arrays, raw binary) and
// records are compared.
std::optional<std::vector<oid_t>> sortByField(const dbFieldDescriptor& fd, const std::vector<const db_byte*>& rows,
                                              const std::vector<oid_t>& ids, bool ascent, size_t keep) {
  const size_t offs = fd.dbsOffs;
  switch (fd.type) {
    case dbField::tpBool: return sortByValue<db_nat1>(rows, ids, offs, ascent, keep);
    case dbField::tpInt1: return sortByValue<db_int1>(rows, ids, offs, ascent, keep);
    case dbField::tpInt2: return sortByValue<db_int2>(rows, ids, offs, ascent, keep);
    case dbField::tpInt4: return sortByValue<db_int4>(rows, ids, offs, ascent, keep);
    case dbField::tpInt8: return sortByValue<db_int8>(rows, ids, offs, ascent, keep);
    case dbField::tpReal4: return sortByValue<real4>(rows, ids, offs, ascent, keep);
    case dbField::tpReal8: return sortByValue<real8>(rows, ids, offs, ascent, keep);
    case dbField::tpReference: return sortByValue<oid_t>(rows, ids, offs, ascent, keep);
    case dbField::tpString: {
      std::vector<TextKey> keys(ids.size());
      for (size_t i = 0; i < ids.size(); i++) {
        const dbVarying v = dbReadVarying(rows[i] + offs);
        keys[i] = textKey(reinterpret_cast<const char*>(rows[i] + v.offs), ids[i]);
      }
      return sortedIds(keys, CompareTextKeys(), ascent, keep);
    }
    default: return std::nullopt;
  }
}

}  // namespace

void dbSelectRun::sort() {
  const std::vector<oid_t> ids = cursor.selection.toVector();
  std::vector<const db_byte*> rows(ids.size());  // each record looked up once
  for (size_t i = 0; i < ids.size(); i++) rows[i] = db->getRow(ids[i]);
  const dbOrderItem* order = query.order.get();
  // Only the records within the cursor's limit are kept.
  const size_t keep = std::min(ownLimit, ids.size());
  std::optional<std::vector<oid_t>> sorted;
  if (order->next == nullptr && order->field != nullptr) {
    sorted = sortByField(*order->field, rows, ids, order->ascent, keep);
  }
  if (!sorted) {
    sorted = sortByRecords(rows, ids);
    sorted->resize(keep);
  }
  cursor.selection.keepFirst(keep);
  cursor.selection.assign(*sorted);
}

std::vector<oid_t> dbSelectRun::sortByRecords(const std::vector<const db_byte*>& rows, const std::vector<oid_t>& ids) {
  std::vector<oid_t> positions(ids.size());
  for (size_t i = 0; i < ids.size(); i++) positions[i] = static_cast<oid_t>(i);
  const dbOrderItem* order = query.order.get();
  const size_t paramBase = cursor.paramBase;
  dbSortIds(positions.data(), positions.size(), [&](oid_t a, oid_t b) {
    return dbCompareRecords(order, db, stored, rows[a], ids[a], rows[b], ids[b], paramBase);
  });
  std::vector<oid_t> sorted(ids.size());
  for (size_t i = 0; i < ids.size(); i++) sorted[i] = ids[positions[i]];
  return sorted;
}

// ---------------------------------------------------------------------------

size_t dbAnyCursor::select(dbQuery& query, dbCursorType cursorType, size_t base) {
  type = cursorType;
  reset();
  dbDatabaseThreadContext* ctx = db->getThreadContext();
  dbAssert(db->isOpen() && ctx != nullptr);
  if (ctx->compiler == nullptr) ctx->compiler = std::make_shared<dbQueryCompiler>(db);
  if (!query.prepare(*ctx->compiler, table, 0)) return 0;
  paramBase = base;
  beginSelect();
  try {
    dbSelectRun(*this, query).run();
  } catch (const dbEvaluationError&) {
    // Reported already; the select ends with nothing selected.
    selection.clear();
    allRecords = false;
  }
  paramBase = 0;
  gotoFirst();
  prefetchCurrent();
  return nRows();
}
