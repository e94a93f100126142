/*
 * Makes a file appear whole or not at all on POSIX systems. writeFileDurably creates a temporary
 * file beside the target with mkstemp, writes and fsyncs every byte, then renames it over the
 * target and fsyncs the folder through replaceFileDurably. TemporaryFile's destructor closes the
 * descriptor and unlinks the temporary unless the rename succeeded, so a throw at any step leaves
 * no temporary behind. Each failure throws std::system_error built from the errno of the call that
 * failed.
 */
#include "durablefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const char* what, const fs::path& path) {
  // Reads errno when called, so nothing between the failing call and this one may change it.
  throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

// Closes the descriptor, and removes the temporary file unless it was
// renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const fs::path& folder) {
    std::string pattern = (folder / ".incoming-XXXXXX").string();
    // mkstemp replaces the XXXXXX in the buffer in place, so path_ gets the real name only once
    // the call has succeeded.
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) fail("create", pattern);
    path_ = pattern;
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!renamed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void writeAndSync(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      // An interrupted write is retried; a zero-byte write counts as failure so the loop can't
      // spin forever.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("write", path_);
      done += static_cast<size_t>(n);
    }
    if (::fsync(fd_) != 0) fail("sync", path_);
  }
  void renameTo(const fs::path& target) {
    if (!replaceFileDurably(path_, target)) fail("rename", path_);
    // Set only after a successful rename, so a failed rename still lets the destructor unlink the
    // temporary.
    renamed_ = true;
  }

 private:
  fs::path path_;
  int fd_ = -1;
  bool renamed_ = false;
};

// A bare file name gets ".", so the temporary lands in the same folder as the target and the
// rename stays within one disk.
fs::path folderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// A rename is durable only once its folder is synced.
bool syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const int synced = ::fsync(fd);
  // errno is saved across close so a failed fsync still reports its own error to fail().
  const int error = errno;
  ::close(fd);
  errno = error;
  return synced == 0;
}

}  // namespace

void writeFileDurably(const fs::path& target, std::string_view bytes) {
  TemporaryFile file(folderOf(target));
  file.writeAndSync(bytes);
  file.renameTo(target);
}

bool replaceFileDurably(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 && syncFolder(folderOf(to));
}
