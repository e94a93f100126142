// The numbered archives of the automatic backups: which number comes next,
// what the archive is called, and the day a daily backup belongs to.
#pragma once

#include <ctime>
#include <string>

// The rotation as stored, made safe: the count of archives kept clamped to
// 1..100, the next number to 0..count-1 (0 when the stored one is outside,
// as after the count was lowered or a file was written elsewhere).
struct BackupRotation {
  int count;
  int next;

  static BackupRotation fromStored(int totalBackup, int lastBackup);
  // The number after `next`, wrapping to 0 after count - 1.
  int following() const { return (next + 1) % count; }
};

inline constexpr int maximumBackupCount = 100;

// The name of automatic archive number n: the folder (path trimmed of
// blanks, or homeDirectory when that is empty), "/", the database's name,
// n and ".mbf": "/srv/tavro/Brakvellion3.mbf".
std::string automaticArchiveName(const std::string& path, const std::string& homeDirectory,
                                 const std::string& databaseName, int n);

// Local midnight at the start of the day of t.
std::time_t localMidnight(std::time_t t);
