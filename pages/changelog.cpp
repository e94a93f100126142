/*
 * Records catalogue changes as HistoryEntry records and reads them back. fieldsText walks a
 * table's data members and renders each recorded one before and after as text. It joins the ones
 * that differ into an escaped tab-and-line text, which changedFields parses back. recordChange
 * stores that text with who changed it, when and the action. The retention period lives in the
 * first HistorySetup record, and dropOldHistory removes entries older than it.
 */
#include "changelog.h"

#include <charconv>
#include <cstring>

#include "boundquery.h"
#include "tavrocursor.h"

namespace {

// Fields text: one line a field, "name TAB before TAB after LF", with
// backslash, TAB, CR and LF inside the three written \\, \t, \r and \n. A
// Big5 trail byte may be a backslash: it is doubled and undoubled like any.
void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
}

template <class T>
T memberAt(const void* object, const dbFieldDescriptor& fd) {
  T value;
  std::memcpy(&value, static_cast<const char*>(object) + fd.appOffs, sizeof value);
  return value;
}

template <class Number>
std::string plain(Number value) {
  char digits[32];
  // With no format given, to_chars writes the shortest text that reads back as the same value; 32
  // bytes hold any 64-bit integer or double.
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// The `name` of the record id leads to, "" for none; the id where the
// table has no name.
std::string referenceText(const dbFieldDescriptor& fd, oid_t id) {
  const dbFieldDescriptor* name = fd.refTable != nullptr ? fd.refTable->find("name") : nullptr;
  if (name == nullptr || name->type != dbField::tpString) return plain(id);
  dbDatabase* db = fd.defTable->db;
  // A null reference, or one to a record no longer live, shows as "". A table without a string
  // name field shows the id instead.
  if (id == 0 || db == nullptr || !db->isLiveRecord(id)) return "";
  const db_byte* row = db->getRow(id);
  const dbVarying v = dbReadVarying(row + name->dbsOffs);
  // Reads the name from the stored row, taking all but the last byte of its stored length.
  return v.size == 0 ? "" : std::string(reinterpret_cast<const char*>(row + v.offs), v.size - 1);
}

// A field's value as text; absent (no object) is "".
std::string valueText(const dbFieldDescriptor& fd, const void* object) {
  if (object == nullptr) return "";
  switch (fd.appType) {
    case dbField::tpBool: return memberAt<bool>(object, fd) ? "1" : "0";
    case dbField::tpInt1: return plain(static_cast<int>(memberAt<db_int1>(object, fd)));
    case dbField::tpInt2: return plain(memberAt<db_int2>(object, fd));
    case dbField::tpInt4: return plain(memberAt<db_int4>(object, fd));
    case dbField::tpInt8: return plain(memberAt<db_int8>(object, fd));
    case dbField::tpReal4: return plain(memberAt<real4>(object, fd));
    case dbField::tpReal8: return plain(memberAt<real8>(object, fd));
    case dbField::tpReference: return referenceText(fd, memberAt<oid_t>(object, fd));
    case dbField::tpString: {
      const char* text = memberAt<const char*>(object, fd);
      return text != nullptr ? text : "";
    }
    default: return "";
  }
}

bool recorded(const dbFieldDescriptor& fd) {
  return std::strcmp(fd.name, "oid") != 0 && std::strcmp(fd.name, "version") != 0 &&
         fd.type != dbField::tpStructure && fd.type != dbField::tpArray;
}

std::string fieldsText(const dbTableDescriptor& table, const void* before, const void* after) {
  std::string text;
  dbForEachDataMember(table.columns, [&](const dbFieldDescriptor& fd) {
    if (!recorded(fd)) return;
    std::string was = valueText(fd, before);
    std::string is = valueText(fd, after);
    // An insert or removal writes every recorded field, even when its value is "". An update
    // writes only fields whose text differs, e.g. "price\t12.5\t13\n".
    if (was == is && before != nullptr && after != nullptr) return;
    // This is tested after the comparison, so a password line appears only when the password text
    // changed, and it never holds either value.
    if (std::strcmp(fd.name, "password") == 0) was = is = passwordChanged;
    appendEscaped(text, fd.name);
    text += '\t';
    appendEscaped(text, was);
    text += '\t';
    appendEscaped(text, is);
    text += '\n';
  });
  return text;
}

}  // namespace

void recordChange(dbTableDescriptor& table, db_int4 record, const void* before, const void* after,
                  dbReference<Employee> by, std::time_t now) {
  const std::string fields = fieldsText(table, before, after);
  // Only an update with nothing changed is dropped; an insert or removal is stored even when no
  // field is recorded.
  if (fields.empty() && before != nullptr && after != nullptr) return;
  HistoryEntry entry;
  entry.changedAt = dbDateTime(static_cast<db_int4>(now));
  entry.employee = by;
  entry.tableName = table.name;
  entry.record = record;
  entry.action = before == nullptr ? historyInsert : after == nullptr ? historyRemoval : historyUpdate;
  entry.fields = fields.c_str();
  table.db->insert(entry);
}

std::vector<FieldChange> changedFields(std::string_view fields) {
  std::vector<FieldChange> changes;
  FieldChange change;
  // part points at the string being filled: the first TAB moves it to before, any later TAB to
  // after, and an LF ends the change.
  std::string* part = &change.field;
  for (size_t i = 0; i < fields.size(); i++) {
    const char c = fields[i];
    if (c == '\\' && i + 1 < fields.size()) {
      const char e = fields[++i];
      *part += e == 't' ? '\t' : e == 'r' ? '\r' : e == 'n' ? '\n' : e;
    } else if (c == '\t') {
      part = part == &change.field ? &change.before : &change.after;
    } else if (c == '\n') {
      changes.push_back(std::move(change));
      change = FieldChange();
      part = &change.field;
    } else {
      *part += c;
    }
  }
  // A last line without an LF is not returned.
  return changes;
}

int historyKeepDays() {
  tavroCursor<HistorySetup> setups;
  return setups.select() != 0 ? setups->keepDays : HistorySetup().keepDays;
}

void setHistoryKeepDays(int days) {
  tavroCursor<HistorySetup> setups(dbCursorForUpdate);
  HistorySetup setup;
  setup.keepDays = days;
  if (setups.select() == 0) {
    dbTableOf<HistorySetup>()->db->insert(setup);
  } else {
    *setups.get() = setup;
    setups.update();
  }
}

size_t dropOldHistory(std::time_t now) {
  // With 365 days and now = 40,000,000, the cutoff is 40,000,000 − 31,536,000 = 8,464,000; entries
  // stamped strictly before it are removed.
  const auto oldest = static_cast<db_int4>(now - static_cast<std::time_t>(historyKeepDays()) * 86400);
  tavroCursor<HistoryEntry> entries(dbCursorForUpdate);
  BoundQuery q;
  q.text("changedAt.stamp<").integer(oldest);
  const size_t n = entries.select(q);
  if (n != 0) entries.removeAllSelected();
  return n;
}
