// tavro-db lists the application tables of a new database.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "schema.h"
#include "storage/storage_support.h"
#include "support/run_tool.h"

// A database created and closed by the program must list all its application tables when the
// tool's info command reads the file back.
TEST(NewDatabaseFile, ToolListsEveryApplicationTable) {
  ScratchFolder folder;
  const std::string path = folder.file("Brakvellion.mem");
  {
    std::unique_ptr<TestDatabase> db{makeProgramDatabase()};
    ASSERT_TRUE(db->open("Brakvellion", path.c_str()));
    db->close();
  }
  std::string output;
  ASSERT_EQ(runTavroDb({"info", path}, output), 0) << output;
  for (const char* line : {"table Employee (id", "table LoginSession (id", "table BasicSetup (id",
                           "table ServerSetup (id", "table ProductCategory (id", "table ProductStyle (id",
                           "table ProductUnit (id", "table Product (id", "table BackupRecord (id",
                           "table ChequeSetup (id", "table BarcodeSetup (id", "table Cheque (id"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
  // One table's line must report a fixed size of 231, no rows and 35 columns; the search does not
  // tie this to a particular table.
  EXPECT_NE(output.find("): fixed size 231, 0 rows, 35 columns"), std::string::npos) << output;
}
