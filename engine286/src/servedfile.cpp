/*
 * Checks where a path leads, then opens, sizes and reads regular files with POSIX calls for a
 * caller that serves whole files: a file is opened once, read at explicit offsets and then closed.
 */
#include "servedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

bool dbIsInsideWorkingFolder(const std::string& path) {
  char* cwd = getcwd(nullptr, 0);
  char* real = realpath(path.c_str(), nullptr);
  bool inside = false;
  if (cwd != nullptr && real != nullptr) {
    size_t n = std::strlen(cwd);
    // The folder must be a prefix followed by a separator: with the folder /srv/www,
    // /srv/www/a.html passes and /srv/wwwx fails; a root folder accepts every path.
    inside = std::strncmp(real, cwd, n) == 0 && (real[n] == '/' || (n == 1 && cwd[0] == '/'));
  }
  std::free(cwd);
  std::free(real);
  return inside;
}

int dbOpenServedFile(const std::string& path, size_t& size, unsigned long long& modified) {
  // Non-blocking, so that a named pipe cannot hold the worker.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  struct stat st{};
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    return -1;
  }
  size = static_cast<size_t>(st.st_size);
  modified = static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ULL +
             static_cast<unsigned long long>(st.st_mtim.tv_nsec);
  return fd;
}

long dbReadServedFile(int fd, char* into, size_t count, size_t offset) {
  for (;;) {
    ssize_t n = ::pread(fd, into, count, static_cast<off_t>(offset));
    // Only an interrupted read is retried; pread leaves the descriptor's file offset unchanged.
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

void dbCloseServedFile(int fd) { ::close(fd); }
