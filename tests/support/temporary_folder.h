// A scratch folder and a whole-file reader, for tests that work with real
// files.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

// Creates a folder named prefix-XXXXXXXX (random letters) in `parent`, as
// mkdtemp does where there is none: empty path when no free name could be
// made.
inline std::filesystem::path makeScratchFolderIn(const std::filesystem::path& parent, const std::string& prefix) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<size_t> letter(0, sizeof letters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + "-";
    for (int i = 0; i < 8; ++i) name += letters[letter(pick)];
    std::filesystem::path folder = parent / name;
    std::error_code failed;
    if (std::filesystem::create_directory(folder, failed)) return folder;
  }
  return {};
}

// The same under the system's temporary folder.
inline std::filesystem::path makeScratchFolder(const std::string& prefix) {
  return makeScratchFolderIn(std::filesystem::temp_directory_path(), prefix);
}

// A fresh folder under the system's temporary folder, removed at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    path_ = makeScratchFolder("tavro-test").string();
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  void write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

 private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
inline std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
