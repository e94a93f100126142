// Entry names of archives made elsewhere, on every system: whatever a name
// holds, a restore keeps the file inside the folder it restores into.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backupfile.h"
#include "support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;

// A zstd-compressed tar archive at path with one regular file per name, its
// bytes the name itself; written with the library, so that it holds names
// no file system of this one's would.
bool writeArchive(const std::string& path, const std::vector<std::string>& names) {
  std::unique_ptr<archive, int (*)(archive*)> a(archive_write_new(), archive_write_free);
  if (archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      archive_write_add_filter_zstd(a.get()) != ARCHIVE_OK || archive_write_open_filename(a.get(), path.c_str()) != ARCHIVE_OK) {
    return false;
  }
  for (const std::string& name : names) {
    std::unique_ptr<archive_entry, void (*)(archive_entry*)> entry(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(name.size()));
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK ||
        archive_write_data(a.get(), name.data(), name.size()) != static_cast<la_ssize_t>(name.size())) {
      return false;
    }
  }
  return archive_write_close(a.get()) == ARCHIVE_OK;
}

// The bytes of every regular file under folder.
std::vector<std::string> contentsUnder(const fs::path& folder) {
  std::vector<std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) contents.push_back(readWholeFile(entry.path().string()));
  }
  return contents;
}

TEST(ArchiveNames, NoEntryClimbsOutOfTheFolder) {
  // "\" separates folders on Windows: there the second name climbs as the
  // first does everywhere.
  const std::vector<std::string> names = {"../up.txt", "sub\\..\\..\\back.txt", "a/../../both.txt", "/rooted.txt"};
  TemporaryFolder folder;
  const fs::path outer = fs::path(folder.path()) / "outer";
  const fs::path target = outer / "target";
  fs::create_directories(target);
  ASSERT_TRUE(writeArchive(folder / "made.mbf", names));

  TBackupFile restorer;
  ASSERT_TRUE(restorer.Restore(folder / "made.mbf", target.string())) << restorer.lastError();
  std::vector<std::string> restored = contentsUnder(target);
  std::vector<std::string> expected = names;
  std::sort(restored.begin(), restored.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(restored, expected) << "each entry restored once, inside the folder";
  EXPECT_EQ(contentsUnder(outer).size(), names.size()) << "a file outside the folder";
}

}  // namespace
