#include "fileplace.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  reset(other.release());
  return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    ::close(fd_);
  }
  fd_ = fd;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void syncFolder(const std::string& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) {
    ::fsync(dir.get());
  }
}

PendingFile::PendingFile(std::string finalName) : finalName_(std::move(finalName)) {
  std::string pattern = folderOf(finalName_) + "/." + fileNameOf(finalName_) + ".XXXXXX";
  fd_.reset(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd_.valid()) {
    temporaryName_ = pattern;
  }
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : finalName_(std::move(other.finalName_)),
      temporaryName_(std::move(other.temporaryName_)),
      fd_(std::move(other.fd_)),
      placed_(std::exchange(other.placed_, true)) {}

PendingFile::~PendingFile() {
  if (!placed_ && !temporaryName_.empty()) {
    ::unlink(temporaryName_.c_str());
  }
}

bool PendingFile::write(const void* data, size_t size) { return writeAll(fd_.get(), data, size); }

bool PendingFile::finish() {
  const bool flushed = ::fsync(fd_.get()) == 0;
  const bool closed = ::close(fd_.release()) == 0;
  return flushed && closed;
}

bool PendingFile::place() {
  if (std::rename(temporaryName_.c_str(), finalName_.c_str()) != 0) {
    return false;
  }
  placed_ = true;
  syncFolder(folderOf(finalName_));
  return true;
}
