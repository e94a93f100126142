/*
 * POSIX side of the shell's system file calls. These are thin wrappers over descriptors: they
 * retry calls cut short by a signal, loop over short writes and report failure by their return
 * value, with errno left as the system set it. Each descriptor opened here has close-on-exec, so
 * programs started from this process do not inherit it.
 */
#include "systemfile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fileplace.h"

int openToRead(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

// When folderOf gives F and fileNameOf gives N, the pattern is F/.N.XXXXXX. mkostemp replaces the
// six X in place with a unique tail and creates the file exclusively with owner-only permission,
// so temporaryName changes only when a file exists.
int createTemporaryBeside(const std::string& finalName, std::string& temporaryName) {
  std::string pattern = folderOf(finalName) + "/." + fileNameOf(finalName) + ".XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) temporaryName = pattern;
  return fd;
}

bool closeFile(int fd) { return ::close(fd) == 0; }

std::int64_t readSome(int fd, void* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, data, size);
    // Only an interrupted read is tried again; a count, 0 at the end or any other failure comes
    // back as is.
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool writeAll(int fd, const void* data, std::size_t size) {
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

// pwrite leaves the descriptor's own position alone; each partial write moves both the source
// pointer and the offset on by its count.
bool writeAllAt(int fd, const void* data, std::size_t size, std::int64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    offset += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool setFileLength(int fd, std::int64_t length) { return ::ftruncate(fd, length) == 0; }

bool setFilePermissions(int fd, unsigned permissions) { return ::fchmod(fd, permissions & 0777) == 0; }

bool flushToDisk(int fd) { return ::fsync(fd) == 0; }

bool readFileFacts(int fd, FileFacts& facts) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  facts.size = st.st_size;
  facts.modifiedSeconds = st.st_mtim.tv_sec;
  facts.modifiedNanoseconds = st.st_mtim.tv_nsec;
  // The mask also keeps the setuid, setgid and sticky bits, while setFilePermissions applies only
  // the low 0777.
  facts.permissions = st.st_mode & 07777;
  return true;
}

std::int64_t fileSizeAt(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::int64_t freeSpaceIn(const std::string& folder) {
  struct statvfs fs;
  if (::statvfs(folder.c_str(), &fs) != 0) return -1;
  // f_bavail counts the blocks an unprivileged user may still use, in units of f_frsize: 1000
  // blocks of 4096 bytes give 4096000.
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

bool isPathSeparator(char c) { return c == '/'; }

bool isAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }
