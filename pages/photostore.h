// The photo files beside the database: <folder>/ab/abcdef....jpg, named by
// the BLAKE2b-256 hash of their bytes, so a name never changes its bytes
// (browsers may keep a photo for good) and two uploads of one picture share
// one file.
//
// What callers may rely on:
// - store() returns only once the file is whole on the disk under its name:
//   written under a temporary name in its folder, synced, renamed, and the
//   folder synced. A failure (a full disk) throws std::system_error and
//   leaves no temporary file behind. Call it before the commit whose record
//   refers to the name.
// - remove() is for after the commit that dropped the last record naming
//   the file; sweep() is for the start-up, before the server runs, and
//   removes whatever a crash left: temporaries and files no record names.
// - Names handed in are those that name() made; anything else (a "..", a
//   slash too many) is ignored by remove() and reported absent by exists().
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>

class PhotoFiles {
 public:
  explicit PhotoFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // "ab/<64 hex digits>.jpg" for these bytes.
  static std::string name(std::string_view bytes);
  // Whether text has the form of a name() ("ab/<64 hex>.jpg", the first two
  // digits repeated as the subfolder).
  static bool isName(std::string_view text);

  // Writes bytes under their name unless a file of that name is there;
  // returns the name.
  std::string store(std::string_view bytes) const;
  bool exists(std::string_view name) const;
  void remove(std::string_view name) const;
  // Removes every file under the folder that is not in kept; returns how
  // many went.
  size_t sweep(const std::set<std::string, std::less<>>& kept) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};
