// The shell's file calls that differ between systems. Files are plain
// descriptors (on Windows the C library's, opened through the wide calls)
// and names are UTF-8 on both systems. Failures leave the reason in errno.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "durablefile.h"
#include "utf8path.h"

// An open descriptor, or -1.
int openToRead(const std::string& path);
// Creates a new, empty file beside finalName under a hidden name of its own
// (readable by its owner only where the system has such permissions) and
// puts that name in temporaryName; -1 on failure.
int createTemporaryBeside(const std::string& finalName, std::string& temporaryName);
bool closeFile(int fd);

// Up to size bytes: their count, 0 at the end of the file, -1 on failure.
std::int64_t readSome(int fd, void* data, std::size_t size);
// All of [data, data + size), going on after short writes; at offset for
// writeAllAt.
bool writeAll(int fd, const void* data, std::size_t size);
bool writeAllAt(int fd, const void* data, std::size_t size, std::int64_t offset);
bool setFileLength(int fd, std::int64_t length);
// The permission bits a restored file gets back (nothing to do where the
// system has none).
bool setFilePermissions(int fd, unsigned permissions);
// Returns once the file's bytes are on the disk.
bool flushToDisk(int fd);

struct FileFacts {
  std::int64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  long modifiedNanoseconds = 0;
  unsigned permissions = 0644;
};
bool readFileFacts(int fd, FileFacts& facts);
// The size of the file at path; -1 when there is none.
std::int64_t fileSizeAt(const std::string& path);

// Gives the file `from` the name `to` in one step, replacing a file of that
// name (never deleting it first), and returns once the new name is on the
// disk. Both lie in the same folder or at least on the same disk.
inline bool replaceFile(const std::string& from, const std::string& to) {
  return replaceFileDurably(utf8Path(from), utf8Path(to));
}
bool removeFile(const std::string& path);

// The bytes the folder's disk has free for this user; -1 when it cannot be told.
std::int64_t freeSpaceIn(const std::string& folder);

bool isPathSeparator(char c);
bool isAbsolutePath(const std::string& path);
