/*
 * Implements the self-closing descriptor and the pending file. The constructor creates a temporary
 * beside the final name, writes go straight to its descriptor, finish flushes and closes it, and
 * place renames it over the final name. The destructor removes the temporary unless place
 * succeeded.
 */
#include "fileplace.h"

#include <algorithm>
#include <utility>

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Releasing other first leaves it at -1, so its own destructor closes nothing.
  reset(other.release());
  return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) {
    closeFile(fd_);
  }
  fd_ = fd;
}

namespace {

size_t lastSeparator(const std::string& path) {
  const auto found = std::find_if(path.rbegin(), path.rend(), isPathSeparator);
  // Turns the reverse iterator into a forward index: in "a/b/c" the separator found gives rend() -
  // found - 1 = 4 - 1 = 3.
  return found == path.rend() ? std::string::npos : static_cast<size_t>(path.rend() - found - 1);
}

}  // namespace

std::string folderOf(const std::string& path) {
  const size_t slash = lastSeparator(path);
  if (slash == std::string::npos) {
    return ".";
  }
  // A separator at index 0 keeps the root itself, so "/x" gives "/" rather than an empty folder.
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
  const size_t slash = lastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

PendingFile::PendingFile(std::string finalName) : finalName_(std::move(finalName)) {
  fd_.reset(createTemporaryBeside(finalName_, temporaryName_));
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : finalName_(std::move(other.finalName_)),
      temporaryName_(std::move(other.temporaryName_)),
      fd_(std::move(other.fd_)),
      placed_(std::exchange(other.placed_, true)) {}

PendingFile::~PendingFile() {
  fd_.reset();  // Windows removes no file that is open
  if (!placed_ && !temporaryName_.empty()) {
    removeFile(temporaryName_);
  }
}

bool PendingFile::finish() {
  const bool flushed = flushToDisk(fd_.get());
  // The close runs even when the flush failed, and release leaves fd_ at -1 so the destructor does
  // not close it a second time.
  const bool closed = closeFile(fd_.release());
  return flushed && closed;
}

bool PendingFile::place() {
  if (!replaceFile(temporaryName_, finalName_)) {
    return false;
  }
  // Set only after the rename succeeds, so a failed place leaves the temporary for the destructor
  // to remove.
  placed_ = true;
  return true;
}
