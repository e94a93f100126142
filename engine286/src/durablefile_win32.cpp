#include "durablefile.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <string>
#include <system_error>

#include "widetext.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path) {
  throw std::system_error(errnoFromWindows(GetLastError()), std::generic_category(),
                          std::string(what) + " " + path.string());
}

// A name no other writer of this process or another uses at the same time.
fs::path temporaryName(const fs::path& folder) {
  static std::atomic<unsigned> counter{0};
  return folder / (".incoming-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++));
}

// Closes the handle, and deletes the temporary file unless it was moved
// into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const fs::path& folder) : path_(temporaryName(folder)) {
    handle_ = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) fail("create", path_);
  }
  ~TemporaryFile() {
    closeHandle();
    if (!moved_) DeleteFileW(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void writeAndFlush(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data() + done, chunk, &written, nullptr) || written == 0) fail("write", path_);
      done += written;
    }
    if (!FlushFileBuffers(handle_)) fail("flush", path_);
    closeHandle();
  }
  void moveTo(const fs::path& target) {
    if (!replaceFileDurably(path_, target)) fail("rename", path_);
    moved_ = true;
  }

 private:
  void closeHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

  fs::path path_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool moved_ = false;
};

}  // namespace

void writeFileDurably(const fs::path& target, std::string_view bytes) {
  TemporaryFile file(target.has_parent_path() ? target.parent_path() : fs::path(L"."));
  file.writeAndFlush(bytes);
  file.moveTo(target);
}

// MOVEFILE_WRITE_THROUGH returns only once the new name is on the disk,
// which is what syncing the folder gives on Linux.
bool replaceFileDurably(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  errno = errnoFromWindows(GetLastError());
  return false;
}
