// tavro-db reading the file of a program that ended without closing its
// database (the program never closes it), and of one that still runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "big5.h"
#include "page.h"
#include "support/run_tool.h"
#include "support/temporary_folder.h"

namespace {

// Opens the database at path as the program does and adds a category and
// two products, committed.
void openAndLoad(dbDatabase& db, const std::string& path) {
  if (!db.open("Brakvellion", path.c_str())) _exit(1);
  ProductCategory drinks;
  drinks.id = "1";
  drinks.name = "飲品"_big5.c_str();
  const dbReference<ProductCategory> category = insertWithOwnId(drinks, db);
  for (const char* id : {"A1", "A2"}) {
    Product p;
    p.id = id;
    p.name = "=cmd|' /C calc'!A0";
    p.salePrice = 12.5f;
    p.category = category;
    insertWithOwnId(p, db);
  }
  db.commit();
}

class LiveFile : public ::testing::Test {
 protected:
  std::string tool(const std::string& arguments, int& status) {
    std::string output;
    status = runBuiltProgram("tools/tavro-db/tavro-db", arguments, output);
    return output;
  }
  TemporaryFolder folder;
  std::string path = folder / "Brakvellion.mem";
};

}  // namespace

TEST_F(LiveFile, ProgramKilledMidLoadIsReadInItsCommittedStateAndLeftAsItWas) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dbDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
    openAndLoad(db, path);
    Product lost;
    lost.id = "LOST";
    insertWithOwnId(lost, db);  // links the committed last row to it in place
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string before = readWholeFile(path);

  int exitStatus = -1;
  std::string out = tool("query " + path + " Product 'true'", exitStatus);
  EXPECT_EQ(exitStatus, 0) << out;
  EXPECT_NE(out.find("was not closed by its program: reading its last committed state"), std::string::npos) << out;
  EXPECT_NE(out.find("id=A1 "), std::string::npos) << out;
  EXPECT_NE(out.find("id=A2 "), std::string::npos) << out;
  EXPECT_EQ(out.find("LOST"), std::string::npos) << out;
  EXPECT_NE(out.find("2 records"), std::string::npos) << out;

  std::string csv;
  EXPECT_EQ(runBuiltProgram("tools/tavro-db/tavro-db", "export " + path + " Product", csv, false), 0);
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBFid,name,website,description,purchasePrice,salePrice,totalQuantity,category,style,"
                      "unit,modifiedBy,oid,version\r\n",
                      0),
            0u)
      << csv;
  EXPECT_NE(csv.find("A1,'=cmd|' /C calc'!A0,,,0,12.5,0,飲品,,,,"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("LOST"), std::string::npos) << csv;
  std::string big5;
  EXPECT_EQ(runBuiltProgram("tools/tavro-db/tavro-db", "export " + path + " ProductCategory big5", big5, false), 0);
  EXPECT_EQ(big5.rfind("name,id,oid,version\r\n" + "飲品"_big5.big5() + ",1,", 0), 0u) << big5;

  EXPECT_EQ(readWholeFile(path), before);  // byte for byte
}

TEST_F(LiveFile, FileOfARunningProgramIsRefusedWithAClearMessage) {
  int ready[2], stop[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(stop), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(stop[1]);
    dbDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
    openAndLoad(db, path);
    char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    (void)read(stop[0], &c, 1);  // runs until the test lets it end
    _exit(0);                    // without closing, as the program ends
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  int exitStatus = -1;
  std::string out = tool("query " + path + " Product 'true'", exitStatus);
  EXPECT_EQ(exitStatus, 1);
  EXPECT_NE(out.find("is open in a running program, which may change it at any moment"), std::string::npos) << out;
  out = tool("export " + path + " Product", exitStatus);
  EXPECT_EQ(exitStatus, 1) << out;

  close(stop[1]);
  int status = 0;
  waitpid(child, &status, 0);
  out = tool("query " + path + " Product 'true'", exitStatus);
  EXPECT_EQ(exitStatus, 0) << out;
  EXPECT_NE(out.find("2 records"), std::string::npos) << out;
  for (int fd : {ready[0], ready[1], stop[0]}) close(fd);
}
