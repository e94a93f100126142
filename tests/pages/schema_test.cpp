// The application tables as a new database stores them: names, fixed sizes,
// columns and the stored offset of every field, which are the file format.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "check.h"
#include "cursor.h"
#include "schema.h"
#include "storage/storage_support.h"

namespace {

// One field entry as read back from the Metatable; the defaulted == compares all four members, so
// EXPECT_EQ on two vectors of these reports any difference in name, type code, offset or
// referenced table.
struct StoredField {
  std::string name;
  int type;
  int offset;
  std::string refTable;
  bool operator==(const StoredField&) const = default;
};

// Size and column count from the table record, with its field entries in the order they are
// stored.
struct StoredTable {
  unsigned fixedSize = 0;
  unsigned nColumns = 0;
  std::vector<StoredField> fields;
};

// Every table of the Metatable by name, as stored.
std::map<std::string, StoredTable> storedTables(dbDatabase& db) {
  // Reads under a shared lock; the commit at the end releases it before the map is returned.
  db.beginTransaction(dbDatabase::dbSharedLock);
  std::map<std::string, StoredTable> tables;
  const auto* meta = reinterpret_cast<const dbTable*>(db.getRow(MetatableId));
  // Walks the Metatable's rows through each record's next link, starting at firstRow and ending at
  // a zero link or at lastRow, whichever comes first.
  for (oid_t id = meta->firstRow; id != 0; id = reinterpret_cast<const dbRecord*>(db.getRow(id))->next) {
    const db_byte* record = db.getRow(id);
    const auto* table = reinterpret_cast<const dbTable*>(record);
    // The table name's offset is relative to the start of the record, but the field strings below
    // are relative to their own field entry. A second table with the same name would add its
    // fields to the same map entry, and the size check in the first test would then fail.
    StoredTable& out = tables[reinterpret_cast<const char*>(record + table->name.offs)];
    out.fixedSize = table->fixedSize;
    out.nColumns = table->nColumns;
    for (size_t i = 0; i < table->fields.size; i++) {
      const db_byte* entry = record + table->fields.offs + i * sizeof(dbField);
      dbField field;
      // The entry is copied into a local dbField, but the name offsets inside it must still be
      // added to entry, not to the copy's address.
      std::memcpy(&field, entry, sizeof field);
      out.fields.push_back({reinterpret_cast<const char*>(entry + field.name.offs), field.type, field.offset,
                            reinterpret_cast<const char*>(entry + field.tableName.offs)});
    }
    if (id == meta->lastRow) break;
  }
  db.commit();
  return tables;
}

// Each test gets a fresh database file in its own scratch folder. The member order matters: folder
// must exist before path asks it for a file name, and SetUp opens db at that path.
class NewDatabase : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db->open("Brakvellion", path.c_str())); }
  void TearDown() override { db->close(); }

  ScratchFolder folder;
  std::string path = folder.file("Brakvellion.mem");
  std::unique_ptr<TestDatabase> db{makeProgramDatabase()};
};

// Short names for the field type codes, so the expected layouts below fit on a line.
constexpr int S = dbField::tpString, I1 = dbField::tpInt1, I2 = dbField::tpInt2, I4 = dbField::tpInt4,
              R4 = dbField::tpReal4, R8 = dbField::tpReal8, B = dbField::tpBool, REF = dbField::tpReference,
              ST = dbField::tpStructure;

TEST_F(NewDatabase, HoldsTheApplicationTablesAndTheNameKeysWithTheirStoredLayout) {
  // Shared layout of the three lookup tables. Every table's first field sits at offset 12, a
  // string takes 8 bytes and a reference 4, so version at 32 plus 1 byte gives fixedSize 33.
  const std::vector<StoredField> lookup = {{"name", S, 12, ""}, {"id", S, 20, ""}, {"oid", I4, 28, ""}, {"version", I1, 32, ""}};
  struct Expected {
    const char* table;
    unsigned fixedSize;
    unsigned nColumns;
    std::vector<StoredField> fields;  // every stored field, or empty: not listed here
  };
  // fixedSize is the last offset plus that field's size: Employee's version at 76 gives 77, and
  // HistorySetup's keepDays at 12 gives 16. Where a structure and its .stamp member share one
  // offset, nColumns is one fewer than the listed fields; ProductPhoto lists 10 and expects 9.
  // Cheque's amount pads from 28 to 32.
  const Expected expected[] = {
      {"Employee", 77, 10,
       {{"oid", I4, 12, ""}, {"id", S, 16, ""}, {"password", S, 24, ""}, {"name", S, 32, ""}, {"tel", S, 40, ""},
        {"email", S, 48, ""}, {"remark", S, 56, ""}, {"permission", I4, 64, ""}, {"hkid", S, 68, ""},
        {"version", I1, 76, ""}}},
      {"LoginSession", 28, 3, {{"ip", S, 12, ""}, {"employee", REF, 20, "Employee"}, {"session", I4, 24, ""}}},
      {"BasicSetup", 41, 5,
       {{"row", I2, 12, ""}, {"productCategory", S, 16, ""}, {"productStyle", S, 24, ""},
        {"productUnit", S, 32, ""}, {"version", I1, 40, ""}}},
      {"ServerSetup", 17, 2, {{"port", I4, 12, ""}, {"autoStart", B, 16, ""}}},
      {"ProductCategory", 33, 4, lookup},
      {"ProductStyle", 33, 4, lookup},
      {"ProductUnit", 33, 4, lookup},
      {"Product", 77, 13,
       {{"id", S, 12, ""}, {"name", S, 20, ""}, {"website", S, 28, ""}, {"description", S, 36, ""},
        {"purchasePrice", R4, 44, ""}, {"salePrice", R4, 48, ""}, {"totalQuantity", R4, 52, ""},
        {"category", REF, 56, "ProductCategory"}, {"style", REF, 60, "ProductStyle"},
        {"unit", REF, 64, "ProductUnit"}, {"modifiedBy", REF, 68, "Employee"}, {"oid", I4, 72, ""},
        {"version", I1, 76, ""}}},
      {"ProductPhoto", 56, 9,
       {{"product", REF, 12, "Product"}, {"position", I4, 16, ""}, {"large", S, 20, ""}, {"thumbnail", S, 28, ""},
        {"width", I4, 36, ""}, {"height", I4, 40, ""}, {"addedBy", REF, 44, "Employee"},
        {"addedAt", ST, 48, ""}, {"addedAt.stamp", I4, 48, ""}, {"oid", I4, 52, ""}}},
      {"BackupRecord", 28, 6,
       {{"lastBackupDate", ST, 12, ""}, {"lastBackupDate.stamp", I4, 12, ""}, {"everytime", B, 16, ""},
        {"everyday", B, 17, ""}, {"lastBackup", I1, 18, ""}, {"totalBackup", I1, 19, ""}, {"path", S, 20, ""}}},
      {"ChequeSetup", 194, 48, {}},
      {"BarcodeSetup", 231, 35, {}},
      {"Cheque", 56, 6,
       {{"chequeNo", S, 12, ""}, {"description", S, 20, ""}, {"amount", R8, 32, ""},
        {"setup", REF, 40, "ChequeSetup"}, {"transDate", ST, 44, ""}, {"transDate.stamp", I4, 44, ""},
        {"customerName", S, 48, ""}}},
      {"Product.name.chars", 32, 2, {}},
      {"HistoryEntry", 44, 6,
       {{"changedAt", ST, 12, ""}, {"changedAt.stamp", I4, 12, ""}, {"employee", REF, 16, "Employee"},
        {"tableName", S, 20, ""}, {"record", I4, 28, ""}, {"action", I1, 32, ""}, {"fields", S, 36, ""}}},
      {"HistorySetup", 16, 1, {{"keepDays", I4, 12, ""}}},
  };
  std::map<std::string, StoredTable> tables = storedTables(*db);
  // Equal counts mean no table is stored beyond those expected, including the Product.name.chars
  // table.
  EXPECT_EQ(tables.size(), std::size(expected));
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.table);
    ASSERT_EQ(tables.count(e.table), 1u);
    const StoredTable& t = tables[e.table];
    EXPECT_EQ(t.fixedSize, e.fixedSize);
    EXPECT_EQ(t.nColumns, e.nColumns);
    // With an empty list, only the size and the column count are checked.
    if (!e.fields.empty()) {
      EXPECT_EQ(t.fields, e.fields);
    }
  }
}

// Where the two setup tables pad: after a 1- or 2-byte field before a
// 4-byte one, and before each 8-byte real.
TEST_F(NewDatabase, DeclaredOnlyTablesAlignTheirFields) {
  std::map<std::string, StoredTable> tables = storedTables(*db);
  // Returns -1 for a missing field, so a renamed field fails the expectation instead of matching
  // by chance.
  auto offsetOf = [&](const char* table, const char* field) {
    for (const StoredField& f : tables[table].fields) {
      if (f.name == field) return f.offset;
    }
    return -1;
  };
  const struct {
    const char* table;
    const char* field;
    int offset;
  } cases[] = {
      {"ChequeSetup", "nameFont", 28},       {"ChequeSetup", "string", 128},      {"ChequeSetup", "name", 144},
      {"ChequeSetup", "chequeNo", 172},      {"ChequeSetup", "decimal", 193},     {"BarcodeSetup", "horizontal", 40},
      {"BarcodeSetup", "string2H", 88},      {"BarcodeSetup", "pageHeight", 152}, {"BarcodeSetup", "top", 176},
      {"BarcodeSetup", "printer", 230},
  };
  // The last fields agree with the first test's sizes: decimal at 193 ends ChequeSetup's 194
  // bytes, and printer at 230 ends BarcodeSetup's 231.
  for (const auto& c : cases) {
    EXPECT_EQ(offsetOf(c.table, c.field), c.offset) << c.table << "." << c.field;
  }
}

// Records store and read back; a product without a category is skipped by
// the category filter rather than followed through its empty reference.
TEST_F(NewDatabase, RecordsReadBackAndEmptyReferencesAreSkipped) {
  ProductCategory category;
  category.name = "軟件";
  category.id = "100";
  dbReference<ProductCategory> software = db->insert(category);
  dbCursor<ProductCategory> categories(dbCursorForUpdate);
  // Stores the category's own object id in its oid field, because the query below filters on
  // category.oid rather than on the reference.
  categories.at(software)->oid = static_cast<db_int4>(software.getOid());
  categories.update();
  Product withCategory, without;
  withCategory.id = "1";
  withCategory.category = software;
  without.id = "2";
  db->insert(withCategory);
  db->insert(without);
  Employee employee;
  employee.id = "amy";
  db->insert(employee);
  db->commit();

  dbCursor<Employee> employees;
  // Exactly one employee was inserted, so select must count 1.
  ASSERT_EQ(employees.select(), 1u);
  EXPECT_STREQ(employees->hkid, "");  // saved empty, reads back as empty text

  dbCursor<Product> products;
  db_int4 wanted = static_cast<db_int4>(software.getOid());
  dbQuery q;
  // The comma appends wanted as a query parameter. Because the null test comes first, the product
  // inserted without a category fails the filter, and only product "1" is selected.
  q = "category!=null and category.oid=", wanted;
  ASSERT_EQ(products.select(q), 1u);
  EXPECT_STREQ(products->id, "1");
  EXPECT_SOUND(*db);
  db->commit();
}

}  // namespace
