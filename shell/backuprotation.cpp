/*
 * Turns the stored rotation settings into numbers that are safe to use, builds the path of an
 * automatic archive, and finds the start of a local day.
 */
#include "backuprotation.h"

#include <algorithm>

#include "consolewords.h"

BackupRotation BackupRotation::fromStored(int totalBackup, int lastBackup) {
  const int count = std::clamp(totalBackup, 1, maximumBackupCount);
  // A stored count of 0 becomes 1 and 250 becomes 100; with a count of 7, a stored next of 7 or -1
  // falls back to 0.
  return {count, lastBackup >= 0 && lastBackup < count ? lastBackup : 0};
}

std::string automaticArchiveName(const std::string& path, const std::string& homeDirectory,
                                 const std::string& databaseName, int n) {
  const std::string_view folder = trimBlanks(path);
  return (folder.empty() ? homeDirectory : std::string(folder)) + "/" + databaseName + std::to_string(n) + ".mbf";
}

std::time_t localMidnight(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;  // the offset in force at midnight, which may differ from now's
  return std::mktime(&local);
}
