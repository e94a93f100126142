// Files that appear under their final name only when they are whole: written
// under a temporary name in the same folder, flushed, then renamed into
// place (rename replaces a file of that name in one step).
#pragma once

#include <string>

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
  // Creates the temporary file (mode 0600); check valid().
  explicit PendingFile(std::string finalName);
  ~PendingFile();
  PendingFile(PendingFile&&) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool valid() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  const std::string& finalName() const { return finalName_; }
  const std::string& temporaryName() const { return temporaryName_; }

  // Writes all of [data, data + size); false (with errno) on failure.
  bool write(const void* data, size_t size);
  // Flushes the file to disk and closes it; false (with errno) on failure.
  bool finish();
  // Renames the finished file to its final name and flushes the folder.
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

// Writes all of [data, data + size) to fd, going on after short writes and
// interruptions; false (with errno) on failure.
bool writeAll(int fd, const void* data, size_t size);

// Flushes a folder's entries (a rename in it) to disk.
void syncFolder(const std::string& folder);
