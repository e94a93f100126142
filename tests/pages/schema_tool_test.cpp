// tavro-db lists the application tables of a new database.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

#include "schema.h"
#include "storage/storage_support.h"

namespace {

// Runs tavro-db info on the file; returns its output.
std::string toolInfo(const std::string& path) {
  const std::string tool = std::string(TAVRO_BINARY_DIR_PATH) + "/tools/tavro-db/tavro-db info " + path + " 2>&1";
  std::string output;
  FILE* pipe = popen(tool.c_str(), "r");
  char buffer[512];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  if (pipe != nullptr) pclose(pipe);
  return output;
}

}  // namespace

TEST(NewDatabaseFile, ToolListsEveryApplicationTable) {
  ScratchFolder folder;
  const std::string path = folder.file("Brakvellion.mem");
  {
    std::unique_ptr<TestDatabase> db{makeProgramDatabase()};
    ASSERT_TRUE(db->open("Brakvellion", path.c_str()));
    db->close();
  }
  const std::string output = toolInfo(path);
  for (const char* line : {"table Employee (id", "table LoginSession (id", "table BasicSetup (id",
                           "table ServerSetup (id", "table ProductCategory (id", "table ProductStyle (id",
                           "table ProductUnit (id", "table Product (id", "table BackupRecord (id",
                           "table ChequeSetup (id", "table BarcodeSetup (id", "table Cheque (id"}) {
    EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
  }
  EXPECT_NE(output.find("): fixed size 231, 0 rows, 35 columns"), std::string::npos) << output;
}
