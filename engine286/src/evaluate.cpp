/*
 * Interprets compiled query expressions by walking their node tree. dbEvaluate dispatches on each
 * node's opcode, evaluates operands recursively and leaves the answer in the dbResultValue member
 * that fits its type: bvalue, ivalue, fvalue, oid or array. A dbInheritedAttribute carries the
 * current record, its id and table, the parameter base, the EXISTS iteration slots and scratch
 * memory for computed strings. Errors go through raise, which reports and then throws
 * dbEvaluationError, while an index past the end inside EXISTS throws the internal ExistsEnd to
 * stop that loop. LIKE matching, substring search and ORDER BY comparison are built on the same
 * evaluation.
 */
#include "evaluate.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "database.h"
#include "errors.h"
#include "keys.h"

// Hands out space from the inline buffer while it fits, otherwise a separate heap block kept in
// temporaries until freeTemporaries. With bufferPos 10 and size 6 the area starts at offset 10 and
// bufferPos becomes 16. Writing the test as a subtraction keeps a huge size from wrapping the sum.
// Earlier areas never move, because growing temporaries moves only the owning pointers.
char* dbInheritedAttribute::allocate(size_t size) {
  if (size <= kBufferSize - bufferPos) {
    char* area = buffer + bufferPos;
    bufferPos += size;
    return area;
  }
  temporaries.push_back(std::make_unique<char[]>(size));
  return temporaries.back().get();
}

namespace {

// Ends the iteration of the EXISTS of one nesting level: its variable ran
// past the end of what it indexes.
struct ExistsEnd {
  // The offs of the Exists node whose variable ran out, which is also its index in ctx.exists.
  int level;
};

// Temporaries are freed first, so strings built during this evaluation are gone once the error is
// raised. The report goes to the database when there is one, else to dbReportError, which exits
// for fatal classes. If the report returns, the throw unwinds the whole evaluation.
[[noreturn]] void raise(dbInheritedAttribute& ctx, int errorClass, const char* message, int argument = 0) {
  ctx.freeTemporaries();
  if (ctx.db != nullptr) {
    ctx.db->handleError(errorClass, message, argument);
  } else {
    dbReportError(errorClass, message, argument);
  }
  throw dbEvaluationError{errorClass};
}

// memcpy reads values from record bytes at any alignment without breaking aliasing rules.
template <class T>
T load(const db_byte* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Wrapping 8-byte arithmetic: the results of overflow are defined.
db_int8 wrap(db_nat8 v) { return static_cast<db_int8>(v); }
// Arithmetic runs on unsigned values so overflow wraps modulo 2^64, for example the largest int8
// plus 1 gives the smallest.
db_int8 addInt(db_int8 a, db_int8 b) { return wrap(static_cast<db_nat8>(a) + static_cast<db_nat8>(b)); }
db_int8 subInt(db_int8 a, db_int8 b) { return wrap(static_cast<db_nat8>(a) - static_cast<db_nat8>(b)); }
db_int8 mulInt(db_int8 a, db_int8 b) { return wrap(static_cast<db_nat8>(a) * static_cast<db_nat8>(b)); }
db_int8 negInt(db_int8 a) { return wrap(0 - static_cast<db_nat8>(a)); }

// Any other divisor truncates toward zero as C++ division does: -7 / 2 gives -3.
db_int8 divInt(dbInheritedAttribute& ctx, db_int8 a, db_int8 b) {
  if (b == 0) raise(ctx, ErrArithmetic, "Division by zero");
  if (b == -1) return negInt(a);  // the most negative number divided by -1 wraps to itself
  return a / b;
}

// Powers of 2 are a single shift: exponent 63 wraps to the most negative number and 64 or more
// gives 0, as the wrapped product would. For a negative exponent, 1 / base in integers is 0 for
// any |base| above 1 and ±1 for ±1, so 3 ^ -2 gives 0 and (-1) ^ -3 gives -1. The loop squares and
// multiplies: for 3 ^ 5 (binary 101) result goes 3, stays 3, then 3 * 81 = 243.
db_int8 powInt(dbInheritedAttribute& ctx, db_int8 base, db_int8 exponent) {
  if (base == 2 && exponent >= 0) return exponent < 64 ? wrap(db_nat8{1} << exponent) : 0;
  if (base == 0 && exponent < 0) raise(ctx, ErrArithmetic, "Raise zero to negative power");
  db_nat8 e = static_cast<db_nat8>(exponent);
  if (exponent < 0) {
    base = 1 / base;
    // Negating in unsigned arithmetic makes even the most negative exponent a positive count of
    // 2^63.
    e = 0 - e;
  }
  db_int8 result = 1;
  for (; e != 0; e >>= 1) {
    if (e & 1) result = mulInt(result, base);
    base = mulInt(base, base);
  }
  return result;
}

// Same square-and-multiply as powInt on the reciprocal for negative exponents: 2.0 ^ -3 runs on
// 0.5 with e = 3, giving 0.5 then 0.5 * 0.25 = 0.125.
real8 powRealInt(dbInheritedAttribute& ctx, real8 base, db_int8 exponent) {
  if (base == 0.0 && exponent < 0) raise(ctx, ErrArithmetic, "Raise zero to negative power");
  db_nat8 e = static_cast<db_nat8>(exponent);
  if (exponent < 0) {
    base = 1.0 / base;
    e = 0 - e;
  }
  real8 result = 1.0;
  for (; e != 0; e >>= 1) {
    if (e & 1) result *= base;
    base *= base;
  }
  return result;
}

real8 powReal(dbInheritedAttribute& ctx, real8 base, real8 exponent) {
  // Any negative base raises, even with an integral real exponent such as -2.0 ^ 2.0.
  if (base < 0) raise(ctx, ErrArithmetic, "Power operator returns complex result");
  if (base == 0.0 && exponent < 0) raise(ctx, ErrArithmetic, "Raise zero to negative power");
  return std::pow(base, exponent);
}

// Truncation toward zero; values beyond the 8-byte range saturate, NaN gives 0.
db_int8 realToInt(real8 v) {
  constexpr real8 kLimit = 9223372036854775808.0;  // 2^63
  if (std::isnan(v)) return 0;
  // 2^63 itself has no int8 value, so it saturates along with everything above it.
  if (v >= kLimit) return std::numeric_limits<db_int8>::max();
  // -2^63 is representable, so only values strictly below it saturate.
  if (v < -kLimit) return std::numeric_limits<db_int8>::min();
  return static_cast<db_int8>(v);
}

// Reads a stored field of type code `type` at `p` (the field itself) of the
// record or element starting at `base`.
void readField(int type, const db_byte* base, const db_byte* p, dbResultValue& r) {
  switch (type) {
    case dbField::tpBool: r.bvalue = *p != 0; break;  // read as an unsigned byte
    case dbField::tpInt1: r.ivalue = load<db_int1>(p); break;
    case dbField::tpInt2: r.ivalue = load<db_int2>(p); break;
    case dbField::tpInt4: r.ivalue = load<db_int4>(p); break;
    case dbField::tpInt8: r.ivalue = load<db_int8>(p); break;
    case dbField::tpReal4: r.fvalue = load<real4>(p); break;
    case dbField::tpReal8: r.fvalue = load<real8>(p); break;
    case dbField::tpReference: r.oid = load<oid_t>(p); break;
    case dbField::tpString:
    case dbField::tpArray: {
      dbVarying v = load<dbVarying>(p);
      r.array.base = base + v.offs;
      r.array.size = v.size;
      break;
    }
    case dbField::tpRawBinary: r.array.base = p; break;
    default: assert(!"engine286/src/database: field type in a query");
  }
}

// Calls a method field on the record or structure at `base`. A text it
// computes is copied into the evaluation and freed at once.
void callMethod(dbInheritedAttribute& ctx, const dbFieldDescriptor* field, const db_byte* base, dbResultValue& r) {
  if (field->type == dbField::tpMethodString) {
    dbMethodText delivered;
    field->method->invoke(base, &delivered);
    const char* s = delivered.text != nullptr ? delivered.text : "";
    size_t size = std::strlen(s) + 1;
    char* copy = ctx.allocate(size);
    std::memcpy(copy, s, size);
    r.array.base = reinterpret_cast<const db_byte*>(copy);
    r.array.size = size;
    return;
  }
  union {
    bool b;
    db_int1 i1;
    db_int2 i2;
    db_int4 i4;
    db_int8 i8;
    real4 r4;
    real8 r8;
    oid_t oid;
  } slot{};
  field->method->invoke(base, &slot);
  switch (field->type - dbField::tpMethodBool) {
    case dbField::tpBool: r.bvalue = slot.b; break;
    case dbField::tpInt1: r.ivalue = slot.i1; break;
    case dbField::tpInt2: r.ivalue = slot.i2; break;
    case dbField::tpInt4: r.ivalue = slot.i4; break;
    case dbField::tpInt8: r.ivalue = slot.i8; break;
    case dbField::tpReal4: r.fvalue = slot.r4; break;
    case dbField::tpReal8: r.fvalue = slot.r8; break;
    case dbField::tpReference: r.oid = slot.oid; break;
    default: assert(!"engine286/src/database: method type in a query");
  }
}

// Strings and texts end in a NUL, so array.base can be read as a C string.
const char* text(const dbResultValue& r) { return reinterpret_cast<const char*>(r.array.base); }

void setString(dbResultValue& r, const char* chars, size_t size) {
  r.array.base = reinterpret_cast<const db_byte*>(chars);
  r.array.size = size;
}

// Evaluates the operands of a two-operand node.
struct Pair {
  dbResultValue l, r;
  Pair(const dbExprNode* node, dbInheritedAttribute& ctx) {
    dbEvaluate(node->operand[0], ctx, l);
    dbEvaluate(node->operand[1], ctx, r);
  }
};

// rel follows the order Eq, Ne, Gt, Ge, Lt, Le, and any other value acts as Le; callers pass cop
// minus the family's Eq code, so each opcode family must keep that order. For strings and binaries
// a three-way result is related to 0: GtString gives rel 2, and strcmp("b", "a") > 0 yields 1.
template <class T>
db_int4 relate(int rel, T a, T b) {
  switch (rel) {
    case 0: return a == b;
    case 1: return a != b;
    case 2: return a > b;
    case 3: return a >= b;
    case 4: return a < b;
    default: return a <= b;
  }
}

// Index into an array or string; out of range ends the EXISTS whose free
// variable it is, and is an error otherwise.
db_nat8 subscript(const dbExprNode* node, dbInheritedAttribute& ctx, db_nat8 limit) {
  const dbExprNode* index = node->operand[1];
  dbResultValue i;
  dbEvaluate(index, ctx, i);
  if (index->cop == FreeVar) ctx.exists[index->offs].indexed = true;
  db_nat8 at = static_cast<db_nat8>(i.ivalue);
  if (at >= limit) {
    if (index->cop == FreeVar) throw ExistsEnd{index->offs};
    raise(ctx, ErrIndexRange, nullptr, static_cast<int>(i.ivalue));
  }
  return at;
}

// Elements are read at the stride of their type, with references at 4-byte steps. Integer values
// are cut to the element width first, so 257 matches an Int1 element holding 1. Each string
// element is a dbVarying whose offset counts from the element itself, not from the record.
bool inArray(int cop, const dbResultValue& value, const dbResultValue& array) {
  const db_byte* p = array.array.base;
  size_t n = array.array.size;
  for (size_t i = 0; i < n; i++) {
    bool equal = false;
    switch (cop) {
      case InArrayBool: equal = (p[i] != 0) == (value.bvalue != 0); break;
      case InArrayInt1: equal = load<db_int1>(p + i) == static_cast<db_int1>(value.ivalue); break;
      case InArrayInt2: equal = load<db_int2>(p + i * 2) == static_cast<db_int2>(value.ivalue); break;
      case InArrayInt4: equal = load<db_int4>(p + i * 4) == static_cast<db_int4>(value.ivalue); break;
      case InArrayInt8: equal = load<db_int8>(p + i * 8) == value.ivalue; break;
      case InArrayReal4: equal = load<real4>(p + i * 4) == static_cast<real4>(value.fvalue); break;
      case InArrayReal8: equal = load<real8>(p + i * 8) == value.fvalue; break;
      case InArrayReference: equal = load<oid_t>(p + i * 4) == value.oid; break;
      case InArrayString: {
        const db_byte* element = p + i * sizeof(dbVarying);
        dbVarying v = load<dbVarying>(element);
        equal = std::strcmp(reinterpret_cast<const char*>(element + v.offs), text(value)) == 0;
        break;
      }
    }
    if (equal) return true;
  }
  return false;
}

// Runs the body with the free variable at 0, 1, 2 and so on; the first true body gives true. For a
// 3-element array indices 0 to 2 are tried, index 3 throws ExistsEnd and the result stays false.
// An ExistsEnd of another level passes through to its own EXISTS further out.
void evaluateExists(const dbExprNode* node, dbInheritedAttribute& ctx, dbResultValue& result) {
  dbInheritedAttribute::ExistsSlot& slot = ctx.exists[node->offs];
  result.bvalue = 0;
  for (slot.index = 0;; slot.index++) {
    slot.indexed = false;
    dbResultValue body;
    try {
      dbEvaluate(node->operand[0], ctx, body);
    } catch (const ExistsEnd& end) {
      if (end.level != node->offs) throw;
      return;
    }
    if (body.bvalue) {
      result.bvalue = 1;
      return;
    }
    // A round that never used the variable would give the same for every
    // later value: stop instead of counting forever.
    if (!slot.indexed) return;
  }
}

}  // namespace

// A lead byte from 0x81 to 0xFE followed by a trail byte in 0x40 to 0x7E or 0xA1 to 0xFE forms one
// two-byte character; anything else is one byte. A NUL lead or trail byte gives 1, so the length
// never steps past the terminator.
size_t dbBig5CharLength(const char* s) {
  const auto lead = static_cast<unsigned char>(s[0]);
  if (lead < 0x81 || lead == 0xFF) return 1;
  const auto trail = static_cast<unsigned char>(s[1]);
  return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE) ? 2 : 1;
}

namespace {

size_t oneByte(const char*) { return 1; }

// Whether the characters at a and b (of lengths n and length(b)) are equal.
bool sameCharacter(const char* a, size_t n, const char* b, size_t (*length)(const char*)) {
  return length(b) == n && std::memcmp(a, b, n) == 0;
}

}  // namespace

// Matches with one backtrack point: each '%' records where the pattern resumes and where the
// string was, and on a mismatch the string restart moves one character on. Tracing "abc" against
// "a%c": 'a' matches, '%' saves "c" and "bc", 'b' fails against 'c', the retry puts "c" against
// "c", and both end together. '_' takes one whole character, two bytes for a Big5 pair. The escape
// character must be one byte and makes the next character literal; an escape at the pattern's end
// matches nothing.
bool dbMatchLike(const char* s, const char* p, int escape, dbLikeMode mode) {
  size_t (*const length)(const char*) = mode == dbLikeBig5 ? dbBig5CharLength : oneByte;
  const char* resumeString = nullptr;
  const char* resumePattern = nullptr;
  while (true) {
    if (*p == '%') {
      resumePattern = ++p;
      resumeString = s;
      continue;
    }
    // A '%' left at the pattern's end was consumed just above, so "ab%" matches "ab".
    if (*s == '\0') return *p == '\0';
    const size_t n = length(s);
    if (escape > 0 && *p == static_cast<char>(escape) && length(p) == 1) {
      if (p[1] != '\0' && sameCharacter(s, n, p + 1, length)) {
        s += n;
        p += 1 + n;
        continue;
      }
    } else if (*p == '_' || sameCharacter(s, n, p, length)) {
      s += n;
      p += *p == '_' ? 1 : n;
      continue;
    }
    if (resumePattern == nullptr) return false;
    resumeString += length(resumeString);
    s = resumeString;
    p = resumePattern;
  }
}

// m and n are lengths without the NUL, and an empty needle is always found. Haystacks up to 512
// bytes are searched at every offset. Longer ones use a Horspool shift table: each byte's distance
// from its last place among the needle's first n - 1 bytes to its end, or n if absent, so for
// "abc" a shifts 2, b shifts 1 and any other byte 3. Each window is compared from its right end.
bool dbContainsText(const char* haystack, size_t m, const char* needle, size_t n) {
  if (m < n) return false;
  if (n == 0) return true;
  if (m <= 512) {
    for (size_t i = 0; i + n <= m; i++) {
      if (std::memcmp(haystack + i, needle, n) == 0) return true;
    }
    return false;
  }
  size_t shift[256];
  for (size_t& s : shift) s = n;
  for (size_t i = 0; i + 1 < n; i++) shift[static_cast<unsigned char>(needle[i])] = n - 1 - i;
  for (size_t at = 0; at + n <= m; at += shift[static_cast<unsigned char>(haystack[at + n - 1])]) {
    size_t k = n;
    while (k > 0 && haystack[at + k - 1] == needle[k - 1]) k--;
    if (k == 0) return true;
  }
  return false;
}

// Opcodes up to SelfFieldRawBinary load fields or call methods, parameter opcodes read bound
// values, and every other opcode is handled in the switch below.
void dbEvaluate(const dbExprNode* node, dbInheritedAttribute& ctx, dbResultValue& result) {
  const int cop = node->cop;
  if (cop <= SelfFieldRawBinary) {  // field and method loads
    const db_byte* base = ctx.record;
    if (cop < SelfFieldBool) {
      dbResultValue b;
      // Opcodes below SelfFieldBool load from the address an operand yields, such as a
      // dereferenced row or an array element, instead of the current record.
      dbEvaluate(node->ref.base, ctx, b);
      base = b.array.base;
    }
    // The load opcodes come in groups of 20 where the remainder is the field type code, and 19
    // stands for raw binary.
    int code = cop % 20;
    if (code >= dbField::tpMethodBool && code <= dbField::tpMethodReference) {
      callMethod(ctx, node->ref.field, base, result);
    } else {
      readField(code == 19 ? static_cast<int>(dbField::tpRawBinary) : code, base, base + node->offs, result);
    }
    return;
  }
  if (cop >= ParamBool && cop <= ParamRawBinary) {
    // node->var is offset by ctx.paramBase, so one compiled node reads its parameter from
    // whichever block the caller passes.
    const db_byte* p = static_cast<const db_byte*>(node->var) + ctx.paramBase;
    switch (cop) {
      case ParamBool: result.bvalue = *p != 0; break;
      case ParamInt1: result.ivalue = load<db_int1>(p); break;
      case ParamInt2: result.ivalue = load<db_int2>(p); break;
      case ParamInt4: result.ivalue = load<db_int4>(p); break;
      case ParamInt8: result.ivalue = load<db_int8>(p); break;
      case ParamReal4: result.fvalue = load<real4>(p); break;
      case ParamReal8: result.fvalue = load<real8>(p); break;
      case ParamString: {
        const char* s = reinterpret_cast<const char*>(p);
        setString(result, s, std::strlen(s) + 1);
        break;
      }
      case ParamStringPtr: {
        const char* s = load<const char*>(p);
        // A null string pointer reads as an empty string.
        if (s == nullptr) s = "";
        setString(result, s, std::strlen(s) + 1);
        break;
      }
      case ParamReference: result.oid = load<oid_t>(p); break;
      case ParamRefArray:
      case ParamRefArrayPtr: {
        const dbAnyArray* a = cop == ParamRefArray ? reinterpret_cast<const dbAnyArray*>(p)
                                                   : load<const dbAnyArray*>(p);
        result.array.base = static_cast<const db_byte*>(a->base());
        result.array.size = a->length();
        break;
      }
      default: result.array.base = p; break;  // raw binary
    }
    return;
  }
  switch (cop) {
    case InArrayBool: case InArrayInt1: case InArrayInt2: case InArrayInt4: case InArrayInt8:
    case InArrayReal4: case InArrayReal8: case InArrayString: case InArrayReference: {
      Pair v(node, ctx);
      result.bvalue = inArray(cop, v.l, v.r);
      return;
    }
    case InString: {
      Pair v(node, ctx);
      // The right operand is searched for the left, both without their NULs: 'bc' in 'abcd'
      // searches 4 bytes for 2.
      result.bvalue = dbContainsText(text(v.r), v.r.array.size - 1, text(v.l), v.l.array.size - 1);
      return;
    }
    case ArrayLength:
    case StringLength: {
      dbResultValue v;
      dbEvaluate(node->operand[0], ctx, v);
      // A string's size counts its NUL, so "abc" with size 4 gives 3; an array gives its element
      // count.
      result.ivalue = static_cast<db_int8>(cop == ArrayLength ? v.array.size : v.array.size - 1);
      return;
    }
    case ElementAddress: {
      dbResultValue array;
      dbEvaluate(node->operand[0], ctx, array);
      db_nat8 at = subscript(node, ctx, array.array.size);
      // node->offs is the element size: index 2 of 8-byte elements lies 16 bytes past the base.
      result.array.base = array.array.base + at * node->offs;
      return;
    }
    case CharCode: {
      dbResultValue s;
      dbEvaluate(node->operand[0], ctx, s);
      // The limit leaves out the NUL, so the terminator can't be indexed.
      db_nat8 at = subscript(node, ctx, s.array.size - 1);
      result.ivalue = s.array.base[at];
      return;
    }
    case ConstTrue: result.bvalue = 1; return;
    case ConstFalse: result.bvalue = 0; return;
    case CurrentRecord: result.oid = ctx.oid; return;
    // With no table there are no first or last rows, so the null id 0 stands in.
    case FirstRecord: result.oid = ctx.table != nullptr ? ctx.table->firstRow : 0; return;
    case LastRecord: result.oid = ctx.table != nullptr ? ctx.table->lastRow : 0; return;
    case NullReference: result.oid = 0; return;
    case ConstInteger: result.ivalue = node->ivalue; return;
    case ConstReal: result.fvalue = node->fvalue; return;
    case ConstString: setString(result, node->svalue.chars, node->svalue.len); return;
    case Or:
    case And:
      dbEvaluate(node->operand[0], ctx, result);
      // Or evaluates the right operand only when the left is false, And only when it is true;
      // otherwise the left's value is the answer.
      if ((result.bvalue != 0) == (cop == And)) dbEvaluate(node->operand[1], ctx, result);
      return;
    case Not:
    case IsNull: {
      dbResultValue v;
      dbEvaluate(node->operand[0], ctx, v);
      // IsNull tests a reference against the null id 0.
      result.bvalue = cop == Not ? v.bvalue == 0 : v.oid == 0;
      return;
    }
    case NegInt:
    case BitNotInt:
    case AbsInt:
    case IntToReal:
    case IntToRef:
    case IntToString: {
      dbResultValue v;
      dbEvaluate(node->operand[0], ctx, v);
      db_int8 i = v.ivalue;
      switch (cop) {
        case NegInt: result.ivalue = negInt(i); break;
        case BitNotInt: result.ivalue = ~i; break;
        case AbsInt: result.ivalue = i < 0 ? negInt(i) : i; break;
        case IntToReal: result.fvalue = static_cast<real8>(i); break;
        case IntToRef: result.oid = static_cast<oid_t>(i); break;
        default: {
          // 24 bytes hold any int8 in decimal: the longest, the most negative, is 20 characters
          // plus the NUL.
          char digits[24];
          int length = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(i));
          char* s = ctx.allocate(length + 1);
          std::memcpy(s, digits, length + 1);
          setString(result, s, length + 1);
        }
      }
      return;
    }
    case AddInt: case SubInt: case MulInt: case DivInt: case BitAndInt: case BitOrInt: case PowInt: {
      Pair v(node, ctx);
      db_int8 a = v.l.ivalue, b = v.r.ivalue;
      switch (cop) {
        case AddInt: result.ivalue = addInt(a, b); break;
        case SubInt: result.ivalue = subInt(a, b); break;
        case MulInt: result.ivalue = mulInt(a, b); break;
        case DivInt: result.ivalue = divInt(ctx, a, b); break;
        case BitAndInt: result.ivalue = a & b; break;
        case BitOrInt: result.ivalue = a | b; break;
        default: result.ivalue = powInt(ctx, a, b); break;
      }
      return;
    }
    case EqInt: case NeInt: case GtInt: case GeInt: case LtInt: case LeInt: {
      Pair v(node, ctx);
      result.bvalue = relate(cop - EqInt, v.l.ivalue, v.r.ivalue);
      return;
    }
    case NegReal:
    case AbsReal:
    case RealToInt:
    case RealToString: {
      dbResultValue v;
      dbEvaluate(node->operand[0], ctx, v);
      switch (cop) {
        case NegReal: result.fvalue = -v.fvalue; break;
        case AbsReal: result.fvalue = std::fabs(v.fvalue); break;
        case RealToInt: result.ivalue = realToInt(v.fvalue); break;
        default: {
          // The first call only measures, since %f of a huge value runs to hundreds of digits; it
          // always shows six decimals, 1.5 giving "1.500000".
          int length = std::snprintf(nullptr, 0, "%f", v.fvalue);
          char* s = ctx.allocate(length + 1);
          std::snprintf(s, length + 1, "%f", v.fvalue);
          setString(result, s, length + 1);
        }
      }
      return;
    }
    case AddReal: case SubReal: case MulReal: case DivReal: case PowReal: {
      Pair v(node, ctx);
      real8 a = v.l.fvalue, b = v.r.fvalue;
      switch (cop) {
        case AddReal: result.fvalue = a + b; break;
        case SubReal: result.fvalue = a - b; break;
        case MulReal: result.fvalue = a * b; break;
        case DivReal:
          if (b == 0.0) raise(ctx, ErrArithmetic, "Division by zero");
          result.fvalue = a / b;
          break;
        default: result.fvalue = powReal(ctx, a, b); break;
      }
      return;
    }
    case PowRealInt: {
      Pair v(node, ctx);
      result.fvalue = powRealInt(ctx, v.l.fvalue, v.r.ivalue);
      return;
    }
    case EqReal: case NeReal: case GtReal: case GeReal: case LtReal: case LeReal: {
      Pair v(node, ctx);
      result.bvalue = relate(cop - EqReal, v.l.fvalue, v.r.fvalue);
      return;
    }
    case EqBinary: case NeBinary: case GtBinary: case GeBinary: case LtBinary: case LeBinary: {
      Pair v(node, ctx);
      // The comparator gets the values' byte size from node->offs and returns a three-way result
      // that relate checks against 0.
      result.bvalue = relate(cop - EqBinary, node->comparator(v.l.array.base, v.r.array.base, node->offs), 0);
      return;
    }
    case EqString: case NeString: case GtString: case GeString: case LtString: case LeString: {
      Pair v(node, ctx);
      result.bvalue = relate(cop - EqString, std::strcmp(text(v.l), text(v.r)), 0);
      return;
    }
    case EqBool:
    case NeBool: {
      Pair v(node, ctx);
      // Booleans are reduced to 0 or 1 first, so any two true values are equal.
      result.bvalue = relate(cop - EqBool, v.l.bvalue != 0, v.r.bvalue != 0);
      return;
    }
    case EqRef:
    case NeRef: {
      Pair v(node, ctx);
      result.bvalue = relate(cop - EqRef, v.l.oid, v.r.oid);
      return;
    }
    // Both bounds are inclusive. The value is evaluated once, and the upper bound only if the
    // lower one passed, so a value below the range never evaluates the third operand.
    case BetweenInt: case BetweenReal: case BetweenString: case BetweenBinary: {
      dbResultValue value, bound;
      dbEvaluate(node->operand[0], ctx, value);
      // Reals relate as `>=` and `<=` do: NaN lies between no bounds.
      auto atLeast = [&](const dbResultValue& b) {
        switch (cop) {
          case BetweenInt: return value.ivalue >= b.ivalue;
          case BetweenReal: return value.fvalue >= b.fvalue;
          case BetweenString: return std::strcmp(text(value), text(b)) >= 0;
          default: return node->comparator(value.array.base, b.array.base, node->offs) >= 0;
        }
      };
      auto atMost = [&](const dbResultValue& b) {
        switch (cop) {
          case BetweenInt: return value.ivalue <= b.ivalue;
          case BetweenReal: return value.fvalue <= b.fvalue;
          case BetweenString: return std::strcmp(text(value), text(b)) <= 0;
          default: return node->comparator(value.array.base, b.array.base, node->offs) <= 0;
        }
      };
      dbEvaluate(node->operand[1], ctx, bound);
      result.bvalue = 0;
      if (!atLeast(bound)) return;
      dbEvaluate(node->operand[2], ctx, bound);
      result.bvalue = atMost(bound);
      return;
    }
    case Like:
    case LikeEscape: {
      Pair v(node, ctx);
      int escape = -1;
      if (cop == LikeEscape) {
        dbResultValue e;
        dbEvaluate(node->operand[2], ctx, e);
        // An empty escape string escapes nothing.
        if (text(e)[0] != '\0') escape = static_cast<unsigned char>(text(e)[0]);
      }
      result.bvalue = dbMatchLike(text(v.l), text(v.r), escape, static_cast<dbLikeMode>(node->offs));
      return;
    }
    case Upper:
    case Lower: {
      dbResultValue v;
      dbEvaluate(node->operand[0], ctx, v);
      // The copy includes the NUL because the size counts it; only ASCII letters change, so Big5
      // bytes pass through untouched.
      char* s = ctx.allocate(v.array.size);
      for (size_t i = 0; i < v.array.size; i++) {
        char c = text(v)[i];
        if (cop == Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (cop == Lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        s[i] = c;
      }
      setString(result, s, v.array.size);
      return;
    }
    case Concat: {
      Pair v(node, ctx);
      // The left's NUL is dropped and the right's kept: "ab" (size 3) and "c" (size 2) give "abc"
      // with size 4.
      size_t left = v.l.array.size - 1;
      char* s = ctx.allocate(left + v.r.array.size);
      std::memcpy(s, v.l.array.base, left);
      std::memcpy(s + left, v.r.array.base, v.r.array.size);
      setString(result, s, left + v.r.array.size);
      return;
    }
    case Deref: {
      dbResultValue ref;
      dbEvaluate(node->operand[0], ctx, ref);
      // An id that names no live record (one deleted since it was stored, or
      // any number a query converted) is treated like a null reference.
      if (ref.oid == 0 || ctx.db == nullptr || !ctx.db->isLiveRecord(ref.oid)) raise(ctx, ErrNullReference, nullptr);
      // The row's address becomes the base that later field loads on this reference read from.
      result.array.base = ctx.db->getRow(ref.oid);
      return;
    }
    case Exists: evaluateExists(node, ctx, result); return;
    // The current round's index of the EXISTS at level offs.
    case FreeVar: result.ivalue = static_cast<db_int8>(ctx.exists[node->offs].index); return;
    case Void: result.bvalue = 1; return;
    default: assert(!"engine286/src/database: opcode the compiler never produces"); return;
  }
}

bool dbEvaluateCondition(const dbExprNode* condition, dbInheritedAttribute& ctx) {
  dbResultValue result;
  dbEvaluate(condition, ctx, result);
  // Any nonzero bvalue counts as true.
  return result.bvalue != 0;
}

// Builds a fresh context for this one record, so nothing carries over from a previous test.
bool dbTestRecord(dbDatabase* db, const dbExprNode* condition, oid_t oid, const dbTable* table, size_t paramBase) {
  dbInheritedAttribute ctx(db, table, db->getRow(oid), oid, paramBase);
  return dbEvaluateCondition(condition, ctx);
}

namespace {

template <class T>
int threeWay(T a, T b) {
  return a < b ? -1 : a == b ? 0 : 1;
}

// The expression type a stored field of type code `type` is read as.
int resultTypeOfField(int type) {
  switch (type) {
    case dbField::tpBool: return exprBoolean;
    case dbField::tpInt1: case dbField::tpInt2: case dbField::tpInt4: case dbField::tpInt8: return exprInteger;
    case dbField::tpReal4: case dbField::tpReal8: return exprReal;
    case dbField::tpString: return exprString;
    case dbField::tpReference: return exprReference;
    case dbField::tpArray: return exprArray;
    case dbField::tpRawBinary: return exprRawBinary;
    default: assert(!"engine286/src/cursor: field type in ORDER BY"); return exprVoid;
  }
}

// Arrays order by element count alone; their contents are never compared. Booleans order false
// before true.
int compareValues(int type, const dbResultValue& a, const dbResultValue& b, const dbFieldDescriptor* field) {
  switch (type) {
    case exprInteger: return threeWay(a.ivalue, b.ivalue);
    case exprReal: return dbCompareReals(a.fvalue, b.fvalue);
    case exprBoolean: return threeWay(a.bvalue != 0, b.bvalue != 0);
    case exprString: return std::strcmp(text(a), text(b));
    case exprReference: return threeWay(a.oid, b.oid);
    case exprArray: return threeWay(a.array.size, b.array.size);
    case exprRawBinary: return field->comparator(a.array.base, b.array.base, field->dbsSize);
    default: assert(!"engine286/src/cursor: type in ORDER BY"); return 0;
  }
}

}  // namespace

// Walks the ORDER BY items in turn and returns the first nonzero difference, negated for a
// descending item, or 0 when all are equal. A plain field is read straight from the record bytes;
// an expression is evaluated once per record. Ordering by a ascending then b descending, with
// equal a and b of 3 and 5, gives -1 for b and returns 1.
int dbCompareRecords(const dbOrderItem* order, dbDatabase* db, const dbTable* table, const db_byte* a, oid_t aId,
                     const db_byte* b, oid_t bId, size_t paramBase) {
  for (; order != nullptr; order = order->next.get()) {
    dbResultValue x, y;
    int diff;
    if (order->field != nullptr) {
      const dbFieldDescriptor* f = order->field;
      readField(f->type, a, a + f->dbsOffs, x);
      readField(f->type, b, b + f->dbsOffs, y);
      diff = compareValues(resultTypeOfField(f->type), x, y, f);
    } else {
      // Each record gets its own context: sort keys never share a buffer.
      dbInheritedAttribute first(db, table, a, aId, paramBase);
      dbInheritedAttribute second(db, table, b, bId, paramBase);
      dbEvaluate(order->expr, first, x);
      dbEvaluate(order->expr, second, y);
      diff = compareValues(order->expr->type, x, y, nullptr);
    }
    if (diff != 0) return order->ascent ? diff : -diff;
  }
  return 0;
}
