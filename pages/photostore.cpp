#include "photostore.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr size_t hashBytes = 32;
constexpr std::string_view extension = ".jpg";
constexpr std::string_view temporaryPrefix = ".incoming-";

[[noreturn]] void fail(const char* what, const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

// Closes the descriptor, and removes the temporary file unless kept.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path pattern) : path_(std::move(pattern)) {
    std::string text = path_.string();
    fd_ = ::mkstemp(text.data());
    if (fd_ < 0) fail("create", path_);
    path_ = text;
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  void writeAndSync(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("write", path_);
      done += static_cast<size_t>(n);
    }
    if (::fsync(fd_) != 0) fail("sync", path_);
  }
  void renameTo(const fs::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) fail("rename", path_);
    kept_ = true;
  }

 private:
  fs::path path_;
  int fd_ = -1;
  bool kept_ = false;
};

void syncFolder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail("open", folder);
  const int synced = ::fsync(fd);
  ::close(fd);
  if (synced != 0) fail("sync", folder);
}

bool isHex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string PhotoFiles::name(std::string_view bytes) {
  std::array<unsigned char, hashBytes> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                     nullptr, 0);
  std::array<char, hashBytes * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), hash.data(), hash.size());
  const std::string digits(hex.data(), hashBytes * 2);
  return digits.substr(0, 2) + "/" + digits + std::string(extension);
}

bool PhotoFiles::isName(std::string_view text) {
  constexpr size_t digits = hashBytes * 2;
  if (text.size() != 3 + digits + extension.size() || text[2] != '/' || !text.ends_with(extension)) return false;
  const std::string_view hash = text.substr(3, digits);
  return isHex(hash) && text.substr(0, 2) == hash.substr(0, 2);
}

std::string PhotoFiles::store(std::string_view bytes) const {
  const std::string stored = name(bytes);
  const fs::path target = folder_ / stored;
  if (fs::exists(target)) return stored;
  const fs::path subfolder = target.parent_path();
  std::error_code error;
  fs::create_directories(subfolder, error);
  if (error) throw std::system_error(error, "create " + subfolder.string());
  TemporaryFile file(subfolder / (std::string(temporaryPrefix) + "XXXXXX"));
  file.writeAndSync(bytes);
  file.renameTo(target);
  syncFolder(subfolder);
  return stored;
}

bool PhotoFiles::exists(std::string_view name) const {
  return isName(name) && fs::is_regular_file(folder_ / name);
}

void PhotoFiles::remove(std::string_view name) const {
  if (!isName(name)) return;
  std::error_code ignored;
  fs::remove(folder_ / name, ignored);
}

size_t PhotoFiles::sweep(const std::set<std::string, std::less<>>& kept) const {
  std::error_code error;
  if (!fs::is_directory(folder_, error)) return 0;
  std::vector<fs::path> leftovers;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_, error)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), folder_).generic_string();
    if (kept.count(relative) == 0) leftovers.push_back(entry.path());
  }
  size_t removed = 0;
  for (const fs::path& file : leftovers) removed += fs::remove(file, error) ? 1 : 0;
  return removed;
}
