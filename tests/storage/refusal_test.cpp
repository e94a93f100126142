/*
 * Checks how opening reacts to files that are damaged, foreign, dirty, missing or held by another
 * process, and how the integrity check names each kind of damage. SetUp makes a file with one raw
 * table holding one row, "kept", closes it and clears the recorded errors. Each test then damages
 * or reuses that file and opens it through open(), which routes the engine's messages into
 * reportedErrors. Two child roles run in a second process started by ChildProcess: one leaves the
 * file dirty in mid-transaction and exits without cleanup, the other holds it open until killed.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "seal.h"
#include "storage_support.h"
#include "support/childprocess.h"

namespace {

// Views the first bytes of a file image as its header, so edits through it change the image in
// place; the image must be at least a header long.
dbHeader& headerOf(std::vector<char>& file) { return *reinterpret_cast<dbHeader*>(file.data()); }

class RefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = folder.file("refuse.fdb");
    std::unique_ptr<TestDatabase> db(makeProgramDatabase());
    ASSERT_TRUE(db->open("refuse", path.c_str()));
    table = createRawTable(*db, "Raw");
    kept = addRawRow(*db, table, "kept");
    db->commit();
    db->close();
    // Making the file may have reported messages; clearing here lets each test compare the list
    // exactly.
    reportedErrors().clear();
  }

  // Opens the file with the program's parameters (or `type`); the messages
  // reported go to reportedErrors().
  bool open(dbDatabase::dbAccessType type = dbDatabase::dbAllAccess) {
    // A fresh database object on each call, so a refused open leaves no state for the next one;
    // reset destroys the previous object.
    db.reset(new TestDatabase(type, 1048576, 4194304, 65536, 1));
    db->errorHandler = recordError;
    return db->open("refuse", path.c_str());
  }

  ScratchFolder folder;
  std::string path;
  std::unique_ptr<TestDatabase> db;
  oid_t table = 0;
  oid_t kept = 0;
};

}  // namespace

TEST_F(RefusalTest, DamagedOrForeignFilesAreRefusedAndLeftAsTheyWere) {
  struct Case {
    const char* what;
    std::function<void(std::vector<char>&)> damage;
    const char* message;
  };
  const char* outside = "Database file was corrupted: object index points outside the file";
  const Case cases[] = {
      {"root index 2", [](std::vector<char>& f) { headerOf(f).currentRoot = 2; },
       "Database file was corrupted: invalid root index"},
      {"clean file grown", [](std::vector<char>& f) { f.resize(f.size() + 4096); },
       "Database file was corrupted: file size in header differs from actual file size"},
      {"clean file cut", [](std::vector<char>& f) { f.resize(f.size() - 4096); },
       "Database file was corrupted: file size in header differs from actual file size"},
      {"foreign text", [](std::vector<char>& f) { f.assign(5000, 'x'); },
       "Database file was corrupted: unknown file format"},
      {"committed index beyond the end",
       [](std::vector<char>& f) { headerOf(f).root[headerOf(f).currentRoot].indexOffset = 0xFFFF0000u; }, outside},
      // (A file from before commit seals: with a seal, a changed root of a
      // dirty file is a commit that did not arrive, and the root before it
      // is taken instead.)
      {"dirty file whose shadow index lies beyond the end",
       [](std::vector<char>& f) {
         dbClearSeal(reinterpret_cast<db_byte*>(f.data()));
         headerOf(f).dirty = 1;
         // An offset inside the file but too close to its end for the shadow index, which the
         // expected message reports as outside.
         headerOf(f).root[headerOf(f).currentRoot].shadowIndexOffset = static_cast<offs_t>(f.size() - 16);
       },
       outside},
      {"ids used beyond the index capacity",
       [](std::vector<char>& f) { headerOf(f).root[headerOf(f).currentRoot].indexUsed = 0x7FFFFFFF; }, outside},
      {"Metatable entry beyond the end",
       [](std::vector<char>& f) {
         // The committed index is an array of offsets by id; its Metatable entry is moved to 16
         // bytes before the end.
         offs_t* index = reinterpret_cast<offs_t*>(f.data() + headerOf(f).root[headerOf(f).currentRoot].indexOffset);
         index[MetatableId] = static_cast<offs_t>(f.size() - 16);
       },
       outside},
  };
  // Each case starts from the same undamaged bytes, so the damage of one case never carries into
  // the next.
  const std::vector<char> original = readFile(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> damaged = original;
    c.damage(damaged);
    writeFile(path, damaged);
    reportedErrors().clear();
    // The open must fail with exactly one message, and the refusal must not write to the file: its
    // bytes stay those just written.
    EXPECT_FALSE(open());
    EXPECT_EQ(reportedErrors(), std::vector<std::string>{c.message});
    EXPECT_EQ(readFile(path), damaged);
  }
}

TEST_F(RefusalTest, ReadOnlyModesRefuseDirtyAndMissingFiles) {
  std::vector<char> file = readFile(path);
  // Only the dirty flag changes; the rest is a clean committed file.
  headerOf(file).dirty = 1;
  writeFile(path, file);
  EXPECT_FALSE(open(dbDatabase::dbReadOnly));
  EXPECT_FALSE(open(dbDatabase::dbConcurrentRead));
  // Each refused open reports the same single message, hence two copies.
  EXPECT_EQ(reportedErrors(), std::vector<std::string>(2, "Can not open dirty file in read only moode"));

  reportedErrors().clear();
  path = folder.file("missing.fdb");
  EXPECT_FALSE(open(dbDatabase::dbReadOnly));
  // A read-only open of a missing path fails without creating the file.
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(RefusalTest, ReadOnlyOpenOfACleanFileReadsItWithoutChangingIt) {
  const std::vector<char> before = readFile(path);
  ASSERT_TRUE(open(dbDatabase::dbReadOnly));
  EXPECT_EQ(rawRows(*db, table), std::vector<std::string>{"kept"});
  db->commit();
  db->close();
  // Commit and close in read-only mode leave every byte as it was.
  EXPECT_EQ(readFile(path), before);
}

// Arguments: PATH TABLE KEPT (the ids of the raw table and its first row).
TEST_CHILD_ROLE(LeaveDirty) {
  // The ids come as decimal text from the parent's command line.
  const oid_t table = std::stoul(arguments.at(1));
  const oid_t kept = std::stoul(arguments.at(2));
  TestDatabase crashing(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  // Exit code 1 tells the parent the open failed; the parent requires 0.
  if (!crashing.open("refuse", arguments.at(0).c_str())) return 1;
  addRawRow(crashing, table, "committed");
  crashing.commit();
  addRawRow(crashing, table, "lost");  // links the committed last row to it in place
  // Overwrites the first payload byte of kept in place, so the row would read "Kept" if this
  // uncommitted change survived; the parent expects "kept".
  crashing.writableRecord(kept)[sizeof(dbRecord)] = 'K';
  std::_Exit(0);  // no commit, no close: the mapping's pages stay in the file
}

// Arguments: PATH. Opens the file, says so, and holds it until killed.
TEST_CHILD_ROLE(HoldOpen) {
  TestDatabase holding(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  if (!holding.open("refuse", arguments.at(0).c_str())) return 1;
  // The newline ends the message the parent waits for; only after this line is the file known to
  // be open.
  writeToChannel(channel, "open\n");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_F(RefusalTest, FileLeftDirtyInTheMiddleOfATransactionOpensWithTheLastCommit) {
  // The child runs LeaveDirty on this test's file and ids, passed as decimal text.
  ChildProcess child("LeaveDirty", {path, std::to_string(table), std::to_string(kept)});
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.wait().exitCode, 0);
  std::vector<char> file = readFile(path);
  // The exit without close must leave the dirty flag set, or the open below would not exercise
  // recovery.
  ASSERT_EQ(headerOf(file).dirty, 1);
  EXPECT_FILE_SOUND(path);  // the committed state is whole even before the repair

  ASSERT_TRUE(open());
  // Only the committed rows come back: "lost" is gone and kept reads as it did before the child's
  // in-place 'K'.
  EXPECT_EQ(rawRows(*db, table), (std::vector<std::string>{"kept", "committed"}));
  db->commit();
  // The first commit after recovery must leave a state the check passes.
  EXPECT_SOUND(*db);
  addRawRow(*db, table, "after");
  db->commit();
  EXPECT_EQ(rawRows(*db, table), (std::vector<std::string>{"kept", "committed", "after"}));
  db->close();
  EXPECT_FILE_SOUND(path);
}

// The program refuses to run beside another copy of itself by the count of
// users; the count must see a user in another process, and forget it once
// that process is killed.
TEST_F(RefusalTest, AnotherProcessHoldingTheFileIsCountedUntilItIsKilled) {
  ChildProcess child("HoldOpen", {path});
  ASSERT_TRUE(child.started());
  std::string said;
  // Reads until a newline arrives; each read waits up to 60 seconds and must bring data, so a
  // child that exits or stays silent fails the test, showing what it said so far.
  while (said.find('\n') == std::string::npos) {
    ASSERT_EQ(child.read(said, std::chrono::seconds(60)), ChildProcess::Read::Data) << said;
  }
  ASSERT_EQ(said, "open\n");
  ASSERT_TRUE(open());
  // This process and the child make two users.
  EXPECT_EQ(db->getUsers(), 2);
  db->close();

  // killed is true only when the child ended by SIGKILL, not on its own.
  EXPECT_TRUE(child.kill().killed);
  ASSERT_TRUE(open());
  // The killed child's use is no longer counted, and its open left the row list unchanged.
  EXPECT_EQ(db->getUsers(), 1);
  EXPECT_EQ(rawRows(*db, table), std::vector<std::string>{"kept"});
  db->commit();
  db->close();
  EXPECT_FILE_SOUND(path);
}

TEST(IntegrityCheck, NamesEachKindOfDamage) {
  ScratchFolder folder;
  const std::string path = folder.file("check.fdb");
  oid_t table, row;
  {
    std::unique_ptr<TestDatabase> db(makeProgramDatabase());
    ASSERT_TRUE(db->open("check", path.c_str()));
    table = createRawTable(*db, "Raw");
    addRawRow(*db, table, "one");
    row = addRawRow(*db, table, "two");
    db->commit();
    db->close();
  }
  const std::vector<char> original = readFile(path);
  // h points into original, which stays alive and unchanged, so the lambdas take its offsets for
  // every damaged copy.
  const dbHeader& h = *reinterpret_cast<const dbHeader*>(original.data());
  auto indexOf = [&](std::vector<char>& f) {
    return reinterpret_cast<offs_t*>(f.data() + h.root[h.currentRoot].indexOffset);
  };
  // The bitmap byte that holds the bit of file offset `pos`.
  auto bitmapByte = [&](std::vector<char>& f, size_t pos) -> db_byte& {
    // Picks the bitmap page that covers pos: bitmap ids start at FirstBitmapId, one per
    // dbBitmapSegmentSize bytes of file, and the marker bit is masked off the index entry to leave
    // the page's offset.
    offs_t page = indexOf(f)[FirstBitmapId + pos / dbBitmapSegmentSize] & ~dbInternalObjectMarker;
    // One bit per 16 bytes, so one byte per 128: an offset 4128 into its segment lands in byte
    // 4128 / 128 = 32, and its bit, as the first case computes it, is 4128 / 16 % 8 = 2.
    return reinterpret_cast<db_byte*>(f.data() + page)[pos % dbBitmapSegmentSize / 128];
  };
  // Views an object's stored bytes as a dbTable through the committed index; the cases use it only
  // on the table's id.
  auto recordOf = [&](std::vector<char>& f, oid_t id) { return reinterpret_cast<dbTable*>(f.data() + indexOf(f)[id]); };
  struct Case {
    const char* what;
    std::function<void(std::vector<char>&)> damage;
    const char* expected;  // a piece of the first fault
  };
  // The table holds the two rows "one" and "two", so adding one to nRows gives the 3 named in the
  // expected text.
  const Case cases[] = {
      {"a used quantum cleared in the bitmap",
       [&](std::vector<char>& f) { bitmapByte(f, indexOf(f)[row]) &= ~(1 << ((indexOf(f)[row] / 16) % 8)); },
       "space unmarked"},
      {"a free quantum marked used", [&](std::vector<char>& f) { bitmapByte(f, f.size() - 16) |= 0x80; }, "space leaked"},
      {"two ids at one offset",
       [&](std::vector<char>& f) { indexOf(f)[row] = indexOf(f)[row - 1]; }, "overlaps another object"},
      {"row count off by one", [&](std::vector<char>& f) { recordOf(f, table)->nRows += 1; }, "nRows is 3"},
      {"table name without its end", [&](std::vector<char>& f) { recordOf(f, table)->name.size = 400; },
       "name lies outside"},
  };
  // The undamaged image must check clean, so each fault below comes from the damage.
  EXPECT_EQ(dbCheckImage(reinterpret_cast<const db_byte*>(original.data()), original.size()), std::vector<std::string>{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> damaged = original;
    c.damage(damaged);
    std::vector<std::string> faults = dbCheckImage(reinterpret_cast<const db_byte*>(damaged.data()), damaged.size());
    ASSERT_FALSE(faults.empty());
    // Only the first reported fault must contain the expected piece; later faults are not checked.
    EXPECT_NE(faults.front().find(c.expected), std::string::npos) << faults.front();
  }
}
