/*
 * Windows counterpart built on the C runtime and std::filesystem: UTF-8 paths become wide, and
 * each read seeks before it reads.
 */
#include "servedfile.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "widetext.h"

bool dbIsInsideWorkingFolder(const std::string& path) {
  std::error_code failed;
  std::filesystem::path real = std::filesystem::canonical(toWide(path), failed);
  if (failed) return false;
  std::filesystem::path folder = std::filesystem::canonical(std::filesystem::current_path(failed), failed);
  if (failed) return false;
  // Compares whole path components, not characters: every component of the folder must match and
  // the path must have at least one more, so the folder itself is not inside.
  auto [end, rest] = std::mismatch(folder.begin(), folder.end(), real.begin(), real.end());
  return end == folder.end() && rest != real.end();
}

int dbOpenServedFile(const std::string& path, size_t& size, unsigned long long& modified) {
  int fd = _wopen(toWide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  struct _stat64 st{};
  if (fd >= 0 && (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)) {
    _close(fd);
    return -1;
  }
  size = static_cast<size_t>(st.st_size);
  // The stat time has whole seconds only, so the nanosecond value is always a multiple of
  // 1000000000.
  modified = static_cast<unsigned long long>(st.st_mtime) * 1000000000ULL;
  return fd;
}

long dbReadServedFile(int fd, char* into, size_t count, size_t offset) {
  if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
  return _read(fd, into, static_cast<unsigned>(count > INT_MAX ? INT_MAX : count));
}

void dbCloseServedFile(int fd) { _close(fd); }
