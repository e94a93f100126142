/*
 * Runs the database tool as a separate program, through runTavroDb, against files made by the tool
 * itself or by the test, and checks its exit codes, its output, and that commands which only read
 * leave the file's bytes unchanged.
 */
#include <memory>

#include "storage_support.h"
#include "support/run_tool.h"

TEST(Tool, CreateMakesAnEmptyProgramDatabaseThatChecksClean) {
  ScratchFolder folder;
  const std::string path = folder.file("made.fdb");
  std::string output;
  ASSERT_EQ(runTavroDb({"create", path}, output), 0) << output;
  std::vector<char> file = readFile(path);
  // A new file has the size of makeProgramDatabase's first parameter and is not dirty.
  ASSERT_EQ(file.size(), 1048576u);
  EXPECT_EQ(reinterpret_cast<const dbHeader*>(file.data())->dirty, 0);
  EXPECT_EQ(runTavroDb({"check", path}, output), 0) << output;
  EXPECT_EQ(runTavroDb({"info", path}, output), 0);
  EXPECT_NE(output.find("table Metatable (id 1): fixed size 48, 0 rows, 5 columns, 16 fields"), std::string::npos)
      << output;
  EXPECT_NE(runTavroDb({"create", path}, output), 0);  // never over an existing file
}

TEST(Tool, InfoAndCheckReadADirtyFileWithoutChangingIt) {
  ScratchFolder folder;
  const std::string path = folder.file("dirty.fdb");
  std::unique_ptr<TestDatabase> db(makeProgramDatabase());
  ASSERT_TRUE(db->open("dirty", path.c_str()));
  oid_t table = createRawTable(*db, "Raw");
  addRawRow(*db, table, "committed");
  db->commit();
  // Left uncommitted, so the file on disk is dirty while the tool reads it.
  addRawRow(*db, table, "in progress");
  const std::vector<char> before = readFile(path);
  ASSERT_EQ(reinterpret_cast<const dbHeader*>(before.data())->dirty, 1);

  std::string output;
  EXPECT_EQ(runTavroDb({"check", path}, output), 0) << output;
  EXPECT_EQ(runTavroDb({"info", path}, output), 0) << output;
  // The tool sees the committed state: one row, and a fixed size equal to createRawTable's
  // sizeof(dbRecord).
  EXPECT_NE(output.find("): fixed size 12, 1 rows"), std::string::npos) << output;
  EXPECT_EQ(readFile(path), before);
  db->rollback();
}

TEST(Tool, CheckNamesTheFaultsAndExitsWithOne) {
  ScratchFolder folder;
  const std::string path = folder.file("broken.fdb");
  std::string output;
  ASSERT_EQ(runTavroDb({"create", path}, output), 0) << output;
  std::vector<char> file = readFile(path);
  const dbHeader& header = *reinterpret_cast<const dbHeader*>(file.data());
  auto* index = reinterpret_cast<offs_t*>(file.data() + header.root[header.currentRoot].indexOffset);
  // 8193 - 100 = 8093, the id the expected fault names.
  index[8193 - 100] = 0;  // a bitmap id after the last bitmap page
  writeFile(path, file);
  EXPECT_EQ(runTavroDb({"check", path}, output), 1);
  EXPECT_NE(output.find("fault: bitmap page id 8093"), std::string::npos) << output;
  // info, not only check, reports a fault and exits 1 for a file that is not a database.
  writeFile(path, std::vector<char>(100, 'x'));
  EXPECT_EQ(runTavroDb({"info", path}, output), 1);
  EXPECT_NE(output.find("fault:"), std::string::npos) << output;
}
