// The backup archive for real: archives written here hold the files under
// their names, archives another program made are restored here, and damaged
// or interrupted ones never replace what was there.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive_contents.h"
#include "backupfile.h"
#include "support/childprocess.h"
#include "support/temporary_folder.h"
#include "utf8path.h"

namespace {

namespace fs = std::filesystem;

// Bytes that do not compress, so that sizes on disk are predictable.
std::string noise(size_t size, unsigned seed) {
  // A fixed seed makes the noise the same on every run; each char keeps only the low byte of the
  // generator's output.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::vector<std::string> hiddenFiles(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    // Names starting with a dot are what these tests count as leftover temporary files.
    if (name[0] == '.') names.push_back(name);
  }
  return names;
}

// The stem ends at the first dot of the last path component and keeps that dot; without a dot one
// is added. In the examples, a volume number such as 2 comes out as three digits, "002", while
// 1234 keeps all four.
TEST(VolumeNames, StemEndsAtTheFirstDotOfTheFileName) {
  const struct {
    const char* archive;
    const char* stem;
  } cases[] = {
      {"/b/week.mbf", "/b/week."},
      {"/b/week.tar.mbf", "/b/week."},
      {"/home/a.b/week.mbf", "/home/a.b/week."},  // a dot in a folder does not count
      {"/b/week", "/b/week."},
      {"week.mbf", "week."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(volumeStem(c.archive), c.stem) << c.archive;
  }
  EXPECT_EQ(volumeName("/b/week.", 2), "/b/week.002");
  EXPECT_EQ(volumeName("/b/week.", 1234), "/b/week.1234");
}

// Members initialise in declaration order, so folder already exists when source and target take
// its path. Each test gets a fresh folder.
class BackupFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(source / "");
    fs::create_directories(target / "");
  }
  // Writes the file under source and returns its UTF-8 path, ready for Backup's list.
  std::string put(const std::string& name, const std::string& bytes) {
    folder.write("source/" + name, bytes);
    return utf8Of(source / name);
  }

  TemporaryFolder folder;
  fs::path source = fs::path(folder.path()) / "source";
  fs::path target = fs::path(folder.path()) / "target";
  TBackupFile archive;
};

TEST_F(BackupFileTest, ArchiveHoldsTheFilesUnderTheirNamesAndRestoreGivesThemBack) {
  // 300000 bytes of noise plus 500000 'x' bytes: the run of x compresses, so the archive can be
  // checked to be smaller than the 800000-byte data.
  const std::string data = noise(300000, 1) + std::string(500000, 'x');
  // Raw non-ASCII bytes, which must come back byte for byte.
  const std::string text = "\xb5\x6e\xa4\x4a Big5 text\n";
  const std::vector<std::string> files = {put("Brakvellion.mem", data), put("notes.txt", text)};
  const std::string name = folder / "week.mbf";
  std::vector<int> percents;
  archive.OnProgress = [&](const std::string&, int percent) { percents.push_back(percent); };

  ASSERT_TRUE(archive.Backup(files, name)) << archive.lastError();
  EXPECT_LT(fs::file_size(name), data.size());  // compressed
  ASSERT_FALSE(percents.empty());
  // Progress starts at 0, ends at 100 and never goes back.
  EXPECT_EQ(percents.front(), 0);
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_TRUE(hiddenFiles(folder.path()).empty()) << "temporary files left";

  // Stored under the file names alone.
  const auto contents = archiveContents({name});
  ASSERT_TRUE(contents);
  EXPECT_TRUE(*contents == (std::map<std::string, std::string>{{"Brakvellion.mem", data}, {"notes.txt", text}}));

  // Restore replaces files of the same name.
  const fs::path restored = fs::path(folder.path()) / "restored";
  fs::create_directories(restored);
  // The existing notes.txt is overwritten by the restore.
  folder.write("restored/notes.txt", "old");
  ASSERT_TRUE(archive.Restore(name, utf8Of(restored))) << archive.lastError();
  EXPECT_EQ(readWholeFile(restored / "Brakvellion.mem"), data);
  EXPECT_EQ(readWholeFile(restored / "notes.txt"), text);
  EXPECT_TRUE(hiddenFiles(utf8Of(restored)).empty());
}

// 200000 bytes of noise with 64 KiB volumes: 200000 / 65536 is just over 3, and tar headers and
// zstd framing add more, so four volumes are made. The disk is asked for volumes 2, 3 and 4, never
// for the first.
TEST_F(BackupFileTest, VolumesOfTheMaximumSizeConcatenateToTheArchive) {
  const std::string data = noise(200000, 2);
  const std::string name = folder / "week.mbf";
  archive.maxVolumeSize = 64 * 1024;
  std::vector<int> asked;
  archive.OnNeedDisk = [&](int volume) {
    asked.push_back(volume);
    return true;
  };
  ASSERT_TRUE(archive.Backup({put("Brakvellion.mem", data)}, name)) << archive.lastError();

  EXPECT_EQ(asked, (std::vector<int>{2, 3, 4}));
  // Later volumes are named from the stem, without the ".mbf" suffix.
  const std::vector<std::string> volumes = {name, folder / "week.002", folder / "week.003", folder / "week.004"};
  for (size_t i = 0; i + 1 < volumes.size(); i++) {
    // Every volume but the last is filled exactly to maxVolumeSize.
    EXPECT_EQ(fs::file_size(volumes[i]), 64u * 1024u) << volumes[i];
  }
  const auto contents = archiveContents(volumes);
  ASSERT_TRUE(contents);
  EXPECT_TRUE(*contents == (std::map<std::string, std::string>{{"Brakvellion.mem", data}}));

  // Restore reads on through the next volumes.
  ASSERT_TRUE(archive.Restore(name, utf8Of(target))) << archive.lastError();
  EXPECT_EQ(readWholeFile(target / "Brakvellion.mem"), data);

  // A shorter archive of the same name takes the old volumes with it, so a
  // restore cannot read on into them.
  archive.maxVolumeSize = TBackupFile::oneVolume;
  ASSERT_TRUE(archive.Backup({put("small.txt", "small")}, name));
  EXPECT_FALSE(fs::exists(folder / "week.002"));
  EXPECT_FALSE(fs::exists(folder / "week.004"));
}

TEST_F(BackupFileTest, FailedBackupLeavesThePreviousArchiveWhole) {
  const std::string name = folder / "week.mbf";
  ASSERT_TRUE(archive.Backup({put("Brakvellion.mem", "previous")}, name));
  const std::string previous = readWholeFile(name);

  const struct {
    const char* what;
    std::vector<std::string> files;
    bool refuseVolume;
  } cases[] = {
      {"next volume refused", {put("big", noise(100000, 3))}, true},
      {"a listed file is missing", {put("a", "a"), folder / "source/missing"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // With 4096-byte volumes, 100000 noise bytes need a second volume at once, which OnNeedDisk
    // refuses. The second case lists a file that does not exist.
    archive.maxVolumeSize = c.refuseVolume ? 4096 : TBackupFile::oneVolume;
    archive.OnNeedDisk = [](int) { return false; };
    EXPECT_FALSE(archive.Backup(c.files, name));
    EXPECT_FALSE(archive.lastError().empty());
    // The earlier archive must survive byte for byte, and no partial second volume or temporary
    // file may remain.
    EXPECT_EQ(readWholeFile(name), previous);
    EXPECT_FALSE(fs::exists(folder / "week.002"));
    EXPECT_TRUE(hiddenFiles(folder.path()).empty()) << "temporary files left";
  }
}

// Arguments: FILE ARCHIVE. Backs FILE up into ARCHIVE, says "half" halfway
// and waits there to be killed.
TEST_CHILD_ROLE(BackupToBeKilled) {
  TBackupFile dying;
  dying.OnProgress = [&](const std::string&, int percent) {
    // Below 50 the backup goes on. At 50 or more, "half" is written and the callback never
    // returns, so the backup stays stopped inside Backup until the parent kills the process.
    if (percent < 50) return;
    writeToChannel(channel, "half\n");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  };
  dying.Backup({arguments.at(0)}, arguments.at(1));
  // Reached only when Backup returns without progress reaching 50.
  return 1;
}

TEST_F(BackupFileTest, BackupKilledMidwayLeavesThePreviousArchiveUnderItsName) {
  const std::string name = folder / "week.mbf";
  ASSERT_TRUE(archive.Backup({put("Brakvellion.mem", "previous")}, name));
  const std::string previous = readWholeFile(name);
  // 8 MiB of noise under the same name as the file the previous archive holds, so the child is
  // still writing when it reports half.
  const std::string big = put("Brakvellion.mem", noise(8 << 20, 4));

  ChildProcess child("BackupToBeKilled", {big, name});
  ASSERT_TRUE(child.started());
  std::string said;
  EXPECT_EQ(child.read(said, std::chrono::seconds(60)), ChildProcess::Read::Data);
  EXPECT_EQ(said, "half\n");
  ASSERT_TRUE(child.kill().killed);
  // After the kill, the name still holds the previous archive, which restores its old content.
  EXPECT_EQ(readWholeFile(name), previous);
  ASSERT_TRUE(archive.Restore(name, utf8Of(target)));
  EXPECT_EQ(readWholeFile(target / "Brakvellion.mem"), "previous");
}

TEST_F(BackupFileTest, RestoreRefusesWhatIsNotAWholeArchiveAndKeepsTheFolder) {
  const std::string whole = folder / "whole.mbf";
  ASSERT_TRUE(archive.Backup({put("Brakvellion.mem", noise(400000, 5))}, whole));
  const std::string bytes = readWholeFile(whole);
  std::string flipped = bytes;
  // The 64 bytes starting a third of the way into the archive are bit-inverted.
  for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64; i++) flipped[i] = static_cast<char>(~flipped[i]);

  const struct {
    const char* what;
    std::string content;
  } cases[] = {
      {"cut short", bytes.substr(0, bytes.size() / 2)},
      {"bytes changed in the middle", flipped},
      {"a foreign file", "<html>not an archive</html>\n" + std::string(2000, 'z')},
      {"an empty file", ""},
  };
  // Every failed restore must leave this file alone and leave no dot-named files in target.
  folder.write("target/Brakvellion.mem", "current");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    folder.write("bad.mbf", c.content);
    EXPECT_FALSE(archive.Restore(folder / "bad.mbf", utf8Of(target)));
    EXPECT_TRUE(readWholeFile(target / "Brakvellion.mem") == "current");
    EXPECT_TRUE(hiddenFiles(utf8Of(target)).empty()) << "temporary files left";
  }
  // A restore from an archive that does not exist fails as well.
  EXPECT_FALSE(archive.Restore(folder / "absent.mbf", utf8Of(target)));
}

TEST_F(BackupFileTest, RestoreOfAnArchiveKeepsEveryFileInsideTheFolder) {
  // Made by another program, with folders and names that climb out.
  const std::string made = folder / "made.mbf";
  // Uses archive_contents.h's writeArchive, which writes the entry names as given.
  ASSERT_TRUE(writeArchive(made, {{"sub/inner.txt", "inner"}, {"../../escaped.txt", "outer"}, {"/rooted.txt", "rooted"},
                                  {"sub/../../climbed.txt", "climbed"}}));
  ASSERT_TRUE(archive.Restore(made, utf8Of(target))) << archive.lastError();
  // A plain relative path keeps its folders (the photos' "photos/ab/...");
  // one that climbs out is restored under its file name alone.
  EXPECT_EQ(readWholeFile(target / "sub/inner.txt"), "inner");
  EXPECT_EQ(readWholeFile(target / "escaped.txt"), "outer");
  EXPECT_EQ(readWholeFile(target / "rooted.txt"), "rooted");
  EXPECT_EQ(readWholeFile(target / "climbed.txt"), "climbed");
  // "../../escaped.txt" read from folder/target would land in folder's parent; it must not appear
  // there.
  EXPECT_FALSE(fs::exists(fs::path(folder.path()).parent_path() / "escaped.txt"));
  // "sub/../../climbed.txt" resolved from folder/target would be folder/climbed.txt.
  EXPECT_FALSE(fs::exists(fs::path(folder.path()) / "climbed.txt"));
}

TEST_F(BackupFileTest, FilesInsideTheBaseFolderKeepTheirRelativePaths) {
  folder.write("home/Brakvellion.mem", "database");
  folder.write("home/photos/ab/ab01.jpg", "photo");
  folder.write("elsewhere/notes.txt", "notes");
  // Files under baseFolder are restored with their paths relative to it; notes.txt, outside it,
  // comes back under its file name alone.
  archive.baseFolder = folder / "home";
  ASSERT_TRUE(archive.Backup({folder / "home/Brakvellion.mem", folder / "home/photos/ab/ab01.jpg",
                              folder / "elsewhere/notes.txt"},
                             folder / "b.mbf"))
      << archive.lastError();
  ASSERT_TRUE(archive.Restore(folder / "b.mbf", utf8Of(target))) << archive.lastError();
  EXPECT_EQ(readWholeFile(target / "Brakvellion.mem"), "database");
  EXPECT_EQ(readWholeFile(target / "photos/ab/ab01.jpg"), "photo");
  EXPECT_EQ(readWholeFile(target / "notes.txt"), "notes");
}

}  // namespace
