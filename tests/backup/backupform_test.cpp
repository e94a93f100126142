// The backup dialog over a real database, answered by a scripted face; the
// archives it writes are opened with libarchive.
#include <gtest/gtest.h>

#include <filesystem>

#include "archive_contents.h"
#include "backupform.h"
#include "backuprotation.h"
#include "consolewords.h"
#include "cursor.h"
#include "schema.h"
#include "shell/program_database.h"
#include "shell/shell_fakes.h"

namespace {

namespace fs = std::filesystem;

// The named file of an archive; empty when the archive cannot be read or
// does not hold it.
std::string archivedFile(const std::string& archive, const std::string& name) {
  // The archive is read in full on every call.
  const auto contents = archiveContents({archive});
  if (!contents || !contents->count(name)) return "";
  return contents->at(name);
}

// A total outside 1 to 100 is clamped: 0 and -3 give 1, and 120 gives 100. A last outside 0 to
// count-1 gives next 0, and following is next+1, wrapping to 0 at count. For example, {120,110}:
// count 100; 110 is out of range, so next is 0 and following is 1.
TEST(BackupRotation, StoredValuesOutsideTheRotationAreClamped) {
  const struct {
    int total, last;
    int count, next, following;
  } cases[] = {
      {7, 0, 7, 0, 1},    {7, 6, 7, 6, 0},       {1, 0, 1, 0, 0},     {100, 99, 100, 99, 0},
      {0, 0, 1, 0, 0},    {-3, 2, 1, 0, 0},      {120, 110, 100, 0, 1},  // a file written elsewhere
      {7, 9, 7, 0, 1},    {7, -2, 7, 0, 1},      {3, 5, 3, 0, 1},     // the count was lowered
  };
  for (const auto& c : cases) {
    const BackupRotation r = BackupRotation::fromStored(c.total, c.last);
    EXPECT_EQ(r.count, c.count) << c.total << "/" << c.last;
    EXPECT_EQ(r.next, c.next) << c.total << "/" << c.last;
    EXPECT_EQ(r.following(), c.following) << c.total << "/" << c.last;
  }
}

TEST(BackupRotation, ArchiveNamesAndMidnight) {
  // An empty or blank folder falls back to the default folder, and surrounding blanks are trimmed.
  // The name is folder, then prefix, then the number, then ".mbf".
  EXPECT_EQ(automaticArchiveName("", "/srv/t", "Brakvellion", 3), "/srv/t/Brakvellion3.mbf");
  EXPECT_EQ(automaticArchiveName("   ", "/srv/t", "Brakvellion", 0), "/srv/t/Brakvellion0.mbf");
  EXPECT_EQ(automaticArchiveName(" /b ", "/srv/t", "Brakvellion", 6), "/b/Brakvellion6.mbf");
  // noon minus 11 hours is 1 a.m. of the same day; noon plus 13 hours is 1 a.m. of the next day.
  const std::time_t noon = localMidnight(std::time(nullptr)) + 12 * 3600;
  EXPECT_EQ(localMidnight(noon), localMidnight(noon - 11 * 3600));
  EXPECT_NE(localMidnight(noon), localMidnight(noon + 13 * 3600));
}

class BackupFormTest : public ProgramDatabaseTest {
 protected:
  // Each test starts with one committed ServerSetup record.
  void SetUp() override {
    ProgramDatabaseTest::SetUp();
    db.insert(ServerSetup{8001, false});
    db.commit();
  }

  // The record's path is copied into storedPath, and the returned copy points at it, so the path
  // stays readable after the cursor and the commit. It holds until the next call of stored().
  BackupRecord stored() {
    dbCursor<BackupRecord> record;
    EXPECT_EQ(record.select(), 1u);
    BackupRecord copy = *record.get();
    storedPath = copy.path;
    copy.path = storedPath.c_str();
    db.commit();
    return copy;
  }

  // Constructing the form first makes sure the single BackupRecord exists for the cursor to select
  // and update.
  void setStored(bool everytime, bool everyday, int total, int last, const char* path = "") {
    TBackupForm create(face, db, folder.path());  // inserts the record when there is none
    dbCursor<BackupRecord> record(dbCursorForUpdate);
    record.select();
    record->everytime = everytime;
    record->everyday = everyday;
    record->totalBackup = static_cast<db_int1>(total);
    record->lastBackup = static_cast<db_int1>(last);
    record->path = path;
    record.update();
    db.commit();
  }

  // The names of the .mbf files in the folder, sorted, so the expected lists can compare equal.
  std::vector<std::string> archives() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder.path())) {
      if (e.path().extension() == ".mbf") names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string storedPath;
  RecordingFace face;
};

// The first construction stores the defaults: stamp -1, everyday on, seven kept, next number 0,
// empty path.
TEST_F(BackupFormTest, FirstOpenStoresTheDefaultsAndCloseKeepsThem) {
  TBackupForm form(face, db, folder.path());
  BackupRecord r = stored();
  EXPECT_EQ(r.lastBackupDate.stamp, -1);
  EXPECT_FALSE(r.everytime);
  EXPECT_TRUE(r.everyday);
  EXPECT_EQ(r.lastBackup, 0);
  EXPECT_EQ(r.totalBackup, 7);
  EXPECT_STREQ(r.path, "");

  form.ShowModal();
  ASSERT_EQ(face.dialogs.size(), 1u);
  const ShellDialog& d = face.dialogs[0];
  EXPECT_EQ(d.caption, "備份");
  std::vector<std::string> captions;
  for (const ShellDialogAction& a : d.actions) captions.push_back(a.caption);
  // The action order matters: the restore action is index 1, which another test runs directly.
  EXPECT_EQ(captions, (std::vector<std::string>{"執行備份", "執行修復 ", "取消 Esc", "說明 F1"}));
  EXPECT_EQ(d.fields[TBackupForm::totalBackupField].number, 7);
  EXPECT_EQ(d.fields[TBackupForm::everytimeField].group, "自動備份");
  r = stored();
  EXPECT_TRUE(r.everyday);
  EXPECT_EQ(r.totalBackup, 7);
  EXPECT_EQ(r.lastBackupDate.stamp, -1);
}

TEST_F(BackupFormTest, EveryCloseStoresTheSettingsWithThePathTrimmed) {
  setStored(false, true, 7, 4);
  // A path with blanks around it, and one of blanks only: each close stores it trimmed, even when
  // the dialog ends by cancel.
  for (const char* path : {"  /srv/backups  ", "    "}) {
    SCOPED_TRACE(path);
    face.onDialog = [&](ShellDialog& d) {
      d.fields[TBackupForm::everytimeField].checked = true;
      d.fields[TBackupForm::everydayField].checked = false;
      d.fields[TBackupForm::totalBackupField].number = 3;
      d.fields[TBackupForm::pathField].text = path;
      return 0;  // "取消 Esc"
    };
    TBackupForm(face, db, folder.path()).ShowModal();
    const BackupRecord r = stored();
    EXPECT_TRUE(r.everytime);
    EXPECT_FALSE(r.everyday);
    EXPECT_EQ(r.totalBackup, 3);
    EXPECT_EQ(r.lastBackup, 4);  // the rotation is not the dialog's
    EXPECT_EQ(storedPath, std::string(trimBlanks(path)));
  }
}

// lastBackup holds the number the next archive gets. With seven kept, eight exit backups write 0
// to 6 and then 0 again, which leaves 1 as the next.
TEST_F(BackupFormTest, ExitBackupsRotateThroughTheKeptNumbers) {
  setStored(true, false, 7, 0);
  for (int i = 0; i < 8; i++) {
    TBackupForm(face, db, folder.path()).exitBackup();
  }
  EXPECT_EQ(archives(), (std::vector<std::string>{"Brakvellion0.mbf", "Brakvellion1.mbf", "Brakvellion2.mbf",
                                                   "Brakvellion3.mbf", "Brakvellion4.mbf", "Brakvellion5.mbf",
                                                   "Brakvellion6.mbf"}));
  EXPECT_EQ(stored().lastBackup, 1);  // the eighth wrote 0 again
  EXPECT_TRUE(face.messages.empty());
  // Automatic backups record no message and no progress on the face.
  EXPECT_TRUE(face.progress.empty());  // automatic backups show nothing

  EXPECT_NE(archivedFile(folder / "Brakvellion0.mbf", "Brakvellion.mem"), "");
}

TEST_F(BackupFormTest, ExitBackupOnlyWithEverytime) {
  setStored(false, true, 7, 0);
  TBackupForm(face, db, folder.path()).exitBackup();
  EXPECT_TRUE(archives().empty());
  EXPECT_EQ(stored().lastBackup, 0);
}

// A stored total of 0 clamps to a count of 1, and 90 gives next 0. Both backups write number 0,
// and the following number stays 0.
TEST_F(BackupFormTest, StoredRotationOutsideItsRangeStillWritesInsideIt) {
  setStored(true, false, 0, 90);
  TBackupForm(face, db, folder.path()).exitBackup();
  TBackupForm(face, db, folder.path()).exitBackup();
  EXPECT_EQ(archives(), std::vector<std::string>{"Brakvellion0.mbf"});
  EXPECT_EQ(stored().lastBackup, 0);
}

// Starts at 1 a.m. today. The second call, 60 seconds later on the same day, writes nothing; the
// next day writes number 6, and the next number wraps to 0.
TEST_F(BackupFormTest, OneDailyBackupPerDay) {
  setStored(false, true, 7, 5, "  ");  // blanks: the database's folder
  const std::time_t today = localMidnight(std::time(nullptr)) + 3600;
  TBackupForm(face, db, folder.path()).dailyBackup(today);
  TBackupForm(face, db, folder.path()).dailyBackup(today + 60);  // the clock was set back
  EXPECT_EQ(archives(), std::vector<std::string>{"Brakvellion5.mbf"});
  EXPECT_EQ(stored().lastBackupDate.stamp, localMidnight(today));
  EXPECT_EQ(stored().lastBackup, 6);

  TBackupForm(face, db, folder.path()).dailyBackup(today + 86400);
  EXPECT_EQ(archives(), (std::vector<std::string>{"Brakvellion5.mbf", "Brakvellion6.mbf"}));
  EXPECT_EQ(stored().lastBackup, 0);

  // With everyday off, the third day adds no archive.
  setStored(false, false, 7, 0);
  TBackupForm(face, db, folder.path()).dailyBackup(today + 2 * 86400);
  EXPECT_EQ(archives().size(), 2u);
}

// The failure names the archive's full path on stderr and shows one failure message.
TEST_F(BackupFormTest, AutomaticBackupIntoAMissingFolderReportsFailure) {
  setStored(true, false, 7, 0, "/nonexistent/tavro");
  testing::internal::CaptureStderr();
  TBackupForm(face, db, folder.path()).exitBackup();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("/nonexistent/tavro/Brakvellion0.mbf"), std::string::npos);
  EXPECT_EQ(face.messages, std::vector<std::string>{"備份失敗."});
}

TEST_F(BackupFormTest, ManualBackupAsksBeforeReplacingAFile) {
  const std::string file = folder / "manual.mbf";
  folder.write("manual.mbf", "old");
  TBackupForm form(face, db, folder.path());

  // face.files and face.answers supply the chosen file and the answer to the question asked.
  face.files = {file};
  face.answers = {false};
  form.backupClick();
  EXPECT_EQ(face.questions, std::vector<std::string>{file + "已存在, 取代它嗎?"});
  EXPECT_EQ(readWholeFile(file), "old");
  EXPECT_TRUE(face.messages.empty());

  face.files = {file};
  face.answers = {true};
  form.backupClick();
  EXPECT_EQ(face.messages, std::vector<std::string>{"備份完成."});
  // Progress is first reported as 0, and the last entry recorded is -1.
  EXPECT_EQ(face.progress.front(), 0);
  EXPECT_EQ(face.progress.back(), -1);
  const ShellFileChoice& choice = face.fileChoices.back();
  EXPECT_TRUE(choice.save);
  EXPECT_EQ(choice.title, "請輸入備份檔案");
  EXPECT_EQ(choice.filterName, "Tavro備份檔案");
  EXPECT_EQ(choice.fileName, "Brakvellion");

  // The archive holds the current bytes of the database file under its file name.
  EXPECT_EQ(archivedFile(file, "Brakvellion.mem"), readWholeFile(databaseFile()));

  // Cancelling the file dialog does nothing.
  face.messages.clear();
  form.backupClick();
  EXPECT_TRUE(face.messages.empty());
}

// Choosing the database file itself as the archive is refused with a failure message, and the
// database keeps its bytes.
TEST_F(BackupFormTest, ManualBackupOntoTheDatabaseItselfIsRefused) {
  TBackupForm form(face, db, folder.path());
  const std::string before = readWholeFile(databaseFile());
  face.files = {databaseFile()};
  face.answers = {true};
  testing::internal::CaptureStderr();
  form.backupClick();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(face.messages, std::vector<std::string>{"備份失敗."});
  EXPECT_TRUE(readWholeFile(databaseFile()) == before);
}

// Help opens only pages that exist: with none, nothing opens; once both exist, the form's page
// opens first and then the server's page.
TEST_F(BackupFormTest, HelpOpensTheHelpPagesThatExist) {
  TBackupForm form(face, db, folder.path());
  form.helpActionExecute();
  EXPECT_TRUE(face.opened.empty());
  folder.write("help/BackupForm.htm", "x");
  folder.write("server_help/backup.htm", "x");
  form.helpActionExecute();
  EXPECT_EQ(face.opened, (std::vector<std::string>{folder / "help/BackupForm.htm", folder / "server_help/backup.htm"}));
}

// A database with records in another folder, backed up there, is restored
// here: the restore replaces this folder's database and ends the program.
class RestoreTest : public BackupFormTest {
 protected:
  // Builds a second database in source with 200 products and a photo record naming two files under
  // photos/, plus an orphan file. It is backed up through backupClick into good.mbf, then the test
  // database is reopened, so each test restores source's archive into folder.
  void SetUp() override {
    BackupFormTest::SetUp();
    db.close();  // the record types serve one open database at a time
    ASSERT_TRUE(other.open("Brakvellion", (source / "Brakvellion.mem").c_str()));
    other.insert(ServerSetup{8123, true});
    for (int i = 0; i < 200; i++) {
      Product p;
      const std::string id = std::to_string(10000 + i);
      p.id = id.c_str();
      p.name = "軟件";
      other.insert(p);
    }
    // A photo whose files lie beside the database, and a file no record
    // names, which stays out of the archive.
    ProductPhoto photo;
    photo.large = largePhoto.c_str();
    photo.thumbnail = thumbnailPhoto.c_str();
    other.insert(photo);
    source.write("photos/" + largePhoto, "large bytes");
    source.write("photos/" + thumbnailPhoto, "thumbnail bytes");
    source.write("photos/cd/orphan.jpg", "orphan");
    other.commit();
    TBackupForm backup(face, other, source.path());
    face.files = {source / "good.mbf"};
    backup.backupClick();
    ASSERT_EQ(face.messages, std::vector<std::string>{"備份完成."});
    other.close();
    ASSERT_TRUE(db.open("Brakvellion", databaseFile().c_str()));
    // The face is reset so each test sees only what its own restore recorded.
    face = RecordingFace();
    TBackupForm(face, db, folder.path());  // the record a restore's dialog would store first
    // The current bytes of this folder's database, which a refused restore must leave unchanged.
    current = readWholeFile(databaseFile());
  }

  // Chooses file, answers the question with yes; true when the program ended.
  bool restore(const std::string& file) {
    TBackupForm form(face, db, folder.path());
    bool ended = false;
    // endProgram is replaced so the test keeps running; the reasons written to stderr are captured
    // for the checks.
    form.endProgram = [&] { ended = true; };
    face.files = {file};
    face.answers = {true};
    testing::internal::CaptureStderr();
    form.restoreClick();
    reasons = testing::internal::GetCapturedStderr();
    db.commit();  // what ending the program would release
    return ended;
  }

  // Photo names of the form "ab/ab" plus 62 repeated digits plus ".jpg", under photos/ beside the
  // database.
  const std::string largePhoto = "ab/ab" + std::string(62, '1') + ".jpg";
  const std::string thumbnailPhoto = "ab/ab" + std::string(62, '2') + ".jpg";
  TemporaryFolder source;
  tavroDatabase other;
  std::string current;
  std::string reasons;
};

TEST_F(RestoreTest, ReplacesTheDatabaseWithTheArchivedOne) {
  ASSERT_TRUE(restore(source / "good.mbf"));
  EXPECT_EQ(face.messages, std::vector<std::string>{"修復完成. 請從新執行程式."});
  EXPECT_EQ(face.questions, std::vector<std::string>{"修復會取代現有的資料庫, 確定嗎?"});
  EXPECT_EQ(face.fileChoices.back().filterName, "Tavro Backup File");
  EXPECT_EQ(face.fileChoices.back().folder, folder.path());
  EXPECT_TRUE(readWholeFile(databaseFile()) == archivedFile(source / "good.mbf", "Brakvellion.mem"));
  // Apart from the database file and the photos folder, nothing is left in the folder.
  EXPECT_EQ(std::vector<std::string>{}, [&] {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(folder.path())) left.push_back(e.path().filename().string());
    left.erase(std::remove(left.begin(), left.end(), "Brakvellion.mem"), left.end());
    left.erase(std::remove(left.begin(), left.end(), "photos"), left.end());
    return left;
  }()) << "scratch files left";
  // The photos the records name came back beside it, under their names.
  EXPECT_EQ(readWholeFile(folder / ("photos/" + largePhoto)), "large bytes");
  EXPECT_EQ(readWholeFile(folder / ("photos/" + thumbnailPhoto)), "thumbnail bytes");
  // The orphan named by no record was never archived, so it does not come back.
  EXPECT_FALSE(fs::exists(folder / "photos/cd/orphan.jpg"));

  // The restored file opens with its records.
  db.close();
  // The database is reopened to check that the restored file holds the source's 200 products and
  // its port.
  ASSERT_TRUE(db.open("Brakvellion", databaseFile().c_str()));
  dbCursor<Product> products;
  EXPECT_EQ(products.select(), 200u);
  dbCursor<ServerSetup> setup;
  ASSERT_EQ(setup.select(), 1u);
  EXPECT_EQ(setup->port, 8123);
  db.commit();
}

TEST_F(RestoreTest, RefusesWhatIsNotASoundDatabaseAndLeavesTheFileAsItWas) {
  const std::string good = readWholeFile(source / "good.mbf");
  // garbage.mbf holds the right entry name with bytes that are not a database; nodb.mbf holds no
  // database entry. cut.mbf is half of a good archive, and foreign.mbf is not an archive at all.
  ASSERT_TRUE(writeArchive(source / "garbage.mbf", {{"Brakvellion.mem", std::string(100000, '\x5a')}}));
  ASSERT_TRUE(writeArchive(source / "nodb.mbf", {{"readme.txt", "no database here"}}));
  source.write("cut.mbf", good.substr(0, good.size() / 2));
  source.write("foreign.mbf", "<html>this is not an archive</html>");

  for (const char* name : {"cut.mbf", "foreign.mbf", "garbage.mbf", "nodb.mbf"}) {
    SCOPED_TRACE(name);
    face.messages.clear();
    // Even a refused restore ends the program. The database file keeps its bytes, and stderr names
    // the archive that failed.
    EXPECT_TRUE(restore(source / name));  // the program ends either way
    EXPECT_EQ(face.messages, std::vector<std::string>{"修復失敗. 請從新執行程式."});
    EXPECT_TRUE(readWholeFile(databaseFile()) == current);
    EXPECT_NE(reasons.find(name), std::string::npos) << reasons;
  }
}

TEST_F(RestoreTest, MissingFileOrNoLeavesEverythingAndGoesOn) {
  TBackupForm form(face, db, folder.path());
  bool ended = false;
  form.endProgram = [&] { ended = true; };
  face.files = {folder / "absent.mbf"};
  // A missing file gives a message and asks no question. Answering no to the question leaves the
  // program running and the database unchanged.
  form.restoreClick();
  EXPECT_EQ(face.messages, std::vector<std::string>{"檔案不存在."});
  EXPECT_TRUE(face.questions.empty());

  face.files = {source / "good.mbf"};
  face.answers = {false};
  form.restoreClick();
  EXPECT_EQ(face.questions.size(), 1u);
  EXPECT_FALSE(ended);
  EXPECT_TRUE(readWholeFile(databaseFile()) == current);
}

TEST_F(RestoreTest, OpenDialogStartsInTheBackupFolder) {
  face.onDialog = [&](ShellDialog& d) {
    // The path field has blanks around it. Running action 1 from inside the dialog opens the file
    // choice in the trimmed folder, and an empty face.files cancels it.
    d.fields[TBackupForm::pathField].text = "  " + source.path() + " ";
    d.actions[1].run();  // "執行修復 ", cancelled in the file dialog
    return 0;
  };
  TBackupForm(face, db, folder.path()).ShowModal();
  ASSERT_EQ(face.fileChoices.size(), 1u);
  EXPECT_EQ(face.fileChoices.back().folder, source.path());
}

}  // namespace
