// A program database ("Brakvellion") in a scratch folder, open for the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tavrodb.h"
#include "support/temporary_folder.h"

class ProgramDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(db.open("Brakvellion", databaseFile().c_str())); }
  void TearDown() override { db.close(); }

  std::string databaseFile() const { return folder / "Brakvellion.mem"; }

  TemporaryFolder folder;
  tavroDatabase db;
};
