// The backup archive (".mbf"): a tar archive of the listed files, compressed
// with zstd at level 1, so that a standard tar opens it ("tar --zstd -xf",
// or plain "tar -xf" where tar recognises the compression by itself).
//
// zstd rather than gzip: at its fastest level it compresses several times
// faster than gzip -1 and still smaller, and a backup on exit or at midnight
// holds the database's write lock for as long as it runs.
//
// An archive larger than maxVolumeSize is split into volumes: the first under
// the archive's name, the next ones under volumeName(volumeStem(name), n) for
// n = 2, 3, ... (for "/b/week.mbf": "/b/week.002", "/b/week.003"). The
// volumes concatenated in order are the whole archive. Every volume is
// written under a temporary name beside it and renamed into place only when
// the whole archive is complete, so a failed or interrupted backup leaves an
// earlier archive of the same name whole.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The name of an archive up to and including the first "." of its file name
// (for "/b/week.mbf" "/b/week."); a file name without one gets it added.
std::string volumeStem(const std::string& archiveName);

// The stem followed by the volume number as three digits ("%03d").
std::string volumeName(const std::string& stem, int volume);

// The largest volume the folder's file system can take now: its free space
// less 1024 bytes, at most 2,147,483,647; 0 when it cannot be told.
std::int64_t volumeSizeFor(const std::string& folder);

class TBackupFile {
 public:
  static constexpr std::int64_t oneVolume = 2147483647;

  // Before each next volume of a backup, with its number (2 for the second).
  // It may change maxVolumeSize; returning false stops the backup, which
  // then fails.
  std::function<bool(int volume)> OnNeedDisk;
  // The share of the work done, 0 to 100, with the file being archived (or
  // the archive being read), each time the share changes.
  std::function<void(const std::string& file, int percent)> OnProgress;

  // Bytes per volume of a backup; read again after each OnNeedDisk.
  std::int64_t maxVolumeSize = oneVolume;

  // Where the relative paths of a backup's entries start; empty: every file
  // under its file name alone.
  std::string baseFolder;

  // Writes the listed files into the archive archiveName: a file inside
  // baseFolder under its path relative to it ("photos/ab/ab12....jpg"), any
  // other under its file name alone. True on success; on failure nothing is left under
  // archiveName or the names of its next volumes that was not there before.
  bool Backup(const std::vector<std::string>& files, const std::string& archiveName);

  // Extracts the regular files of the archive archiveName (and of its next
  // volumes, while they exist) into folder, each under its relative path
  // when every part of it is a plain name (none empty, none starting with
  // "."; folders are made), else under its file name alone; replacing files
  // of the same name. Each file is written under a
  // temporary name and renamed into place once it is whole; other kinds of
  // entries are skipped. True when the whole archive was read.
  bool Restore(const std::string& archiveName, const std::string& folder);

  // Why the last operation failed, for the standard error stream.
  const std::string& lastError() const { return lastError_; }

 private:
  bool fail(std::string reason);

  std::string lastError_;
};
