// The built tavro program, started in a laid-out working folder and driven
// through its console face like a script would.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "seed.h"
#include "shell_fakes.h"
#include "support/loopback.h"
#include "support/temporary_folder.h"
#include "tavrocursor.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The build folder: TAVRO_BINARY_DIR, or else the one this test program was
// built into (<build>/tests/shell/shell_tests).
fs::path buildFolder() {
  if (const char* dir = std::getenv("TAVRO_BINARY_DIR")) {
    return dir;
  }
  std::error_code ignored;
  return fs::read_symlink("/proc/self/exe", ignored).parent_path().parent_path().parent_path();
}

std::string tavroPath() { return (buildFolder() / "shell" / "tavro").string(); }

std::string wwwPath() {
  const char* dir = std::getenv("TAVRO_SOURCE_DIR");
  return dir ? std::string(dir) + "/www" : std::string();
}

// The body of the reply to a GET of target; empty on any failure.
std::string fetchBody(int port, const std::string& target) {
  return replyBody(loopbackExchange(port, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"));
}

// tavro running in a folder, its standard input a pipe, its output in files.
class TavroProcess {
 public:
  // Runs in folder; its output goes to files in outputFolder (folder when empty).
  explicit TavroProcess(const std::string& folder, const std::string& outputFolder = "")
      : folder_(outputFolder.empty() ? folder : outputFolder) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      return;
    }
    const std::string program = tavroPath();
    const std::string out = folder_ + "/stdout.txt";
    const std::string err = folder_ + "/stderr.txt";
    // Nothing of an earlier run may be read as this run's output.
    fs::remove(out);
    fs::remove(err);
    pid_ = fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls between fork and exec.
      const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (chdir(folder.c_str()) != 0 || dup2(fds[0], 0) < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0) {
        _exit(127);
      }
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[0]);
    input_ = fds[1];
  }

  ~TavroProcess() {
    closeInput();
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }

  void send(const std::string& text) {
    ASSERT_EQ(write(input_, text.data(), text.size()), ssize_t(text.size()));
  }
  void closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // Waits up to limit for the process to end; its wait status, or -1.
  int waitForExit(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  bool running() {
    int status = 0;
    if (!exited_ && waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
    }
    return !exited_;
  }

  void terminate() { kill(pid_, SIGTERM); }

  std::string output() const { return readWholeFile(folder_ + "/stdout.txt"); }
  std::string errors() const { return readWholeFile(folder_ + "/stderr.txt"); }

 private:
  std::string folder_;
  pid_t pid_ = -1;
  int input_ = -1;
  bool exited_ = false;
};

// Counts of the records of a database file, read after the program ended.
struct StoredCounts {
  size_t servers, employees, setups, categories, styles, units, products, sessions;
  bool operator==(const StoredCounts&) const = default;
};

// The program's database file in folder, opened by the test itself (the
// program must not be running).
class StoredDatabase {
 public:
  explicit StoredDatabase(const std::string& folder) {
    opened = db.open("Brakvellion", (folder + "/Brakvellion.mem").c_str());
    if (opened) db.lock();
  }
  ~StoredDatabase() {
    if (opened) db.close();
  }
  template <class T>
  size_t count() {
    tavroCursor<T> cursor;
    return cursor.select();
  }
  StoredCounts counts() {
    return {count<ServerSetup>(),  count<Employee>(),    count<BasicSetup>(), count<ProductCategory>(),
            count<ProductStyle>(), count<ProductUnit>(), count<Product>(),    count<LoginSession>()};
  }

  tavroDatabase db{dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1};
  bool opened = false;
};

class TavroProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    ASSERT_TRUE(fs::exists(tavroPath())) << "tavro not built at " << tavroPath();
    fs::copy(wwwPath(), folder.path(), fs::copy_options::recursive);
  }

  // A seeded database whose server setup has a port of the test's own, so
  // that the test passes beside anything else listening on 8001. Old
  // sessions are stored too.
  void prepareDatabase(bool autoStart) {
    port = freeLoopbackPort();
    StoredDatabase stored(folder.path());
    ASSERT_TRUE(stored.opened);
    seedNewDatabase(stored.db);
    tavroCursor<ServerSetup> setup(dbCursorForUpdate);
    setup.select();
    setup->port = port;
    setup->autoStart = autoStart;
    setup.update();
    LoginSession old;
    old.ip = "10.0.0.9";
    old.session = 1234;
    stored.db.insert(old);
    stored.db.commit();
  }

  // Waits until the log holds text or the program ended.
  static bool waitForLog(TavroProcess& tavro, const std::string& text) {
    for (auto deadline = Clock::now() + std::chrono::seconds(20); Clock::now() < deadline;) {
      if (tavro.output().find(text) != std::string::npos) return true;
      if (!tavro.running()) return tavro.output().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  bool waitForServer(TavroProcess& tavro) {
    for (auto deadline = Clock::now() + std::chrono::seconds(20); Clock::now() < deadline && tavro.running();) {
      const int probe = connectLoopback(port);
      if (probe >= 0) {
        close(probe);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Ends the program as the system would and returns its exit status (-1:
  // it did not end).
  static int terminate(TavroProcess& tavro) {
    tavro.terminate();
    const int status = tavro.waitForExit(std::chrono::seconds(15));
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TemporaryFolder folder;
  int port = 0;
};

const char* const welcome = "歡迎使用Tavro網上產品目錄系統.\n";
const char* const hint = "你現在可以按 [伺服器設定] 鈕設定和開始伺服器.\n";
const char* const announcement = "Tavro網上產品目錄系統伺服器已開啟, 你可以用Internet Explorer 輸入以下網站連接這個伺服器:\n";

TEST_F(TavroProgram, FirstStartSeedsAndOnlyWelcomesSecondStartHints) {
  const StoredCounts seeded{1, 1, 1, 3, 1, 1, 1, 0};
  for (const char* expectedLog : {"網上產品目錄系統\n歡迎使用Tavro網上產品目錄系統.\n指令:",
                                  "網上產品目錄系統\n你現在可以按 [伺服器設定] 鈕設定和開始伺服器.\n歡迎使用Tavro網上產品目錄系統.\n指令:"}) {
    TavroProcess tavro(folder.path());
    ASSERT_TRUE(tavro.started());
    ASSERT_TRUE(waitForLog(tavro, "指令:")) << tavro.output() << tavro.errors();
    EXPECT_EQ(terminate(tavro), 0);
    EXPECT_TRUE(tavro.output().starts_with(expectedLog)) << tavro.output();
    EXPECT_EQ(tavro.output().find(announcement), std::string::npos) << "the server started";
    EXPECT_EQ(tavro.errors(), "");
    StoredDatabase stored(folder.path());
    ASSERT_TRUE(stored.opened);
    EXPECT_EQ(stored.counts(), seeded);
  }
  const std::string file = readWholeFile(folder.path() + "/Brakvellion.mem");
  EXPECT_EQ(file.find("vqlmz"), std::string::npos);
  EXPECT_NE(file.find("$argon2id$"), std::string::npos);
}

TEST_F(TavroProgram, AutomaticStartServesBeforeWelcomingAndDropsOldSessions) {
  prepareDatabase(true);
  const std::string loginPage = readWholeFile(folder.path() + "/login.htm");
  TavroProcess tavro(folder.path());
  ASSERT_TRUE(tavro.started());
  ASSERT_TRUE(waitForServer(tavro)) << tavro.output() << tavro.errors();
  ASSERT_TRUE(waitForLog(tavro, welcome));

  EXPECT_EQ(fetchBody(port, "/"), loginPage);             // no index.html: the login page
  EXPECT_EQ(fetchBody(port, "/?page=login"), loginPage);  // the login page by name
  EXPECT_NE(fetchBody(port, "/?page=checkLogin&id=admin&password=vqlmz").find("<frameset cols='200,*'>"),
            std::string::npos);

  EXPECT_EQ(terminate(tavro), 0);
  const std::string log = tavro.output();
  const size_t started = log.find(announcement);
  ASSERT_NE(started, std::string::npos) << log;
  EXPECT_LT(started, log.find(welcome)) << log;
  EXPECT_NE(log.find(":" + std::to_string(port) + "\n\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(hint), std::string::npos) << log;
  EXPECT_EQ(tavro.errors(), "");
  StoredDatabase stored(folder.path());
  ASSERT_TRUE(stored.opened);
  // The old session is gone; the one the login opened is stored.
  tavroCursor<LoginSession> sessions;
  ASSERT_EQ(sessions.select(), 1u);
  EXPECT_STREQ(sessions->ip, "127.0.0.1");
}

TEST_F(TavroProgram, ConsoleStartsTheServerOnTheStoredPort) {
  prepareDatabase(false);
  TavroProcess tavro(folder.path());
  ASSERT_TRUE(tavro.started());
  ASSERT_TRUE(waitForLog(tavro, welcome)) << tavro.output() << tavro.errors();
  EXPECT_NE(tavro.output().find(std::string(hint) + welcome), std::string::npos) << tavro.output();
  EXPECT_EQ(connectLoopback(port), -1);  // not started by itself
  tavro.send("setup\nstart\n");
  ASSERT_TRUE(waitForServer(tavro)) << tavro.output() << tavro.errors();
  EXPECT_EQ(fetchBody(port, "/?page=login"), readWholeFile(folder.path() + "/login.htm"));
  EXPECT_EQ(terminate(tavro), 0);
  EXPECT_EQ(tavro.errors(), "");
}

TEST_F(TavroProgram, SecondCopyIsRefusedWhileTheFirstKeepsServing) {
  prepareDatabase(true);
  TavroProcess first(folder.path());
  ASSERT_TRUE(waitForServer(first)) << first.output() << first.errors();
  ASSERT_TRUE(waitForLog(first, welcome));

  const std::string secondFolder = folder.path() + "/second";
  fs::create_directory(secondFolder);
  TavroProcess second(folder.path(), secondFolder);
  second.closeInput();
  const int status = second.waitForExit(std::chrono::seconds(15));
  ASSERT_NE(status, -1) << "the second copy did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
  EXPECT_NE(second.output().find("資料庫不能同時開啟."), std::string::npos) << second.output();
  EXPECT_EQ(second.output().find(welcome), std::string::npos);

  EXPECT_TRUE(first.running());
  EXPECT_EQ(fetchBody(port, "/?page=login"), readWholeFile(folder.path() + "/login.htm"));
  EXPECT_EQ(terminate(first), 0);
}

TEST_F(TavroProgram, RefusedStartsLeaveTheDatabaseAsItWas) {
  prepareDatabase(true);
  const struct {
    const char* what;
    std::function<void()> spoil;
    const char* message;
  } cases[] = {
      {"no login page", [&] { fs::remove(folder.path() + "/login.htm"); }, "找不到 login.htm 檔案."},
      {"a file that is no database",
       [&] { std::ofstream(folder.path() + "/Brakvellion.mem", std::ios::binary) << std::string(5000, 'x'); },
       "資料庫開啟錯誤."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil();
    const std::string before = readWholeFile(folder.path() + "/Brakvellion.mem");
    TavroProcess tavro(folder.path());
    tavro.closeInput();
    const int status = tavro.waitForExit(std::chrono::seconds(15));
    ASSERT_NE(status, -1) << "tavro did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
    EXPECT_NE(tavro.output().find(c.message), std::string::npos) << tavro.output();
    EXPECT_EQ(tavro.output().find(welcome), std::string::npos) << tavro.output();
    EXPECT_EQ(connectLoopback(port), -1) << "the server started";
    EXPECT_TRUE(readWholeFile(folder.path() + "/Brakvellion.mem") == before) << "the database file changed";
  }
}

}  // namespace
