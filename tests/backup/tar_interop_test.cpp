// Archives are promised to open in the system's tar ("tar --zstd -xf", or
// "tar -xf" where tar tells the compression by itself), and archives that
// tar made to restore. Linux only: the other backup tests read and make
// archives through libarchive on both systems.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "backupfile.h"
#include "support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

int shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

TEST(TarInterop, SystemTarReadsOurArchivesAndOurRestoreReadsTars) {
  TemporaryFolder folder;
  // Bytes that do not compress, so that the archive takes several volumes.
  std::string data(300000, '\0');
  std::mt19937 random(7);
  for (char& c : data) c = static_cast<char>(random());
  const std::string text = "\xb5\x6e\xa4\x4a Big5 text\n";
  folder.write("source/Brakvellion.mem", data);
  folder.write("source/notes.txt", text);
  fs::create_directories(folder / "plain");
  fs::create_directories(folder / "volumes");
  fs::create_directories(folder / "restored");

  TBackupFile archive;
  ASSERT_TRUE(archive.Backup({folder / "source/Brakvellion.mem", folder / "source/notes.txt"}, folder / "week.mbf"))
      << archive.lastError();
  ASSERT_EQ(shell("tar -xf " + (folder / "week.mbf") + " -C " + (folder / "plain")), 0);
  EXPECT_EQ(readWholeFile(folder / "plain/Brakvellion.mem"), data);
  EXPECT_EQ(readWholeFile(folder / "plain/notes.txt"), text);

  // Volumes, concatenated, are the archive.
  archive.maxVolumeSize = 64 * 1024;
  archive.OnNeedDisk = [](int) { return true; };
  ASSERT_TRUE(archive.Backup({folder / "source/notes.txt", folder / "source/Brakvellion.mem"}, folder / "split.mbf"));
  ASSERT_TRUE(fs::exists(folder / "split.002"));
  ASSERT_EQ(shell("cat " + (folder / "split.mbf") + " " + (folder / "split.0*") + " | tar --zstd -xf - -C " +
                  (folder / "volumes")),
            0);
  EXPECT_EQ(readWholeFile(folder / "volumes/Brakvellion.mem"), data);

  // Made by tar, with a folder and a name that climbs out.
  folder.write("made/sub/inner.txt", "inner");
  folder.write("made/outer.txt", "outer");
  ASSERT_EQ(shell("cd " + (folder / "made") + " && tar --zstd -cf " + (folder / "made.mbf") +
                  " sub outer.txt --transform='s,^outer,../../escaped,'"),
            0);
  ASSERT_TRUE(archive.Restore(folder / "made.mbf", folder / "restored")) << archive.lastError();
  EXPECT_EQ(readWholeFile(folder / "restored/sub/inner.txt"), "inner");
  EXPECT_EQ(readWholeFile(folder / "restored/escaped.txt"), "outer");
}

}  // namespace
