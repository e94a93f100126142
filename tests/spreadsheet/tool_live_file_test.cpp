// tavro-db reading the file of a program that ended without closing its
// database (the program never closes it), and of one that still runs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "big5.h"
#include "page.h"
#include "support/childprocess.h"
#include "support/run_tool.h"
#include "support/temporary_folder.h"

namespace {

// Opens the database at path as the program does and adds a category and
// two products, committed.
bool openAndLoad(dbDatabase& db, const std::string& path) {
  if (!db.open("Brakvellion", path.c_str())) return false;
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
  return true;
}

class LiveFile : public ::testing::Test {
 protected:
  std::string tool(const std::vector<std::string>& arguments, int& status) {
    std::string output;
    status = runTavroDb(arguments, output);
    return output;
  }
  // Starts a program that loads the file (and, with `midLoad`, goes on
  // with a change it never commits), then runs until it is killed.
  std::unique_ptr<ChildProcess> startProgram(bool midLoad) {
    auto child = std::make_unique<ChildProcess>("LoadAndRun", std::vector<std::string>{path, midLoad ? "1" : "0"});
    std::string said;
    if (child->read(said, std::chrono::seconds(60)) != ChildProcess::Read::Data || said != "loaded\n") return nullptr;
    return child;
  }
  TemporaryFolder folder;
  std::string path = folder / "Brakvellion.mem";
};

}  // namespace

// Arguments: PATH MID-LOAD (see LiveFile::startProgram).
TEST_CHILD_ROLE(LoadAndRun) {
  dbDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  if (!openAndLoad(db, arguments.at(0))) return 1;
  if (arguments.at(1) == "1") {
    Product lost;
    lost.id = "LOST";
    insertWithOwnId(lost, db);  // links the committed last row to it in place
  }
  writeToChannel(channel, "loaded\n");
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

TEST_F(LiveFile, ProgramKilledMidLoadIsReadInItsCommittedStateAndLeftAsItWas) {
  const auto child = startProgram(true);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->kill().killed);
  const std::string before = readWholeFile(path);

  int exitStatus = -1;
  std::string out = tool({"query", path, "Product", "true"}, exitStatus);
  EXPECT_EQ(exitStatus, 0) << out;
  EXPECT_NE(out.find("was not closed by its program: reading its last committed state"), std::string::npos) << out;
  EXPECT_NE(out.find("id=A1 "), std::string::npos) << out;
  EXPECT_NE(out.find("id=A2 "), std::string::npos) << out;
  EXPECT_EQ(out.find("LOST"), std::string::npos) << out;
  EXPECT_NE(out.find("2 records"), std::string::npos) << out;

  std::string csv;
  EXPECT_EQ(runTavroDb({"export", path, "Product"}, csv, ProgramOutput::Bytes), 0);
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBFid,name,website,description,purchasePrice,salePrice,totalQuantity,category,style,"
                      "unit,modifiedBy,oid,version\r\n",
                      0),
            0u)
      << csv;
  EXPECT_NE(csv.find("A1,'=cmd|' /C calc'!A0,,,0,12.5,0,飲品,,,,"), std::string::npos) << csv;
  EXPECT_EQ(csv.find("LOST"), std::string::npos) << csv;
  std::string big5;
  EXPECT_EQ(runTavroDb({"export", path, "ProductCategory", "big5"}, big5, ProgramOutput::Bytes), 0);
  EXPECT_EQ(big5.rfind("name,id,oid,version\r\n" + "飲品"_big5.big5() + ",1,", 0), 0u) << big5;

  EXPECT_EQ(readWholeFile(path), before);  // byte for byte
}

TEST_F(LiveFile, FileOfARunningProgramIsRefusedWithAClearMessage) {
  const auto child = startProgram(false);
  ASSERT_TRUE(child);
  int exitStatus = -1;
  std::string out = tool({"query", path, "Product", "true"}, exitStatus);
  EXPECT_EQ(exitStatus, 1);
  EXPECT_NE(out.find("is open in a running program, which may change it at any moment"), std::string::npos) << out;
  out = tool({"export", path, "Product"}, exitStatus);
  EXPECT_EQ(exitStatus, 1) << out;

  child->kill();  // the program ends without closing its database
  out = tool({"query", path, "Product", "true"}, exitStatus);
  EXPECT_EQ(exitStatus, 0) << out;
  EXPECT_NE(out.find("2 records"), std::string::npos) << out;
}
