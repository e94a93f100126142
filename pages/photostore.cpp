/*
 * Keeps photo files in one folder under names made from a 32-byte BLAKE2b hash of their bytes, so
 * equal bytes always map to one file. name() builds the relative path. isName() accepts only text
 * of exactly that shape, and exists() and remove() check it before touching the disk. store()
 * writes only when no file of that name is there yet. sweep() deletes every regular file under the
 * folder whose relative path is not in the kept set.
 */
#include "photostore.h"

#include <sodium.h>

#include <array>
#include <system_error>
#include <vector>

#include "durablefile.h"

namespace fs = std::filesystem;

namespace {

// 32 bytes give 64 hex digits, so every name is 3 + 64 + 4 = 71 characters long.
constexpr size_t hashBytes = 32;
constexpr std::string_view extension = ".jpg";

// Only lowercase digits pass, matching what sodium_bin2hex writes; capitals are refused.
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
  // For digits "ab12…", the result is "ab/ab12….jpg": the first two digits become the subfolder.
  return digits.substr(0, 2) + "/" + digits + std::string(extension);
}

bool PhotoFiles::isName(std::string_view text) {
  constexpr size_t digits = hashBytes * 2;
  // The length test alone refuses "..", extra slashes or a wrong extension, before any digit is
  // checked.
  if (text.size() != 3 + digits + extension.size() || text[2] != '/' || !text.ends_with(extension)) return false;
  const std::string_view hash = text.substr(3, digits);
  return isHex(hash) && text.substr(0, 2) == hash.substr(0, 2);
}

std::string PhotoFiles::store(std::string_view bytes) const {
  const std::string stored = name(bytes);
  const fs::path target = folder_ / stored;
  // An existing file of this name is taken to hold these bytes already, so a repeated upload
  // writes nothing.
  if (fs::exists(target)) return stored;
  const fs::path subfolder = target.parent_path();
  std::error_code error;
  fs::create_directories(subfolder, error);
  if (error) throw std::system_error(error, "create " + subfolder.string());
  writeFileDurably(target, bytes);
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
    // generic_string uses forward slashes, so the path compares equal to a stored name such as
    // "ab/….jpg" on any platform.
    const std::string relative = fs::relative(entry.path(), folder_).generic_string();
    if (kept.count(relative) == 0) leftovers.push_back(entry.path());
  }
  size_t removed = 0;
  // The files are collected first and removed after the walk, so the folder does not change under
  // the iterator; a failed removal counts nothing.
  for (const fs::path& file : leftovers) removed += fs::remove(file, error) ? 1 : 0;
  return removed;
}
