/*
 * Finds, compares and hashes index keys by their field's type. A fixed-size key lies at the
 * field's offset in the record, while a string key is reached through a size and offset pair
 * stored there. Hashing follows the comparison for reals, so keys that compare equal (-0.0 and
 * +0.0, any two NaNs) get one hash code.
 */
#include "keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Keys inside records are aligned, search keys need not be.
template <class T>
T load(const void* p) {
  T value;
  // memcpy reads the value byte by byte, so any address works for any T.
  std::memcpy(&value, p, sizeof value);
  return value;
}

template <class T>
int threeWay(T a, T b) {
  return a < b ? -1 : a == b ? 0 : 1;
}

// The pair stored at a string field's offset, read with load because the record bytes are not
// typed.
struct VaryingRef {
  db_nat4 size;  // characters including the NUL
  db_nat4 offs;  // from the start of the record
};

VaryingRef varyingRef(const db_byte* record, const dbKeyField& field) {
  return load<VaryingRef>(record + field.offs);
}

}  // namespace

const void* dbRecordKey(const db_byte* record, const dbKeyField& field) {
  if (field.type == dbField::tpString) {
    // The text's offset counts from the start of the record, not from the field.
    return record + varyingRef(record, field).offs;
  }
  return record + field.offs;
}

size_t dbRecordKeyLength(const db_byte* record, const dbKeyField& field) {
  if (field.type == dbField::tpString) {
    db_nat4 size = varyingRef(record, field).size;
    // The stored size counts the NUL: "hello" stores 6 and yields 5; a stored 0 yields 0 rather
    // than wrapping below zero.
    return size == 0 ? 0 : size - 1;
  }
  return field.size;
}

std::string dbCopyRecordKey(const db_byte* record, const dbKeyField& field) {
  const char* key = static_cast<const char*>(dbRecordKey(record, field));
  size_t length = dbRecordKeyLength(record, field);
  // A std::string keeps a NUL after its bytes, so a copied text stays terminated.
  return std::string(key, length);
}

int dbCompareKeys(const void* a, const void* b, const dbKeyField& field) {
  switch (field.type) {
    case dbField::tpBool:
      // Narrow types promote to int, so their difference cannot overflow; the wider types use
      // threeWay instead.
      return load<db_nat1>(a) - load<db_nat1>(b);
    case dbField::tpInt1:
      return load<db_int1>(a) - load<db_int1>(b);
    case dbField::tpInt2:
      return load<db_int2>(a) - load<db_int2>(b);
    case dbField::tpInt4:
      return threeWay(load<db_int4>(a), load<db_int4>(b));
    case dbField::tpInt8:
      return threeWay(load<db_int8>(a), load<db_int8>(b));
    case dbField::tpReal4:
      return dbCompareReals(load<real4>(a), load<real4>(b));
    case dbField::tpReal8:
      return dbCompareReals(load<real8>(a), load<real8>(b));
    case dbField::tpReference:
      return threeWay(load<oid_t>(a), load<oid_t>(b));
    case dbField::tpString:
      // strcmp compares the bytes as unsigned characters.
      return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
    case dbField::tpRawBinary:
      return field.comparator(a, b, field.size);
    default:
      dbIndexAssertionFailed("unknown key type", "engine286/src/ttree", __LINE__);
  }
}

db_nat4 dbHashCode(const void* key, size_t length) {
  const db_byte* bytes = static_cast<const db_byte*>(key);
  db_nat4 h = 0;
  for (size_t i = 0; i < length; i++) {
    // Each byte is taken as unsigned and the sum wraps in 32 bits: bytes {1, 2} give 0*31+1 = 1,
    // then 1*31+2 = 33.
    h = h * 31 + bytes[i];
  }
  return h;
}

namespace {

template <class Real>
db_nat4 hashReal(Real value) {
  if (value == 0) value = 0;  // -0.0 becomes +0.0
  // Every NaN is replaced by one quiet NaN, so NaNs with different bit patterns hash alike.
  if (value != value) value = std::numeric_limits<Real>::quiet_NaN();
  return dbHashCode(&value, sizeof value);
}

}  // namespace

db_nat4 dbHashKey(const void* key, size_t length, int type) {
  // Only a key of exactly the real's size is read as a real; any other length hashes its raw
  // bytes.
  if (type == dbField::tpReal4 && length == sizeof(real4)) return hashReal(load<real4>(key));
  if (type == dbField::tpReal8 && length == sizeof(real8)) return hashReal(load<real8>(key));
  return dbHashCode(key, length);
}

void dbIndexAssertionFailed(const char* text, const char* file, int line) {
  std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", text, file, line);
  std::abort();
}
