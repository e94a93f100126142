// The record types the catalogue stores, one table each.
//
// The order of the members in each describe list is the stored layout and
// part of the file format: a stored table whose description differs from the
// class is converted when the database opens. The stored offsets (after the
// 12-byte record header) and fixed sizes that follow from the lists are
// checked by tests/pages/schema_test.cpp; change a list only together with a
// conversion plan for the files already out there.
//
// Conventions shared by the tables:
// - text members point into the mapped database while the record is current
//   in a cursor; a record to be stored points them at texts that outlive the
//   insert or update (a tavroBuffer, a request parameter, a literal);
// - `oid` holds the record's own object id: insert, place a cursor on the new
//   object, set `oid` to its id, update (insertWithOwnId does the three);
// - `version` is an edit counter; only equality is ever tested;
// - references hold the object id of a record of the named table, 0 for none;
// - only the catalogue's list is indexed (see Product); every other query
//   walks its table. Indices leave the stored layout as it is; opening an
//   older file builds the ones it lacks.
#pragma once

#include "charindex.h"
#include "class.h"
#include "datetime.h"

class Employee;
class ProductCategory;
class ProductStyle;
class ProductUnit;
class ChequeSetup;

// The permission bits of Employee::permission.
enum PermissionBit : db_int4 {
  permitLogin = 1,           // may log in
  permitSetup = 2,           // basic setup and the category, style and unit pages
  permitEmployees = 4,       // employee pages
  permitProducts = 8,        // product list with a session, product insert and update
  permitDeleteProduct = 16,  // product delete pages and the delete link
  permitUpdateProduct = 32,  // the update link in the product list
};

// Staff accounts and their rights. Fixed size 77.
class Employee {
 public:
  db_int4 oid = 0;
  const char* id = "";        // login name
  const char* password = "";  // an Argon2id hash, never the typed text
  const char* name = "";
  const char* tel = "";
  const char* email = "";
  const char* remark = "";
  db_int4 permission = 0;     // PermissionBit set
  const char* hkid = "";      // identity card number
  db_int1 version = 0;

  TYPE_DESCRIPTOR((FIELD(oid), FIELD(id), FIELD(password), FIELD(name), FIELD(tel), FIELD(email), FIELD(remark),
                   FIELD(permission), FIELD(hkid), FIELD(version)));
};

// One record per logged-in employee. Fixed size 28.
class LoginSession {
 public:
  const char* ip = "";  // client address of the connection that logged in
  dbReference<Employee> employee;
  db_int4 session = 0;  // 1 .. 2147483646, unique

  TYPE_DESCRIPTOR((FIELD(ip), FIELD(employee), FIELD(session)));
};

// The single record of display settings. Fixed size 41.
class BasicSetup {
 public:
  db_int2 row = 20;  // rows per list page
  const char* productCategory = "";  // captions of the three classifications
  const char* productStyle = "";
  const char* productUnit = "";
  db_int1 version = 0;

  TYPE_DESCRIPTOR((FIELD(row), FIELD(productCategory), FIELD(productStyle), FIELD(productUnit), FIELD(version)));
};

// The single record of HTTP server settings; a database without one is new.
// Fixed size 17.
class ServerSetup {
 public:
  db_int4 port = 8001;
  bool autoStart = false;

  TYPE_DESCRIPTOR((FIELD(port), FIELD(autoStart)));
};

// The three lookup tables share their fields (and the pages that serve
// them). Fixed size 33 each.
class LookupRecord {
 public:
  const char* name = "";  // unique within its table
  const char* id = "";    // the users' code
  db_int4 oid = 0;
  db_int1 version = 0;

  dbFieldDescriptor::List dbDescribeComponents() const {
    using dbSelf = LookupRecord;
    return dbMakeFieldList(FIELD(name), FIELD(id), FIELD(oid), FIELD(version));
  }
};

class ProductCategory : public LookupRecord {
 public:
  static dbTableDescriptor dbDescriptor;
};
class ProductStyle : public LookupRecord {
 public:
  static dbTableDescriptor dbDescriptor;
};
class ProductUnit : public LookupRecord {
 public:
  static dbTableDescriptor dbDescriptor;
};

// The catalogue. Fixed size 77.
//
// The public list orders every selection by id, descending, and filters by
// category and style: the T-tree on id walks that order instead of sorting
// all products on every request, and the hash tables on the two references
// answer the filters (and the lookup pages' "still used" checks) without
// walking the table.
class Product {
 public:
  const char* id = "";
  const char* name = "";
  const char* website = "";
  const char* description = "";
  real4 purchasePrice = 0;
  real4 salePrice = 0;
  real4 totalQuantity = 0;
  dbReference<ProductCategory> category;
  dbReference<ProductStyle> style;
  dbReference<ProductUnit> unit;
  dbReference<Employee> modifiedBy;  // who last saved it
  db_int4 oid = 0;
  db_int1 version = 0;

  TYPE_DESCRIPTOR((KEY(id, INDEXED), FIELD(name), FIELD(website), FIELD(description), FIELD(purchasePrice),
                   FIELD(salePrice), FIELD(totalQuantity), KEY(category, HASHED), KEY(style, HASHED), FIELD(unit),
                   FIELD(modifiedBy), FIELD(oid), FIELD(version)));
};

// A photo of a product. Fixed size 56.
//
// The pictures themselves are files beside the database (see photostore.h),
// named by the hash of their bytes; a record holds their names. `position`
// orders a product's photos, from 0: the main one. The hash table on
// `product` finds a product's photos without walking the table.
class ProductPhoto {
 public:
  dbReference<Product> product;
  db_int4 position = 0;
  const char* large = "";      // "ab/abcdef....jpg" under the photo folder; longest side at most 1600
  const char* thumbnail = "";  // the same for the thumbnail (longest side 240)
  db_int4 width = 0;           // of the large one
  db_int4 height = 0;
  dbReference<Employee> addedBy;
  dbDateTime addedAt;
  db_int4 oid = 0;

  TYPE_DESCRIPTOR((KEY(product, HASHED), FIELD(position), FIELD(large), FIELD(thumbnail), FIELD(width),
                   FIELD(height), FIELD(addedBy), FIELD(addedAt), FIELD(oid)));
};

// The single record of backup settings and rotation state. Fixed size 28;
// six columns, seven stored fields (the date and its stamp).
class BackupRecord {
 public:
  dbDateTime lastBackupDate{-1};  // local midnight of the last daily backup; -1: none yet
  bool everytime = false;         // back up each time the program closes
  bool everyday = false;          // back up once a day
  db_int1 lastBackup = 0;         // number of the next automatic archive, 0 .. totalBackup-1
  db_int1 totalBackup = 0;        // automatic archives kept in rotation
  const char* path = "";          // folder of the automatic archives; empty: the database's folder

  TYPE_DESCRIPTOR((FIELD(lastBackupDate), FIELD(everytime), FIELD(everyday), FIELD(lastBackup), FIELD(totalBackup),
                   FIELD(path)));
};

// Declared so that every database holds them; no code reads or writes them.
// A byte array is a dbArray<db_int1>.
using dbByteArray = dbArray<db_int1>;

// Fixed size 194.
class ChequeSetup {
 public:
  real4 pageWidth = 0, pageHeight = 0;
  db_int2 nameLeft = 0, nameTop = 0;
  db_int4 nameColor = 0;
  dbByteArray nameFont;
  db_int2 amountLeft = 0, amountTop = 0;
  db_int4 amountColor = 0;
  dbByteArray amountFont;
  db_int2 amountTextLeft = 0, amountTextTop = 0;
  db_int4 amountTextColor = 0;
  dbByteArray amountTextFont;
  dbByteArray image;
  db_int2 imageLeft = 0, imageTop = 0;
  db_int2 yearLeft = 0, yearTop = 0;
  db_int4 yearColor = 0;
  dbByteArray yearFont;
  db_int2 monthLeft = 0, monthTop = 0;
  db_int4 monthColor = 0;
  dbByteArray monthFont;
  db_int2 dayLeft = 0, dayTop = 0;
  db_int4 dayColor = 0;
  dbByteArray dayFont;
  const char* string = "";
  db_int2 amount2Left = 0, amount2Top = 0;
  bool vertical = false;
  const char* name = "";
  bool chineseAmount = false, englishMonth = false;
  db_int2 separateLen = 0;
  dbByteArray image2;
  db_int2 image2Left = 0, image2Top = 0;
  bool autoSaveCheque = false;
  db_int4 chequeNo = 0;
  db_int2 backLeft = 0, backTop = 0;
  db_int4 backColor = 0;
  dbByteArray backFont;
  db_int1 printer = 0, decimal = 0;

  TYPE_DESCRIPTOR((FIELD(pageWidth), FIELD(pageHeight), FIELD(nameLeft), FIELD(nameTop), FIELD(nameColor),
                   FIELD(nameFont), FIELD(amountLeft), FIELD(amountTop), FIELD(amountColor), FIELD(amountFont),
                   FIELD(amountTextLeft), FIELD(amountTextTop), FIELD(amountTextColor), FIELD(amountTextFont),
                   FIELD(image), FIELD(imageLeft), FIELD(imageTop), FIELD(yearLeft), FIELD(yearTop),
                   FIELD(yearColor), FIELD(yearFont), FIELD(monthLeft), FIELD(monthTop), FIELD(monthColor),
                   FIELD(monthFont), FIELD(dayLeft), FIELD(dayTop), FIELD(dayColor), FIELD(dayFont), FIELD(string),
                   FIELD(amount2Left), FIELD(amount2Top), FIELD(vertical), FIELD(name), FIELD(chineseAmount),
                   FIELD(englishMonth), FIELD(separateLen), FIELD(image2), FIELD(image2Left), FIELD(image2Top),
                   FIELD(autoSaveCheque), FIELD(chequeNo), FIELD(backLeft), FIELD(backTop), FIELD(backColor),
                   FIELD(backFont), FIELD(printer), FIELD(decimal)));
};

// Fixed size 231; its 8-byte reals are aligned to 8.
class BarcodeSetup {
 public:
  const char* barcode = "";
  db_int4 barcodeColor = 0;
  dbByteArray barcodeFont;
  db_int2 height = 0;
  db_int1 code = 0;
  bool display = false;
  real8 horizontal = 0, vertical = 0;
  real8 string1H = 0, string1V = 0;
  db_int4 string1Color = 0;
  dbByteArray string1Font;
  real8 string2H = 0, string2V = 0;
  db_int4 string2Color = 0;
  dbByteArray string2Font;
  real8 string3H = 0, string3V = 0;
  db_int4 string3Color = 0;
  dbByteArray string3Font;
  db_int1 pageSize = 0;
  real8 pageHeight = 0, pageWidth = 0;
  db_int2 pageNo = 0;
  real8 top = 0, left = 0, right = 0, bottom = 0, cellHeight = 0, cellWidth = 0;
  db_int2 col = 0, row = 0;
  bool printBarcode = false, printString = false;
  db_int1 printer = 0;

  TYPE_DESCRIPTOR((FIELD(barcode), FIELD(barcodeColor), FIELD(barcodeFont), FIELD(height), FIELD(code),
                   FIELD(display), FIELD(horizontal), FIELD(vertical), FIELD(string1H), FIELD(string1V),
                   FIELD(string1Color), FIELD(string1Font), FIELD(string2H), FIELD(string2V), FIELD(string2Color),
                   FIELD(string2Font), FIELD(string3H), FIELD(string3V), FIELD(string3Color), FIELD(string3Font),
                   FIELD(pageSize), FIELD(pageHeight), FIELD(pageWidth), FIELD(pageNo), FIELD(top), FIELD(left),
                   FIELD(right), FIELD(bottom), FIELD(cellHeight), FIELD(cellWidth), FIELD(col), FIELD(row),
                   FIELD(printBarcode), FIELD(printString), FIELD(printer)));
};

// Fixed size 56; six columns, seven stored fields.
class Cheque {
 public:
  const char* chequeNo = "";
  const char* description = "";
  real8 amount = 0;
  dbReference<ChequeSetup> setup;
  dbDateTime transDate;
  const char* customerName = "";

  TYPE_DESCRIPTOR((FIELD(chequeNo), FIELD(description), FIELD(amount), FIELD(setup), FIELD(transDate),
                   FIELD(customerName)));
};

// One change of a record of the catalogue's tables (products, lookup
// records, employees, the basic setup), written in the transaction of the
// change itself (changelog.h). Fixed size 44; six columns, seven stored
// fields (the date and its stamp).
class HistoryEntry {
 public:
  dbDateTime changedAt;            // when
  dbReference<Employee> employee;  // who
  const char* tableName = "";      // the changed record's table, as the schema names it
  db_int4 record = 0;              // its `oid` (0 for the basic setup)
  db_int1 action = 0;              // HistoryAction
  const char* fields = "";         // the changed fields (changelog.h)

  TYPE_DESCRIPTOR((FIELD(changedAt), FIELD(employee), FIELD(tableName), KEY(record, HASHED), FIELD(action),
                   FIELD(fields)));
};

// The single record of how long the history is kept; none means the
// default. Fixed size 16.
class HistorySetup {
 public:
  db_int4 keepDays = 365;

  TYPE_DESCRIPTOR((FIELD(keepDays)));
};

// The application tables, in the order of the list above. Referring to it
// also keeps the table descriptors linked into a program that uses none of
// the classes directly (they register themselves when linked).
extern dbTableDescriptor* const applicationTables[15];

// The character index of product names (charindex.h), with its key table
// "Product.name.chars" beside the application tables.
extern dbCharacterIndex productNameIndex;
