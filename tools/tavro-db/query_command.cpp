// tavro-db query FILE TABLE 'condition'
//
// Selects the records of TABLE that match the condition and prints them one
// a line (fields as name=value, strings as stored), then their count. The
// table descriptors are built from the stored table descriptions, so any
// table of any database file can be queried, the Metatable included,
// without the program's classes. The file is opened for reading its
// committed state only and never changed.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "cursor.h"
#include "database.h"
#include "stored_schema.h"

namespace {

// ---------------------------------------------------------------------------
// Printing a stored record.

void printValue(std::string& out, const dbFieldDescriptor* fd, const db_byte* base, const db_byte* at);

void printLevel(std::string& out, const dbFieldDescriptor* first, const db_byte* base, const char* separator) {
  bool firstItem = true;
  dbForEachDataMember(first, [&](const dbFieldDescriptor& fd) {
    if (!firstItem) out += separator;
    firstItem = false;
    out += fd.name;
    out += '=';
    printValue(out, &fd, base, base + fd.dbsOffs);
  });
}

void printValue(std::string& out, const dbFieldDescriptor* fd, const db_byte* base, const db_byte* at) {
  char buf[64];
  buf[0] = '\0';
  switch (fd->type) {
    case dbField::tpBool: out += *at ? "true" : "false"; return;
    case dbField::tpInt1: std::snprintf(buf, sizeof buf, "%d", loadStored<db_int1>(at)); break;
    case dbField::tpInt2: std::snprintf(buf, sizeof buf, "%d", loadStored<db_int2>(at)); break;
    case dbField::tpInt4: std::snprintf(buf, sizeof buf, "%d", loadStored<db_int4>(at)); break;
    case dbField::tpInt8: std::snprintf(buf, sizeof buf, "%" PRId64, static_cast<int64_t>(loadStored<db_int8>(at))); break;
    case dbField::tpReal4: std::snprintf(buf, sizeof buf, "%.9g", loadStored<real4>(at)); break;
    case dbField::tpReal8: std::snprintf(buf, sizeof buf, "%.17g", loadStored<real8>(at)); break;
    case dbField::tpReference: std::snprintf(buf, sizeof buf, "#%u", loadStored<oid_t>(at)); break;
    case dbField::tpString: {
      dbVarying v = dbReadVarying(at);
      if (v.size != 0) out.append(reinterpret_cast<const char*>(base + v.offs), v.size - 1);
      return;
    }
    case dbField::tpRawBinary:
      for (size_t i = 0; i < fd->dbsSize; i++) {
        std::snprintf(buf, sizeof buf, "%02x", at[i]);
        out += buf;
      }
      return;
    case dbField::tpStructure:
      out += '{';
      printLevel(out, fd->components, base, ",");
      out += '}';
      return;
    case dbField::tpArray: {
      dbVarying v = dbReadVarying(at);
      const dbFieldDescriptor* element = fd->components;
      out += '[';
      for (size_t k = 0; k < v.size; k++) {
        if (k != 0) out += ',';
        const db_byte* elementAt = base + v.offs + k * element->dbsSize;
        // Inside an element, offsets count from the element itself.
        printValue(out, element, elementAt, elementAt);
      }
      out += ']';
      return;
    }
    default: out += '?'; return;
  }
  out += buf;
}

}  // namespace

int tavroDbQuery(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: tavro-db query FILE TABLE 'condition'\n", stderr);
    return 2;
  }
  return readStoredTable(argv[0], argv[1], [&](dbDatabase& db, dbTableDescriptor& table) {
    dbAnyCursor cursor(table, dbCursorForRead, nullptr);
    dbQuery query(argv[2]);
    const size_t n = cursor.select(query, dbCursorForRead);
    // The grammar ends a condition at the first token it cannot use (an
    // upper-case AND is a name, not the keyword): say what it ignored.
    if (query.unread != nullptr) std::fprintf(stderr, "tavro-db: not read, so ignored: %s\n", query.unread);
    for (bool more = n != 0; more; more = cursor.gotoNext()) {
      std::string line;
      printLevel(line, table.columns, db.getRow(cursor.currentId()), " ");
      std::printf("%s\n", line.c_str());
    }
    std::printf("%zu records\n", n);
    return errorReported() ? 1 : 0;
  });
}
