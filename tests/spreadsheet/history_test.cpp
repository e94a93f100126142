// The history of changes: an entry in the transaction of each change, none
// for a refused one, the two pages, and the days it is kept.
#include <gtest/gtest.h>

#include "changelog.h"
#include "pages/page_checks.h"

namespace {

// Entry is a flat copy of one history record, with its stored fields decoded into a list of
// changes.
struct Entry {
  std::string table;
  db_int4 record;
  int action;
  std::vector<FieldChange> fields;
};

class History : public ::testing::Test {
 protected:
  // select returns the number of rows. The loop starts on the first row only when there is one,
  // and stops when nextAndFetch returns null.
  std::vector<Entry> entries() {
    return site.inTransaction([&] {
      std::vector<Entry> all;
      tavroCursor<HistoryEntry> cursor;
      for (HistoryEntry* e = cursor.select() != 0 ? cursor.get() : nullptr; e != nullptr; e = cursor.nextAndFetch()) {
        all.push_back({e->tableName, e->record, e->action, changedFields(e->fields)});
      }
      return all;
    });
  }
  // The id is bound into the query rather than pasted in. The result is 0 when no record has that
  // id.
  template <class T>
  db_int4 oidOf(const char* id) {
    return site.inTransaction([&] {
      BoundQuery q;
      q.text("id=").string(id);
      tavroCursor<T> records;
      return records.select(q) != 0 ? records->oid : 0;
    });
  }
  // The session is appended to the form body, so each request acts as that session.
  std::string as(db_int4 session, const std::string& form) { return site.post(form + "&session=" + std::to_string(session)); }

  PageServer site;
  // site is declared first, so it exists before these members use it in their initialisers.
  db_int4 admin = site.sessionFor("admin");
  db_int4 product = oidOf<Product>("10000");
};

FieldChange change(const char* field, const char* before, const char* after) { return {field, before, after}; }
std::string utf8(const std::string& big5) { return big5ToUtf8Replacing(big5); }

}  // namespace

// Five changes in five forms: an update, an insert, a delete, a setup change and an employee
// change. Each adds one entry, in the order made.
TEST_F(History, EachStoredChangeIsRecordedWithItsFieldsBeforeAndAfter) {
  const std::string p = "&oid=" + std::to_string(product);
  as(admin, "page=updateProduct" + p + "&version=0&id=10000&name=Tavro&salePrice=600&purchasePrice=250&totalQuantity=0" +
                "&category=" + std::to_string(oidOf<ProductCategory>("101")));
  as(admin, formBody({{"page", "insertProductUnit"}, {"id", "200"}, {"name", "箱"}}));
  as(admin, "page=deleteProduct" + p);
  as(admin, "page=updateBasicSetup&version=0&row=15&productCategory=A&productStyle=B&productUnit=C&historyDays=30");
  as(admin, "page=updateEmployee&oid=" + std::to_string(oidOf<Employee>("admin")) +
                "&version=0&id=admin&name=Adminstrator&password=secret9&email=admin@example.com");

  const std::vector<Entry> all = entries();
  // On a wrong count, the message lists the tables that were recorded.
  ASSERT_EQ(all.size(), 5u) << [&] {
    std::string tables;
    for (const Entry& e : all) tables += e.table + " ";
    return tables;
  }();
  EXPECT_EQ(all[0].table, "Product");
  EXPECT_EQ(all[0].record, product);
  EXPECT_EQ(all[0].action, historyUpdate);
  const std::vector<FieldChange>& update = all[0].fields;
  ASSERT_GE(update.size(), 3u);
  // Name is the first change. SalePrice and category are found anywhere in the list. The before
  // values are stored in Big5, hence _big5.
  EXPECT_EQ(update[0], change("name", "Tavro會計系統 (總帳版)"_big5.c_str(), "Tavro"));
  EXPECT_NE(std::find(update.begin(), update.end(), change("salePrice", "500", "600")), update.end());
  EXPECT_NE(std::find(update.begin(), update.end(), change("category", "軟件"_big5.c_str(), "硬件"_big5.c_str())),
            update.end());
  EXPECT_EQ(all[1].table, "ProductUnit");
  EXPECT_EQ(all[1].action, historyInsert);
  EXPECT_EQ(utf8(all[1].fields.at(0).after), "箱");
  EXPECT_EQ(all[2].action, historyRemoval);
  // A removal records the id before, with an empty after.
  EXPECT_EQ(all[2].fields.at(0), change("id", "10000", ""));
  EXPECT_EQ(all[3].table, "BasicSetup");
  // The setup's row count moved from 20 to 15.
  EXPECT_EQ(all[3].fields.at(0), change("row", "20", "15"));
  EXPECT_EQ(all[4].table, "Employee");
  // The password only as changed, never a value (the form's permission
  // boxes were left empty, so the permission moved too).
  EXPECT_EQ(all[4].fields.at(0), change("password", "********", "********"));
  // No after value may hold the stored password hash text.
  for (const FieldChange& f : all[4].fields) EXPECT_EQ(f.after.find("argon2"), std::string::npos) << f.field;
  EXPECT_SOUND(site.db());
}

TEST_F(History, RefusedChangesWriteNoEntry) {
  site.addEmployee("clerk", "pass", permitLogin);
  const db_int4 clerkSession = site.sessionFor("clerk");
  const std::string p = "&oid=" + std::to_string(product);
  // One stale version, an update and a delete without permission, and one valid save.
  const std::pair<db_int4, std::string> requests[] = {
      {admin, "page=updateProduct" + p + "&version=5&id=10000&name=late"},    // another save came between
      {clerkSession, "page=updateProduct" + p + "&version=0&id=10000&name=nope"},  // no permission
      {clerkSession, "page=deleteProduct" + p},
      {admin, "page=updateProduct" + p + "&version=0&id=10000&name=Tavro"},  // stored, for contrast
  };
  for (const auto& [session, form] : requests) as(session, form);
  const std::vector<Entry> all = entries();
  // The last request did store (a new name); the refused ones left nothing.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].fields.at(0).field, "name");
}

TEST_F(History, PagesShowTheChangesOfAProductAndSearchAll) {
  const std::string p = "&oid=" + std::to_string(product);
  as(admin, "page=updateProduct" + p + "&version=0&id=10000&name=Tavro&purchasePrice=250&salePrice=600");
  as(admin, formBody({{"page", "insertProductUnit"}, {"id", "200"}, {"name", "箱"}}));
  const std::string s = "&session=" + std::to_string(admin);
  // Today is taken from the local clock in the same year-month-day form as the page's date filter.
  const std::string today = [] {
    char text[16];
    const std::time_t now = std::time(nullptr);
    std::strftime(text, sizeof text, "%Y-%m-%d", std::localtime(&now));
    return std::string(text);
  }();
  const struct {
    const char* what;
    std::string query;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"one product", "page=productHistory" + s + p, {"<TD>admin<TD>Product<TD>" + std::to_string(product) + "<TD>更改",
                                                      "salePrice: 500 -&gt; 600<BR>"}, {"ProductUnit"}},
      {"every change", "page=searchHistory" + s, {"<TD>Product<TD>", "<TD>ProductUnit<TD>", "name: Tavro會計系統"}, {}},
      {"by table", "page=searchHistory" + s + "&table=ProductUnit", {"name:  -&gt; 箱"}, {"<TD>Product<TD>"}},
      {"by employee nobody has", "page=searchHistory" + s + "&employee=ghost", {"<P>沒有資料"}, {}},
      {"today", "page=searchHistory" + s + "&from=" + today + "&to=" + today, {"總數: 2 "}, {}},
      {"before today", "page=searchHistory" + s + "&to=2001-01-01", {"<P>沒有資料"}, {}},
      {"not a date", "page=searchHistory" + s + "&from=2024-02-31", {"<P>沒有資料", "value='2024-02-31'"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectFragments(site.get(c.query), c.present, c.absent);
  }
  site.addEmployee("clerk", "pass", permitLogin | permitProducts);
  // A clerk without history permission gets the error page and sees no change.
  expectFragments(site.get("page=searchHistory&session=" + std::to_string(site.sessionFor("clerk"))), {"錯誤"},
                  {"salePrice"});
  // The product's update form links to that product's history page.
  expectFragments(site.get("page=updateProductForm" + s + p), {"page=productHistory" + s + p});
}

TEST_F(History, EntriesOlderThanTheDaysKeptAreDropped) {
  // A fixed now makes each entry's age exact whatever the real clock says.
  const std::time_t now = 2000000000;
  site.inTransaction([&] {
    setHistoryKeepDays(10);
    Product p;
    for (int daysAgo : {0, 9, 11, 400}) {
      // The record number doubles as the entry's age in days. Each entry is stamped that many days
      // plus 60 s before now.
      recordChange(*dbTableOf<Product>(), daysAgo, nullptr, &p, {}, now - daysAgo * 86400 - 60);
    }
    return 0;
  });
  // With 10 days kept, the entries 11 and 400 days old are dropped, so 2 are removed and the 0-day
  // and 9-day entries remain.
  EXPECT_EQ(site.inTransaction([&] { return dropOldHistory(now); }), 2u);
  std::vector<db_int4> left;
  for (const Entry& e : entries()) left.push_back(e.record);
  EXPECT_EQ(left, (std::vector<db_int4>{0, 9}));
  // Dropping old entries leaves the setting of days kept at 10.
  EXPECT_EQ(site.inTransaction([] { return historyKeepDays(); }), 10);
  EXPECT_SOUND(site.db());
}
