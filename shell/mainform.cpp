/*
 * Implements the main form. The constructor sets the two backup callbacks over the database, and
 * FormShow runs the start-up in order and commits once. startServer hands a heap argument to a new
 * thread that opens the server and serves. The close path stops the server, commits and runs the
 * exit backup. The backup, setup and timer handlers end in a commit, which does nothing without a
 * database.
 */
#include "mainform.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

#include "backupform.h"
#include "backuptimer.h"
#include "changelog.h"
#include "login.h"
#include "productphotos.h"
#include "seed.h"
#include "startlines.h"
#include "tavrodb.h"
#include "utf8path.h"

namespace {

constexpr int newDatabasePort = 8001;

// Carries the server and a copy of the address to the new thread.
struct ServerThreadArgument {
  ServerControl& server;
  std::string address;
};

void runServerThread(void* raw) {
  // Owns the argument from here on, so it is freed when the thread function returns.
  std::unique_ptr<ServerThreadArgument> argument(static_cast<ServerThreadArgument*>(raw));
  TMainForm::serverThreadMain(argument->server, argument->address);
}

bool isFile(const std::string& path) {
  std::error_code ignored;
  // Errors such as a missing folder count as "not a file" instead of throwing.
  return std::filesystem::is_regular_file(utf8Path(path), ignored);
}

}  // namespace

TMainForm::TMainForm(ShellFace& face, ServerControl& server, tavroDatabase* db, std::string homeDirectory,
                     AddressLister addresses)
    : face_(face), server_(server), db_(db), homeDirectory_(std::move(homeDirectory)), addresses_(std::move(addresses)) {
  if (db_ != nullptr) {
    exitBackup = [this] { TBackupForm(face_, *db_, homeDirectory_).exitBackup(); };
    // Set only when there is a database, so shutDown and backupTimerTimer skip the backups when
    // db_ is null.
    dailyBackup = [this] {
      TBackupForm backup(face_, *db_, homeDirectory_);
      db_->lock();
      backup.dailyBackup(std::time(nullptr));
      // The history keeps the days the basic setup says: older entries go
      // once a day, after the day's backup has kept them.
      db_->lock();
      dropOldHistory(std::time(nullptr));
    };
  }
}

bool TMainForm::loadStartPage() {
  const std::string path = homeDirectory_ + "/login.htm";
  if (!isFile(path)) {
    return false;
  }
  std::ifstream in(utf8Path(path), std::ios::binary);
  // Reads the whole file as raw bytes; only a read error (bad) counts as failure.
  startPageProducer.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool TMainForm::openDatabase() {
  if (db_ == nullptr) {
    face_.showMessage("資料庫開啟錯誤.");
    return false;
  }
  // A record type that no longer declares a stored field loses it at open.
  db_->setAllowColumnDrop(true);
  if (!db_->open("Brakvellion")) {
    face_.showMessage("資料庫開啟錯誤.");
    return false;
  }
  // Two or more users means another process has this database open, so this one closes its own
  // handle and gives up.
  if (db_->getUsers() >= 2) {
    face_.showMessage("資料庫不能同時開啟.");
    db_->close();
    return false;
  }
  // From here on, login.htm and the help pages are looked for in the database's folder.
  homeDirectory_ = db_->homeDirectory;
  return true;
}

void TMainForm::readServerSetup() {
  serverStarted = false;
  // A stored setup gives the port, and the server starts only when its automatic start is on.
  if (std::optional<ServerSetup> setup = storedServerSetup()) {
    serverPort = setup->port;
    if (setup->autoStart) {
      startServer();
    } else {
      face_.appendLog("你現在可以按 [伺服器設定] 鈕設定和開始伺服器.");
    }
    return;
  }
  // No stored setup: a new database gets port 8001 and seedNewDatabase's records.
  serverPort = newDatabasePort;
  seedNewDatabase(*db_);
}

bool TMainForm::FormShow() {
  if (!openDatabase()) {
    return false;
  }
  if (!loadStartPage()) {
    face_.showMessage("找不到 login.htm 檔案.");
    // Nothing has been written yet, so a missing login page only closes the database.
    db_->close();
    return false;
  }
  setLoginPageText(startPageProducer);
  // Set only after both checks pass, so a failed start-up closes without the question, the commit
  // or the exit backup.
  databaseOpen_ = true;
  // The write lock from here to the commit: an automatic start lets the
  // first requests in before the old sessions are gone.
  db_->lock();
  readServerSetup();
  removeLoginSessions();
  // A crash between writing a photo and its commit, or between a commit and
  // the removal of the files it dropped, leaves files no record names.
  sweepPhotoFiles();
  face_.appendLog("歡迎使用Tavro網上產品目錄系統.");
  commit();
  // The first backup tick is scheduled only after the start-up commit.
  face_.armTimer(firstBackupTimerIntervalNow());
  return true;
}

void TMainForm::startServer() {
  // serverStarted is set before the thread is created and stays set if creation fails, so a second
  // call never starts another thread.
  if (serverStarted) {
    return;
  }
  serverStarted = true;
  char address[32];
  // Port 8001 gives "localhost:8001".
  std::snprintf(address, sizeof address, "localhost:%d", serverPort);
  auto argument = std::make_unique<ServerThreadArgument>(ServerThreadArgument{server_, address});
  if (serverThread_.create(runServerThread, argument.get())) {
    argument.release();  // the thread owns it now
  } else {
    // The unique_ptr still owns the argument here and frees it.
    std::fputs("Failed to open WWW session\n", stderr);
  }
  // The browser is opened and the address lines are logged even when the thread could not be
  // created.
  face_.open(std::string("http://") + address);
  for (const std::string& line : serverStartLogLines(serverPort, addresses_())) {
    face_.appendLog(line);
  }
}

void TMainForm::serverThreadMain(ServerControl& server, const std::string& address) {
  // A failed open is only reported on stderr; the form still counts the server as started.
  if (!server.open(address)) {
    std::fputs("Failed to open WWW session\n", stderr);
    return;
  }
  server.serve();
}

void TMainForm::FormClose(TCloseAction& action) {
  // Before the database is open, the form closes without asking.
  if (databaseOpen_ && !face_.askYesNo("關閉系統?")) {
    action = caNone;
    return;
  }
  shutDown();
  action = caFree;
}

void TMainForm::closeConfirmed() { shutDown(); }

void TMainForm::shutDown() {
  // Without an open database nothing is stopped, committed or backed up, but closed_ is set in
  // every case.
  if (databaseOpen_) {
    if (serverStarted) {
      server_.stop();
    }
    commit();
    if (exitBackup) {
      exitBackup();
    }
  }
  closed_ = true;
}

void TMainForm::closeButtonClick() {
  // The caller's action is dropped: a refused close leaves the form as it is, and a confirmed one
  // sets closed().
  TCloseAction action = caFree;
  FormClose(action);
}

void TMainForm::backupButtonClick() {
  if (db_ != nullptr) {
    // The backup dialog runs on a temporary form, and its work is committed afterwards.
    TBackupForm(face_, *db_, homeDirectory_).ShowModal();
  }
  commit();
}

void TMainForm::helpButtonClick() {
  const std::string path = homeDirectory_ + "/help/index.htm";
  if (isFile(path)) {
    face_.open(path);
  }
}

void TMainForm::backupTimerTimer() {
  // Rearmed before the backup runs, so ticks come a day apart after the first interval.
  face_.armTimer(backupTimerDayInterval);
  if (dailyBackup) {
    dailyBackup();
  }
  commit();
}

void TMainForm::commit() {
  if (db_ != nullptr) {
    db_->commit();
  }
}
