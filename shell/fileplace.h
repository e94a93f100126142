// Files that appear under their final name only when they are whole: written
// under a temporary name in the same folder, flushed, then renamed into
// place (replaceFile: a file of that name is replaced in one step).
#pragma once

#include <string>

#include "systemfile.h"

// An open descriptor that closes itself.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_;
};

// A file being written for finalName. Until place() succeeds it lives under
// a hidden temporary name beside finalName, and it is removed when the
// object goes away without being placed.
class PendingFile {
 public:
  // Creates the temporary file (see createTemporaryBeside); check valid().
  explicit PendingFile(std::string finalName);
  ~PendingFile();
  PendingFile(PendingFile&&) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool valid() const { return fd_.valid(); }
  const std::string& finalName() const { return finalName_; }
  const std::string& temporaryName() const { return temporaryName_; }

  // Writes all of [data, data + size), at the end or at offset; false (with
  // errno) on failure.
  bool write(const void* data, size_t size) { return writeAll(fd_.get(), data, size); }
  bool writeAt(const void* data, size_t size, std::int64_t offset) { return writeAllAt(fd_.get(), data, size, offset); }
  bool setLength(std::int64_t length) { return setFileLength(fd_.get(), length); }
  bool setPermissions(unsigned permissions) { return setFilePermissions(fd_.get(), permissions); }
  // Flushes the file to disk and closes it; false (with errno) on failure.
  bool finish();
  // Gives the finished file its final name (replaceFile).
  bool place();

 private:
  std::string finalName_;
  std::string temporaryName_;
  UniqueFd fd_;
  bool placed_ = false;
};

// The folder part of a path ("." for a bare file name) and the file name.
std::string folderOf(const std::string& path);
std::string fileNameOf(const std::string& path);
