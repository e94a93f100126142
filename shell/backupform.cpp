/*
 * A dialog that keeps the backup settings in the single BackupRecord row, creating it with
 * defaults when none exists, and offers a manual backup and a restore. A backup locks the database
 * and archives the database file together with the photo files its records name, relative to the
 * home folder, through BackupFile1, whose disk and progress events come back to this form. A
 * restore extracts the archive into a scratch folder, checks the database image, moves the photos
 * and then the database into place, and ends the program. dailyBackup and exitBackup claim the
 * next rotation number in the record and run the same archiving without the dialog.
 */
#include "backupform.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "backuprotation.h"
#include "check.h"
#include "consolewords.h"
#include "cursor.h"
#include "database.h"
#include "databasereplace.h"
#include "file.h"
#include "fileplace.h"
#include "productphotos.h"
#include "schema.h"
#include "utf8path.h"

namespace {

// The number of kept backups that a newly created settings record starts with.
constexpr int defaultTotalBackup = 7;
constexpr const char* group = "自動備份";

// A path whose existence cannot be checked counts as absent.
bool fileExists(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::exists(utf8Path(path), ignored);
}

// False on any error, including when the archive does not exist yet.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ignored;
  return std::filesystem::equivalent(utf8Path(a), utf8Path(b), ignored);
}

void report(const std::string& what) { std::fprintf(stderr, "%s\n", what.c_str()); }

// The faults of the committed state of a database file, read through a
// read-only mapping (closed again before the file is moved); a file that is
// missing or empty is one fault.
std::vector<std::string> checkDatabaseFile(const std::string& path) {
  dbMappedFile file;
  // The size is checked first, so a missing or empty file gives its one fault without being
  // mapped.
  if (fileSizeAt(path) <= 0 || file.open(path, true, 0) != 0) {
    return {"no database " + fileNameOf(path) + " in the archive"};
  }
  return dbCheckImage(file.getBase(), file.getSize());
}

// A fresh folder named prefix and a number, removed with everything in it
// when the object goes.
class ScratchFolder {
 public:
  // Tries prefix0, prefix1 and so on. A name that already exists moves on to the next number,
  // while any other failure leaves the path empty.
  explicit ScratchFolder(const std::string& prefix) {
    for (int n = 0; n < 1000 && path_.empty(); n++) {
      std::error_code failed;
      const std::string candidate = prefix + std::to_string(n);
      if (std::filesystem::create_directory(utf8Path(candidate), failed)) path_ = candidate;
      if (failed) return;
    }
  }
  // Removes only a folder this object made itself.
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(utf8Path(path_), ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Flushes every C stream, then ends through _Exit, so no destructors or atexit handlers run.
[[noreturn]] void endAtOnce() {
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

TBackupForm::TBackupForm(ShellFace& face, dbDatabase& db, std::string homeDirectory, std::string databaseName)
    : endProgram(endAtOnce),
      face_(face),
      db_(db),
      homeDirectory_(std::move(homeDirectory)),
      databaseName_(std::move(databaseName)) {
  dialog_.caption = "備份";
  dialog_.hasProgress = true;
  dialog_.actions = {runningAction("執行備份", {"backup"}, [this] { backupClick(); }),
                     runningAction("執行修復 ", {"restore"}, [this] { restoreClick(); }),
                     closingAction("取消 Esc", {"Esc", "cancel"}, 0),
                     runningAction("說明 F1", {"F1", "help"}, [this] { helpActionExecute(); })};
  {
    // When no settings record exists, one is inserted with the defaults, and the cursor is moved
    // to it so the fields below read from it.
    dbCursor<BackupRecord> record(dbCursorForUpdate);
    if (record.select() == 0) {
      BackupRecord defaults;
      defaults.lastBackupDate = dbDateTime(-1);
      defaults.everyday = true;
      defaults.totalBackup = defaultTotalBackup;
      record.at(db_.insert(defaults));
    }
    // storeSettings reads these fields back through the index constants, so their order here must
    // match them. The kept count is shown as BackupRotation's count, limited to 1 through
    // maximumBackupCount.
    dialog_.fields = {checkField("每次離開", "everytime", record->everytime, group),
                      checkField("每日", "everyday", record->everyday, group),
                      numberField("保留數目:", "keep", BackupRotation::fromStored(record->totalBackup, 0).count, 1,
                                  maximumBackupCount, group),
                      textField("備份位置:", "path", record->path, group)};
  }
  db_.commit();
  // At first the only listed file is the database file; writeArchive adds the photos to a copy of
  // this list.
  FileListBox1 = {databaseFile()};
  BackupFile1.OnNeedDisk = [this](int volume) { return BackupFile1NeedDisk(volume); };
  BackupFile1.OnProgress = [this](const std::string& file, int percent) { BackupFile1Progress(file, percent); };
}

std::string TBackupForm::databaseFile() const { return homeDirectory_ + "/" + databaseName_ + ".mem"; }

// The settings are stored when the dialog closes, whichever action ran.
void TBackupForm::ShowModal() {
  face_.runDialog(dialog_);
  storeSettings();
}

void TBackupForm::storeSettings() {
  {
    dbCursor<BackupRecord> record(dbCursorForUpdate);
    const std::string path(trimBlanks(dialog_.fields[pathField].text));
    // Nothing is stored when there is no record to update.
    if (record.select() > 0) {
      record->everytime = dialog_.fields[everytimeField].checked;
      record->everyday = dialog_.fields[everydayField].checked;
      record->totalBackup = static_cast<db_int1>(dialog_.fields[totalBackupField].number);
      record->path = path.c_str();
      record.update();
    }
  }
  db_.commit();
}

bool TBackupForm::writeArchive(const std::string& archiveName) {
  // The stem is kept so that BackupFile1NeedDisk can measure the folder where the later volumes
  // go.
  volumeStem_ = volumeStem(archiveName);
  if (sameFile(archiveName, databaseFile())) {
    report("Backup to " + archiveName + " refused: it is the database itself");
    return false;
  }
  // The photo files the records name go along (the caller holds the lock).
  std::vector<std::string> files = FileListBox1;
  for (const std::string& photo : referencedPhotoNames()) {
    files.push_back(homeDirectory_ + "/" + productPhotoFiles().folder().string() + "/" + photo);
  }
  // With the home folder as base, the database is archived as its bare file name and the photos
  // under the photo folder's relative path, which is where restoreDatabase and placeRestoredPhotos
  // look for them.
  BackupFile1.baseFolder = homeDirectory_;
  if (!BackupFile1.Backup(files, archiveName)) {
    report("Backup to " + archiveName + " failed: " + BackupFile1.lastError());
    return false;
  }
  return true;
}

void TBackupForm::backupClick() {
  ShellFileChoice choice;
  choice.save = true;
  choice.title = "請輸入備份檔案";
  choice.filterName = "Tavro備份檔案";
  choice.pattern = "*.mbf";
  choice.defaultExtension = ".mbf";
  choice.folder = homeDirectory_;
  choice.fileName = databaseName_;
  const std::optional<std::string> file = face_.chooseFile(choice);
  // The old file stays until the new archive is complete and takes its name.
  if (!file || (fileExists(*file) && !face_.askYesNo(*file + "已存在, 取代它嗎?"))) {
    return;
  }
  // The first volume is sized to the free space of the chosen folder.
  BackupFile1.maxVolumeSize = volumeSizeFor(folderOf(*file));
  // showingProgress_ marks an interactive backup, for both BackupFile1 callbacks.
  showingProgress_ = true;
  face_.showProgress(0);
  db_.commit();
  db_.lock();  // no page changes the file while it is archived
  const bool done = writeArchive(*file);
  db_.commit();
  showingProgress_ = false;
  face_.hideProgress();
  face_.showMessage(done ? "備份完成." : "備份失敗.");
}

bool TBackupForm::BackupFile1NeedDisk(int volume) {
  // An automatic backup runs unattended, with the write lock held: it must
  // not wait for an answer, so it goes on in volumes of the same size.
  if (!showingProgress_) {
    return true;
  }
  // For the second volume this asks for disk #2. Refusing ends the backup as a failure, and
  // accepting measures the folder again for the new volume's size.
  if (!face_.ask("請輸入磁碟片#" + std::to_string(volume), ShellAnswers{"確定", "取消"})) {
    return false;
  }
  BackupFile1.maxVolumeSize = volumeSizeFor(folderOf(volumeStem_));
  return true;
}

// The file name is not shown, only the share of the work done.
void TBackupForm::BackupFile1Progress(const std::string&, int percent) {
  if (showingProgress_) {
    face_.showProgress(percent);
  }
}

void TBackupForm::restoreClick() {
  const std::string path(trimBlanks(dialog_.fields[pathField].text));
  ShellFileChoice choice;
  choice.filterName = "Tavro Backup File";
  choice.pattern = "*.mbf";
  choice.defaultExtension = ".mbf";
  // The file choice opens in the stored backup folder, or in the home folder when that field is
  // blank.
  choice.folder = path.empty() ? homeDirectory_ : path;
  const std::optional<std::string> file = face_.chooseFile(choice);
  if (!file) {
    return;
  }
  if (!fileExists(*file)) {
    face_.showMessage("檔案不存在.");
    return;
  }
  if (!face_.askYesNo("修復會取代現有的資料庫, 確定嗎?")) {
    return;
  }
  BackupFile1.maxVolumeSize = 0;
  showingProgress_ = true;
  face_.showProgress(0);
  // Held until the program ends: no page changes the file being replaced,
  // and the workers never see the database closed under them.
  db_.commit();
  db_.lock();
  // endProgram follows whether or not the restore succeeded.
  const bool done = restoreDatabase(*file);
  showingProgress_ = false;
  face_.hideProgress();
  face_.showMessage(done ? "修復完成. 請從新執行程式." : "修復失敗. 請從新執行程式.");
  endProgram();
}

bool TBackupForm::restoreDatabase(const std::string& archiveName) {
  // scratch is destroyed when this function returns, before restoreClick calls endProgram, so it
  // is removed even though _Exit runs no destructors.
  const ScratchFolder scratch(homeDirectory_ + "/.restore-");
  if (scratch.path().empty()) {
    report("Restore: cannot make a folder in " + homeDirectory_);
    return false;
  }
  if (!BackupFile1.Restore(archiveName, scratch.path())) {
    report("Restore from " + archiveName + " failed: " + BackupFile1.lastError());
    return false;
  }
  const std::string restored = scratch.path() + "/" + databaseName_ + ".mem";
  // Every fault is reported, and any fault at all stops the restore before anything in the home
  // folder is touched.
  const std::vector<std::string> faults = checkDatabaseFile(restored);
  for (const std::string& fault : faults) {
    report("Restore from " + archiveName + ": " + fault);
  }
  if (!faults.empty()) {
    return false;
  }
  // The photos first: a stop before the database is in place leaves the
  // old database with extra files, which the next start sweeps away.
  if (!placeRestoredPhotos(scratch.path())) {
    return false;
  }
  if (!replaceDatabaseFile(db_, restored, databaseFile())) {
    report("Restore: cannot rename " + restored + " to " + databaseFile() + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

bool TBackupForm::placeRestoredPhotos(const std::string& scratchFolder) {
  namespace fs = std::filesystem;
  // Photos are taken from the same relative folder under the scratch folder that they occupy under
  // the home folder.
  const fs::path from = utf8Path(scratchFolder) / productPhotoFiles().folder();
  const fs::path to = utf8Path(homeDirectory_) / productPhotoFiles().folder();
  std::error_code error;
  if (!fs::is_directory(from, error)) {
    return true;  // an archive from before photos, or without any
  }
  // Each regular file is moved over the one of the same relative path. Folders are made as needed,
  // with any error left for replaceFile to meet.
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from, error)) {
    if (!entry.is_regular_file()) continue;
    const fs::path target = to / fs::relative(entry.path(), from);
    fs::create_directories(target.parent_path(), error);
    if (!replaceFile(utf8Of(entry.path()), utf8Of(target))) {
      report("Restore: cannot rename " + utf8Of(entry.path()) + " to " + utf8Of(target));
      return false;
    }
  }
  return true;
}

void TBackupForm::helpActionExecute() {
  // Every one of these help pages that exists is opened, not just the first.
  for (const char* page : {"/help/BackupForm.htm", "/help/install.htm", "/server_help/backup.htm"}) {
    const std::string path = homeDirectory_ + page;
    if (fileExists(path)) {
      face_.open(path);
    }
  }
}

template <class Claim>
int TBackupForm::takeRotationNumber(Claim claim) {
  dbCursor<BackupRecord> record(dbCursorForUpdate);
  // claim may change the record and decides whether to go on. With no record or a refusal, -1 is
  // returned and nothing is updated.
  if (record.select() == 0 || !claim(*record.get())) {
    return -1;
  }
  const BackupRotation rotation = BackupRotation::fromStored(record->totalBackup, record->lastBackup);
  // The advanced position is written before the archive is made, so a failed backup still uses up
  // its number.
  record->lastBackup = static_cast<db_int1>(rotation.following());
  record.update();
  return rotation.next;
}

void TBackupForm::backupTo(const std::string& archiveName) {
  db_.commit();
  db_.lock();
  // Full-size volumes, and with showingProgress_ false each further volume is taken without
  // asking.
  BackupFile1.maxVolumeSize = TBackupFile::oneVolume;
  if (!writeArchive(archiveName)) {
    face_.showMessage("備份失敗.");
  }
}

void TBackupForm::dailyBackup(std::time_t now) {
  const std::time_t today = localMidnight(now);
  // The day is recorded in the record before the archive is written, so a backup that fails is not
  // tried again on the same day.
  const int number = takeRotationNumber([today](BackupRecord& r) {
    if (!r.everyday || r.lastBackupDate.stamp == today) return false;
    r.lastBackupDate = dbDateTime(today);
    return true;
  });
  if (number >= 0) {
    backupTo(automaticArchiveName(dialog_.fields[pathField].text, homeDirectory_, databaseName_, number));
  }
  db_.commit();
}

void TBackupForm::exitBackup() {
  // This claims a number on every exit while everytime is set.
  const int number = takeRotationNumber([](const BackupRecord& r) { return r.everytime; });
  if (number >= 0) {
    backupTo(automaticArchiveName(dialog_.fields[pathField].text, homeDirectory_, databaseName_, number));
  }
  db_.commit();
}
