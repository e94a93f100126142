// tavro-db export FILE TABLE [big5]
//
// Writes every record of TABLE to standard output as CSV, the way the
// catalogue's export pages write theirs (csv.h): UTF-8 with a byte-order
// mark, or Big5 when asked. A header row of the field names, then one row a
// record: texts as stored, numbers plain, a reference as the `name` of the
// record it leads to (when that table has one; else the object id), a
// structure's members one cell each. The file is read as `query` reads it
// and never changed.
#include <cstdio>
#include <cstring>
#include <string>

#include "byteoutput.h"
#include "csv.h"
#include "cursor.h"
#include "stored_schema.h"

namespace {

std::string_view storedText(const db_byte* record, const db_byte* at) {
  const dbVarying v = dbReadVarying(at);
  return v.size == 0 ? std::string_view() : std::string_view(reinterpret_cast<const char*>(record + v.offs), v.size - 1);
}

class TableExport {
 public:
  TableExport(dbDatabase& db, const dbTableDescriptor& table) : db_(db), table_(table) {}

  void header() {
    forEachCell(table_.columns, [&](const dbFieldDescriptor& fd) { csv_.text(fd.longName); });
    csv_.endRow();
  }

  void row(const db_byte* record) {
    forEachCell(table_.columns, [&](const dbFieldDescriptor& fd) { cell(fd, record); });
    csv_.endRow();
  }

  std::string finish(CsvEncoding encoding) const { return csv_.finish(encoding); }

 private:
  // Every data member, a structure's members in its place; arrays are left
  // out (no table the program uses has one).
  template <class F>
  static void forEachCell(const dbFieldDescriptor* level, F&& f) {
    dbForEachDataMember(level, [&](const dbFieldDescriptor& fd) {
      if (fd.type == dbField::tpStructure) {
        forEachCell(fd.components, f);
      } else if (fd.type != dbField::tpArray) {
        f(fd);
      }
    });
  }

  void cell(const dbFieldDescriptor& fd, const db_byte* record) {
    const db_byte* at = record + fd.dbsOffs;
    switch (fd.type) {
      case dbField::tpBool: csv_.integer(*at != 0); return;
      case dbField::tpInt1: csv_.integer(loadStored<db_int1>(at)); return;
      case dbField::tpInt2: csv_.integer(loadStored<db_int2>(at)); return;
      case dbField::tpInt4: csv_.integer(loadStored<db_int4>(at)); return;
      case dbField::tpInt8: csv_.integer(loadStored<db_int8>(at)); return;
      case dbField::tpReal4: csv_.number(loadStored<real4>(at)); return;
      case dbField::tpReal8: csv_.number(loadStored<real8>(at)); return;
      case dbField::tpString: csv_.text(storedText(record, at)); return;
      case dbField::tpReference: reference(fd, loadStored<oid_t>(at)); return;
      default: csv_.text(""); return;
    }
  }

  // The name of the record a reference leads to; empty for none or a
  // record that is gone, the id where the table has no name.
  void reference(const dbFieldDescriptor& fd, oid_t id) {
    const dbFieldDescriptor* name = fd.refTable != nullptr ? fd.refTable->find("name") : nullptr;
    if (name == nullptr || name->type != dbField::tpString) {
      csv_.integer(id);
    } else if (!db_.isLiveRecord(id)) {
      csv_.text("");
    } else {
      const db_byte* target = db_.getRow(id);
      csv_.text(storedText(target, target + name->dbsOffs));
    }
  }

  dbDatabase& db_;
  const dbTableDescriptor& table_;
  CsvWriter csv_;
};

}  // namespace

int tavroDbExport(int argc, char** argv) {
  if (argc != 2 && !(argc == 3 && std::strcmp(argv[2], "big5") == 0)) {
    std::fputs("usage: tavro-db export FILE TABLE [big5]\n", stderr);
    return 2;
  }
  const CsvEncoding encoding = argc == 3 ? CsvEncoding::big5 : CsvEncoding::utf8;
  return readStoredTable(argv[0], argv[1], [&](dbDatabase& db, const dbTableDescriptor& table) {
    TableExport out(db, table);
    out.header();
    const auto* stored = reinterpret_cast<const dbTable*>(db.getRow(table.tableId));
    for (oid_t id = stored->firstRow; id != 0; id = reinterpret_cast<const dbRecord*>(db.getRow(id))->next) {
      out.row(db.getRow(id));
    }
    const std::string file = out.finish(encoding);
    writeStandardOutputAsBytes();
    return std::fwrite(file.data(), 1, file.size(), stdout) == file.size() && !errorReported() ? 0 : 1;
  });
}
