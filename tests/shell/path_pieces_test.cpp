// Paths split and joined the way the system reads them: on Windows a "\"
// separates folders too, and "C:\..." is a whole path.
#include <gtest/gtest.h>

#include "backupfile.h"
#include "filechoice.h"
#include "fileplace.h"

namespace {

const bool backslashSeparates = isPathSeparator('\\');

struct PathCase {
  std::string path, folder, name;
};

TEST(PathPieces, FolderAndFileName) {
  const PathCase cases[] = {
      {"/b/week.mbf", "/b", "week.mbf"},
      {"/week.mbf", "/", "week.mbf"},
      {"week.mbf", ".", "week.mbf"},
      {"C:/Users/王小明/week.mbf", "C:/Users/王小明", "week.mbf"},
      backslashSeparates ? PathCase{"C:\\Users\\王小明\\week.mbf", "C:\\Users\\王小明", "week.mbf"}
                         : PathCase{"C:\\Users\\王小明\\week.mbf", ".", "C:\\Users\\王小明\\week.mbf"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(folderOf(c.path), c.folder) << c.path;
    EXPECT_EQ(fileNameOf(c.path), c.name) << c.path;
  }
}

TEST(PathPieces, ChosenNamesAndVolumeStems) {
  EXPECT_EQ(chosenPath("/b", "week", ".mbf"), "/b/week.mbf");
  EXPECT_EQ(chosenPath("/b", "/c/week.mbf", ".mbf"), "/c/week.mbf");
  EXPECT_EQ(chosenPath("/b", "C:\\c\\week", ".mbf"), backslashSeparates ? "C:\\c\\week.mbf" : "/b/C:\\c\\week.mbf");
  // A dot in a folder's name is no part of the stem.
  EXPECT_EQ(volumeStem("C:\\a.b\\week.mbf"), backslashSeparates ? "C:\\a.b\\week." : "C:\\a.");
}

}  // namespace
