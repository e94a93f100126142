// The main window's logic over a recording face and server.
#include <gtest/gtest.h>

#include "backuptimer.h"
#include "login.h"
#include "mainform.h"
#include "page.h"
#include "password.h"
#include "shell_fakes.h"

namespace {

// The announcement line that startServer logs, between empty lines, before the address lines.
const char* const announcement = "Tavro網上產品目錄系統伺服器已開啟, 你可以用Internet Explorer 輸入以下網站連接這個伺服器:";

class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override { folder.write("login.htm", loginPage); }
  // The lambda captures addresses by value, so the form can call it after makeForm has returned.
  TMainForm makeForm(std::string addresses = "10.0.0.5") {
    return TMainForm(face, server, &folder.db, folder.path(), [addresses] { return addresses; });
  }

  // The page has to come back byte for byte, both in startPageProducer and in the login reply.
  const std::string loginPage = "<html>\xb5\x6e\xa4\x4a</html>";  // Big5 bytes, kept as they are
  DatabaseFolder folder;
  RecordingFace face;
  RecordingServer server;
};

// FormShow loads the page and logs the welcome only once on a fresh database. It takes port 8001
// and does not start the server. It arms the timer once, with an interval between 1000 and
// 86401000.
TEST_F(MainFormTest, StartUpLoadsLoginPageWelcomesAndArmsTimer) {
  TMainForm form = makeForm();
  ASSERT_TRUE(form.FormShow());
  EXPECT_EQ(form.startPageProducer, loginPage);
  EXPECT_EQ(face.log, std::vector<std::string>{"歡迎使用Tavro網上產品目錄系統."});
  EXPECT_EQ(form.serverPort, 8001);
  EXPECT_FALSE(form.serverStarted);
  ASSERT_EQ(face.timerIntervals.size(), 1u);
  EXPECT_GE(face.timerIntervals[0], 1000u);
  EXPECT_LE(face.timerIntervals[0], 86401000u);

  // The login page answers with the loaded bytes after its header line.
  setPageDatabase(&folder.db);
  WWWconnection con;
  login(con);
  folder.db.commit();
  EXPECT_EQ(con.reply(), "Content-type: text/html\r\n\r\n" + loginPage);
}

// Every record of table T, in table order.
template <class T>
std::vector<T> records() {
  // select() gives the count. When it is zero, r starts as null and nothing is copied; otherwise
  // get() gives the first record and nextAndFetch() each next one until null.
  std::vector<T> all;
  tavroCursor<T> cursor;
  for (T* r = cursor.select() != 0 ? cursor.get() : nullptr; r != nullptr; r = cursor.nextAndFetch()) all.push_back(*r);
  return all;
}

// value() throws std::bad_optional_access if the text has no Big5 form, so a bad literal fails the
// test loudly.
std::string big5(const char* utf8) { return utf8ToBig5(utf8).value(); }

// The first FormShow seeds an empty database. The test locks before reading with cursors and
// commits at the end to release the lock.
TEST_F(MainFormTest, FirstStartSeedsTheDefaultRecordsEachWithItsOwnId) {
  TMainForm form = makeForm();
  ASSERT_TRUE(form.FormShow());
  folder.db.lock();

  const std::vector<ServerSetup> servers = records<ServerSetup>();
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].port, 8001);
  EXPECT_FALSE(servers[0].autoStart);

  const std::vector<Employee> employees = records<Employee>();
  ASSERT_EQ(employees.size(), 1u);
  const Employee& admin = employees[0];
  EXPECT_STREQ(admin.id, "admin");
  // The password is stored as a hash that still matches the seeded word, not as plain text.
  EXPECT_TRUE(isPasswordHash(admin.password)) << admin.password;
  EXPECT_TRUE(passwordMatches(admin.password, "vqlmz"));
  EXPECT_STREQ(admin.name, "Adminstrator");
  EXPECT_STREQ(admin.hkid, "");
  EXPECT_NE(std::string(admin.email).find('@'), std::string::npos);
  EXPECT_EQ(admin.permission, 32767);
  EXPECT_EQ(admin.version, 0);

  const std::vector<BasicSetup> setups = records<BasicSetup>();
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_EQ(setups[0].row, 20);
  EXPECT_EQ(setups[0].productCategory, big5("類別"));
  EXPECT_EQ(setups[0].productStyle, big5("種類"));
  EXPECT_EQ(setups[0].productUnit, big5("單位"));

  // Checks that each lookup record has version 0 and collects its id and name pairs in table
  // order.
  auto lookups = [](const auto& entries) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const LookupRecord& e : entries) {
      EXPECT_EQ(e.version, 0);
      pairs.emplace_back(e.id, e.name);
    }
    return pairs;
  };
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const std::vector<ProductCategory> categories = records<ProductCategory>();
  EXPECT_EQ(lookups(categories), (Pairs{{"100", big5("軟件")}, {"101", big5("硬件")}, {"102", big5("其他")}}));
  const std::vector<ProductStyle> styles = records<ProductStyle>();
  EXPECT_EQ(lookups(styles), (Pairs{{"100", big5("會計")}}));
  const std::vector<ProductUnit> units = records<ProductUnit>();
  EXPECT_EQ(lookups(units), (Pairs{{"100", big5("套")}}));

  const std::vector<Product> products = records<Product>();
  ASSERT_EQ(products.size(), 1u);
  const Product& product = products[0];
  EXPECT_STREQ(product.id, "10000");
  EXPECT_EQ(product.name, big5("Tavro會計系統 (總帳版)"));
  EXPECT_EQ(product.purchasePrice, 250);
  EXPECT_EQ(product.salePrice, 500);
  EXPECT_EQ(product.totalQuantity, 0);
  EXPECT_EQ(product.version, 0);
  EXPECT_NE(std::string(product.description), "");
  // Every oid names its own record, and the product's references lead to
  // the first category, the style, the unit and the administrator.
  EXPECT_EQ(product.category.getOid(), static_cast<oid_t>(categories[0].oid));
  EXPECT_EQ(product.style.getOid(), static_cast<oid_t>(styles[0].oid));
  EXPECT_EQ(product.unit.getOid(), static_cast<oid_t>(units[0].oid));
  EXPECT_EQ(product.modifiedBy.getOid(), static_cast<oid_t>(admin.oid));
  tavroCursor<ProductCategory> byId;
  // Looking up each oid must give back the record carrying that same oid.
  for (const ProductCategory& c : categories) EXPECT_EQ(byId.at(static_cast<oid_t>(c.oid))->oid, c.oid);
  tavroCursor<Product> productById;
  EXPECT_STREQ(productById.at(static_cast<oid_t>(product.oid))->id, "10000");
  tavroCursor<Employee> employeeById;
  EXPECT_STREQ(employeeById.at(static_cast<oid_t>(admin.oid))->id, "admin");
  EXPECT_TRUE(records<LoginSession>().empty());
  folder.db.commit();
}

// The first form seeds the database. The test then changes the stored port to 8123, adds a session
// and closes the database. The second form, built without an address function, must keep one
// employee and one setup, drop the session, use 8123, and log the hint before the welcome.
TEST_F(MainFormTest, LaterStartKeepsTheRecordsAndTakesThePortFromTheStoredSetup) {
  {
    TMainForm first = makeForm();
    ASSERT_TRUE(first.FormShow());
    folder.db.lock();
    tavroCursor<ServerSetup> setup(dbCursorForUpdate);
    setup.select();
    setup->port = 8123;
    setup.update();
    LoginSession old;
    old.session = 42;
    folder.db.insert(old);
    folder.db.commit();
    folder.db.close();
  }
  RecordingFace later;
  TMainForm second(later, server, &folder.db, folder.path());
  ASSERT_TRUE(second.FormShow());
  EXPECT_EQ(later.log, (std::vector<std::string>{"你現在可以按 [伺服器設定] 鈕設定和開始伺服器.", "歡迎使用Tavro網上產品目錄系統."}));
  EXPECT_EQ(second.serverPort, 8123);
  EXPECT_FALSE(second.serverStarted);
  folder.db.lock();
  EXPECT_EQ(records<Employee>().size(), 1u);
  EXPECT_EQ(records<ServerSetup>().size(), 1u);
  EXPECT_TRUE(records<LoginSession>().empty());
  folder.db.commit();
}

// Without login.htm, FormShow fails with one message, logs nothing and arms no timer. Closing then
// neither asks nor backs up.
TEST_F(MainFormTest, StartUpWithoutLoginPageFailsAndClosesWithoutQuestion) {
  std::filesystem::remove(folder.path() + "/login.htm");
  TMainForm form = makeForm();
  EXPECT_FALSE(form.FormShow());
  EXPECT_EQ(face.messages, std::vector<std::string>{"找不到 login.htm 檔案."});
  EXPECT_TRUE(face.log.empty());
  EXPECT_TRUE(face.timerIntervals.empty());

  bool backedUp = false;
  form.exitBackup = [&] { backedUp = true; };
  form.closeButtonClick();
  EXPECT_TRUE(form.closed());
  EXPECT_TRUE(face.questions.empty());
  EXPECT_FALSE(backedUp);
}

TEST_F(MainFormTest, StartServerLogsWhereBrowsersReachIt) {
  struct Case {
    int port;
    std::string addresses;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {8001, "10.0.0.5", {"", announcement, "http://10.0.0.5", "請在IP後面加上 Port, 例如 http://192.168.1.20:8001", ""}},
      {80, "10.0.0.5 或 192.168.1.7", {"", announcement, "http://10.0.0.5 或 192.168.1.7", ""}},
      {8080, "", {"", announcement, "http://", "請在IP後面加上 Port, 例如 http://192.168.1.20:8080", ""}},
  };
  for (const Case& c : cases) {
    RecordingFace caseFace;
    RecordingServer caseServer;
    TMainForm form(caseFace, caseServer, nullptr, folder.path(), [&] { return c.addresses; });
    form.serverPort = c.port;
    form.startServer();
    EXPECT_EQ(caseFace.log, c.lines) << "port " << c.port;
    EXPECT_EQ(caseFace.opened, std::vector<std::string>{"http://localhost:" + std::to_string(c.port)});
    ASSERT_TRUE(caseServer.waitForThread());
    EXPECT_EQ(caseServer.openedAddress, "localhost:" + std::to_string(c.port));
  }
}

// The second call sees serverStarted and does nothing: no more log lines, one browser open, one
// open and one serve on the server.
TEST_F(MainFormTest, SecondStartServerDoesNothing) {
  TMainForm form = makeForm();
  form.startServer();
  const size_t linesAfterFirst = face.log.size();
  form.startServer();
  ASSERT_TRUE(server.waitForThread());
  EXPECT_TRUE(form.serverStarted);
  EXPECT_EQ(face.log.size(), linesAfterFirst);
  EXPECT_EQ(face.opened.size(), 1u);
  EXPECT_EQ(server.opens, 1);
  EXPECT_EQ(server.serves, 1);
}

// Running the thread body directly on a failing open writes one line to stderr and never serves.
TEST_F(MainFormTest, FailedOpenIsReportedOnStderrOnly) {
  server.openSucceeds = false;
  testing::internal::CaptureStderr();
  TMainForm::serverThreadMain(server, "localhost:8001");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to open WWW session\n");
  EXPECT_EQ(server.serves, 0);
}

// Answering no turns the close action into caNone, so the form stays open, with no stop and no
// backup. The close button then asks the same question again; the yes answer closes, stops once
// and backs up once.
TEST_F(MainFormTest, CloseAnsweredNoKeepsServerRunning) {
  TMainForm form = makeForm();
  ASSERT_TRUE(form.FormShow());
  form.startServer();
  ASSERT_TRUE(server.waitForThread());
  int backups = 0;
  form.exitBackup = [&] { backups++; };

  face.answers = {false};
  TMainForm::TCloseAction action = TMainForm::caFree;
  form.FormClose(action);
  EXPECT_EQ(action, TMainForm::caNone);
  EXPECT_FALSE(form.closed());
  EXPECT_EQ(server.stops, 0);
  EXPECT_EQ(backups, 0);

  face.answers = {true};
  form.closeButtonClick();
  EXPECT_TRUE(form.closed());
  EXPECT_EQ(face.questions, (std::vector<std::string>{"關閉系統?", "關閉系統?"}));
  EXPECT_EQ(server.stops, 1);
  EXPECT_EQ(backups, 1);
}

// With the server never started, a confirmed close has nothing to stop but still runs exitBackup.
TEST_F(MainFormTest, CloseBeforeServerStartedStopsNothingButBacksUp) {
  TMainForm form = makeForm();
  ASSERT_TRUE(form.FormShow());
  int backups = 0;
  form.exitBackup = [&] { backups++; };
  face.answers = {true};
  form.closeButtonClick();
  EXPECT_TRUE(form.closed());
  EXPECT_EQ(server.stops, 0);
  EXPECT_EQ(backups, 1);
}

// closeConfirmed skips the question and still stops and backs up.
TEST_F(MainFormTest, ConfirmedCloseAsksNothing) {
  TMainForm form = makeForm();
  ASSERT_TRUE(form.FormShow());
  form.startServer();
  ASSERT_TRUE(server.waitForThread());
  int backups = 0;
  form.exitBackup = [&] { backups++; };
  form.closeConfirmed();
  EXPECT_TRUE(form.closed());
  EXPECT_TRUE(face.questions.empty());
  EXPECT_EQ(server.stops, 1);
  EXPECT_EQ(backups, 1);
}

// The face returns dialogResult from each dialog. Start is offered while the server is stopped, in
// the first two dialogs, and is disabled in the third. startEnabled counts a dialog without a
// start action as disabled.
TEST_F(MainFormTest, ServerSetupOffersStartOnlyWhileServerIsStopped) {
  TMainForm form = makeForm();
  ASSERT_TRUE(form.FormShow());

  face.dialogResult = TMainForm::setupCancel;
  form.serverSetupButtonClick();
  EXPECT_FALSE(form.serverStarted);

  face.dialogResult = TMainForm::setupStart;
  form.serverSetupButtonClick();
  EXPECT_TRUE(form.serverStarted);
  ASSERT_TRUE(server.waitForThread());

  form.serverSetupButtonClick();
  ASSERT_EQ(face.dialogs.size(), 3u);
  const auto startEnabled = [](const ShellDialog& d) {
    for (const ShellDialogAction& a : d.actions) {
      if (a.result == TMainForm::setupStart) return a.enabled;
    }
    return false;
  };
  EXPECT_TRUE(startEnabled(face.dialogs[0]));
  EXPECT_TRUE(startEnabled(face.dialogs[1]));
  EXPECT_FALSE(startEnabled(face.dialogs[2]));
  EXPECT_EQ(face.dialogs[0].caption, "伺服器設定");
  EXPECT_EQ(server.opens, 1);
}

// Help opens folder/help/index.htm only once the file exists; before that nothing is opened.
TEST_F(MainFormTest, HelpOpensIndexOnlyWhenPresent) {
  TMainForm form = makeForm();
  form.helpButtonClick();
  EXPECT_TRUE(face.opened.empty());
  folder.write("help/index.htm", "<html></html>");
  form.helpButtonClick();
  EXPECT_EQ(face.opened, std::vector<std::string>{folder.path() + "/help/index.htm"});
}

// Without FormShow no timer was armed before. One tick rearms it once with backupTimerDayInterval
// and runs dailyBackup once.
TEST_F(MainFormTest, TimerTickRearmsForADayAndRunsDailyBackup) {
  TMainForm form = makeForm();
  int backups = 0;
  form.dailyBackup = [&] { backups++; };
  form.backupTimerTimer();
  EXPECT_EQ(face.timerIntervals, std::vector<unsigned>{backupTimerDayInterval});
  EXPECT_EQ(backups, 1);
}

}  // namespace
