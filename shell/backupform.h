// The backup dialog: manual backup and restore, the settings of the
// automatic backups, and the automatic backups themselves (daily and on
// exit), which create the dialog without showing it.
//
// Every archive goes through TBackupFile, so it appears under its name only
// when complete. A restore never touches the database file until the
// archive's copy has been extracted beside it and found sound; it then
// replaces the file in one rename and ends the program.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "backupfile.h"
#include "shellface.h"

class dbDatabase;

class TBackupForm {
 public:
  enum FieldIndex { everytimeField, everydayField, totalBackupField, pathField };

  // Creating the dialog: reads the BackupRecord, inserting the default one
  // (everyday, 7 archives, no daily backup yet) when there is none, fills
  // the fields from it and commits. db is open and stays so.
  TBackupForm(ShellFace& face, dbDatabase& db, std::string homeDirectory, std::string databaseName = "Brakvellion");
  TBackupForm(const TBackupForm&) = delete;
  TBackupForm& operator=(const TBackupForm&) = delete;

  // Shows the dialog modally; its settings are stored when it closes,
  // however it is closed.
  void ShowModal();

  // The buttons: a manual backup to a file the user names; a restore from
  // one; the help pages that exist.
  void backupClick();
  void restoreClick();
  void helpActionExecute();

  // The automatic backups. dailyBackup writes the next numbered archive
  // when `everyday` is set and none was made on the day of `now`;
  // exitBackup when `everytime` is set. Each ends with a commit.
  void dailyBackup(std::time_t now);
  void exitBackup();

  // The archive's events: asks for the next volume; moves the progress bar.
  bool BackupFile1NeedDisk(int volume);
  void BackupFile1Progress(const std::string& file, int percent);

  // How the program ends after a restore; by default at once, exit code 0.
  std::function<void()> endProgram;

  const ShellDialog& dialog() const { return dialog_; }
  ShellDialog& dialog() { return dialog_; }

 private:
  void storeSettings();
  // Writes the archive under the write lock, which the commit that ends the
  // caller's step releases; reports failure only.
  void backupTo(const std::string& archiveName);
  bool writeArchive(const std::string& archiveName);
  // Moves the photo files a restore extracted into the photo folder.
  bool placeRestoredPhotos(const std::string& scratchFolder);
  bool restoreDatabase(const std::string& archiveName);
  // Advances the rotation when `due` says so for the stored record; the
  // number to write, or -1.
  template <class Due>
  int takeRotationNumber(Due due);
  std::string databaseFile() const;

  ShellFace& face_;
  dbDatabase& db_;
  std::string homeDirectory_;
  std::string databaseName_;
  ShellDialog dialog_;
  TBackupFile BackupFile1;
  std::string volumeStem_;
  std::vector<std::string> FileListBox1;
  bool showingProgress_ = false;  // a manual backup or a restore is running
};
