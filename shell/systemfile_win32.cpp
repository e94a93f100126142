/*
 * Windows side of the same calls. Paths are widened from UTF-8 and opened through the C library's
 * wide calls, in binary mode and not inherited. Transfers are cut into pieces an int count can
 * hold. The Win32 calls among them report failure by turning GetLastError into errno.
 */
#include "systemfile.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>

#include "fileplace.h"
#include "widetext.h"

namespace {

// The C library's calls take an int count.
constexpr std::size_t largestTransfer = INT_MAX / 2;

// Returns false, so a Win32 call written as call || failWithLastError() yields false with errno
// set.
bool failWithLastError() {
  errno = errnoFromWindows(GetLastError());
  return false;
}

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A name no other file beside it has had in this run: the process and a
// count, with the clock for the rare process number used again.
std::string uniqueSuffix() {
  // The atomic count gives two threads that ask at the same moment different numbers.
  static std::atomic<unsigned> count{0};
  return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + "-" +
         std::to_string(count++);
}

}  // namespace

int openToRead(const std::string& path) {
  return _wopen(toWide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int createTemporaryBeside(const std::string& finalName, std::string& temporaryName) {
  // A name that is already taken fails with EEXIST because of _O_EXCL, and the loop then tries the
  // next suffix, up to 100 times. Any other failure ends at once, and temporaryName changes only
  // on success.
  for (int attempt = 0; attempt < 100; attempt++) {
    const std::string name = folderOf(finalName) + "/." + fileNameOf(finalName) + "." + uniqueSuffix();
    const int fd = _wopen(toWide(name).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      temporaryName = name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool closeFile(int fd) { return _close(fd) == 0; }

std::int64_t readSome(int fd, void* data, std::size_t size) {
  // One call moves at most largestTransfer bytes, so a caller that wants more calls again for the
  // rest.
  return _read(fd, data, static_cast<unsigned>(std::min(size, largestTransfer)));
}

bool writeAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const int n = _write(fd, p, static_cast<unsigned>(std::min(size, largestTransfer)));
    if (n < 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool writeAllAt(int fd, const void* data, std::size_t size, std::int64_t offset) {
  // Unlike pwrite, the seek moves the descriptor's position, which ends after the written bytes.
  // _lseeki64 returns the new position, so anything other than offset counts as failure.
  return _lseeki64(fd, offset, SEEK_SET) == offset && writeAll(fd, data, size);
}

bool setFileLength(int fd, std::int64_t length) { return _chsize_s(fd, length) == 0; }

bool setFilePermissions(int, unsigned) { return true; }

bool flushToDisk(int fd) { return FlushFileBuffers(handleOf(fd)) || failWithLastError(); }

bool readFileFacts(int fd, FileFacts& facts) {
  struct _stat64 st;
  if (_fstat64(fd, &st) != 0) return false;
  facts.size = st.st_size;
  facts.modifiedSeconds = st.st_mtime;
  // _fstat64 gives whole seconds only.
  facts.modifiedNanoseconds = 0;
  facts.permissions = st.st_mode & 0777;
  return true;
}

std::int64_t fileSizeAt(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(toWide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  // Example: a high part of 1 and a low part of 16 give 4294967312.
  return (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool removeFile(const std::string& path) { return DeleteFileW(toWide(path).c_str()) || failWithLastError(); }

std::int64_t freeSpaceIn(const std::string& folder) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(toWide(folder).c_str(), &available, nullptr, nullptr)) return -1;
  // The clamp keeps a larger unsigned count from turning negative in the signed result.
  return static_cast<std::int64_t>(std::min<ULONGLONG>(available.QuadPart, INT64_MAX));
}

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

// "C:\..." or "C:/...", and "\\server\share" or a path from the drive's root.
bool isAbsolutePath(const std::string& path) {
  if (!path.empty() && isPathSeparator(path.front())) return true;
  // "C:\data" and "C:/data" count as absolute; "C:data", which is relative to the drive's current
  // folder, does not.
  return path.size() >= 3 && path[1] == ':' && isPathSeparator(path[2]);
}
