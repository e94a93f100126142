/*
 * Checks how the database file is laid out when first made, and how opening and closing behave:
 * rows survive a reopen, long or Chinese folder names work, a second open counts as another user,
 * and a released file can be replaced. InFolder switches the current folder, because tavroDatabase
 * creates its file there. headerOf and entryOf read the raw bytes of a file copied from disk. They
 * find a header field or an object's index entry without going through the database.
 */
#include <unistd.h>

#include <memory>

#include "storage_support.h"
#include "tavrodb.h"

namespace {

// Runs in the scratch folder for the length of a test (tavroDatabase works
// in the current folder).
class InFolder {
 public:
  // The previous folder is saved before the switch. The destructor restores it even when an ASSERT
  // leaves the test early, so later tests start in the usual folder.
  explicit InFolder(const std::filesystem::path& folder) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(previous); }

 private:
  std::filesystem::path previous;
};

// The file must hold at least a dbHeader at its start.
const dbHeader& headerOf(const std::vector<char>& file) { return *reinterpret_cast<const dbHeader*>(file.data()); }

offs_t entryOf(const std::vector<char>& file, int root, oid_t id) {
  offs_t entry;
  // Root r's index begins at indexOffset and holds one offs_t per oid. For root 0 at 4096, oid 2
  // is read at 4096 + 2 * sizeof(offs_t). memcpy avoids reading through a misaligned pointer.
  std::memcpy(&entry, file.data() + headerOf(file).root[root].indexOffset + id * sizeof(offs_t), sizeof entry);
  return entry;
}

}  // namespace

TEST(Format, NewProgramDatabaseHasTheDocumentedLayout) {
  ScratchFolder folder;
  InFolder in(folder.path);
  tavroDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  ASSERT_TRUE(db.open("Brakvellion"));
  EXPECT_EQ(db.homeDirectory, folder.path.string());
  EXPECT_EQ(db.getUsers(), 1);

  // The file is named after the database, with ".mem", in the current folder.
  std::vector<char> file = readFile("Brakvellion.mem");
  ASSERT_EQ(file.size(), 1048576u);
  const dbHeader& h = headerOf(file);
  EXPECT_EQ(h.size, 1048576u);
  EXPECT_EQ(h.initialized, 1);
  // An open database leaves its file marked dirty. The close below clears the mark.
  EXPECT_EQ(h.dirty, 1);
  EXPECT_EQ(h.formatMajor, 2);
  EXPECT_EQ(h.formatMinor, 86);
  // The two roots swap areas: root 0's index at 4096 is root 1's shadow, and the reverse at
  // 266240.
  for (int r = 0; r < 2; r++) {
    EXPECT_EQ(h.root[r].indexOffset, r == 0 ? 4096u : 266240u);
    EXPECT_EQ(h.root[r].shadowIndexOffset, r == 0 ? 266240u : 4096u);
    EXPECT_EQ(h.root[r].indexCapacity, 65536u);
    EXPECT_EQ(h.root[r].shadowIndexCapacity, 65536u);
    EXPECT_EQ(h.root[r].indexUsed, 8194u);
    EXPECT_EQ(h.root[r].freeList, 0u);
    // Oid 0 and oids 4 to 8193 are free, while oids 2 and 3 refer to page objects.
    EXPECT_EQ(entryOf(file, r, 0), dbFreeHandleMarker);
    EXPECT_EQ(entryOf(file, r, 2), 528384u | PageObjectMarker);
    EXPECT_EQ(entryOf(file, r, 3), 532480u | PageObjectMarker);
    EXPECT_EQ(entryOf(file, r, 4), dbFreeHandleMarker);
    EXPECT_EQ(entryOf(file, r, 8193), dbFreeHandleMarker);
  }
  // The metatable is read through the root the header marks as current.
  const offs_t meta = entryOf(file, h.currentRoot, MetatableId);
  const auto* metatable = reinterpret_cast<const dbTable*>(file.data() + meta);
  EXPECT_EQ(metatable->size, 985u);
  EXPECT_STREQ(file.data() + meta + metatable->name.offs, "Metatable");
  EXPECT_EQ(metatable->fixedSize, 48u);
  EXPECT_EQ(metatable->nColumns, 5u);
  EXPECT_EQ(metatable->fields.size, 16u);
  EXPECT_EQ(metatable->nRows, 0u);
  // The field descriptors follow the metatable's 48-byte fixed part. With 16 of them, the last is
  // at index 15, and its name offset counts from the descriptor itself.
  const auto* lastField = reinterpret_cast<const dbField*>(file.data() + meta + 48 + 15 * sizeof(dbField));
  EXPECT_STREQ(reinterpret_cast<const char*>(lastField) + lastField->name.offs, "lastRow");
  EXPECT_EQ(lastField->type, dbField::tpReference);
  EXPECT_EQ(lastField->offset, 44);
  EXPECT_FILE_SOUND("Brakvellion.mem");

  db.close();
  EXPECT_EQ(headerOf(readFile("Brakvellion.mem")).dirty, 0);
  EXPECT_FILE_SOUND("Brakvellion.mem");
}

TEST(Format, RowsSurviveACleanCloseAndReopen) {
  ScratchFolder folder;
  const std::string path = folder.file("rows.fdb");
  oid_t table;
  {
    std::unique_ptr<TestDatabase> db(makeProgramDatabase());
    ASSERT_TRUE(db->open("rows", path.c_str()));
    table = createRawTable(*db, "Raw");
    addRawRow(*db, table, "first");
    addRawRow(*db, table, "second");
    db->commit();
    EXPECT_SOUND(*db);
  }
  std::unique_ptr<TestDatabase> db(makeProgramDatabase());
  ASSERT_TRUE(db->open("rows", path.c_str()));
  EXPECT_EQ(rawRows(*db, table), (std::vector<std::string>{"first", "second"}));
  db->commit();
  EXPECT_SOUND(*db);
}

TEST(Format, LongFolderAndFileNamesWork) {
  ScratchFolder folder;
  std::filesystem::path deep = folder.path;
  // Four folders of 40 characters make a path over 160 characters long.
  for (int i = 0; i < 4; i++) deep /= std::string(40, static_cast<char>('a' + i));
  std::filesystem::create_directories(deep);
  InFolder in(deep);
  tavroDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  const std::string longName(120, 'n');
  ASSERT_TRUE(db.open(longName.c_str()));
  EXPECT_EQ(db.homeDirectory, deep.string());
  EXPECT_GT(db.homeDirectory.size(), 81u);
  db.close();
  EXPECT_FILE_SOUND((deep / (longName + ".mem")).string());
}

// Names are UTF-8 inside; on Windows every call that takes one must get it
// as UTF-16, or a Chinese folder name turns into question marks.
TEST(Format, FolderNamedInChineseWorks) {
  ScratchFolder folder;
  // utf8Path turns the UTF-8 names into a path, so the Chinese names are passed through as they
  // are written.
  const std::filesystem::path chinese = folder.path / utf8Path("王小明") / utf8Path("文件");
  std::filesystem::create_directories(chinese);
  InFolder in(chinese);
  tavroDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  ASSERT_TRUE(db.open("Brakvellion"));
  EXPECT_EQ(db.homeDirectory, utf8Of(chinese));
  db.close();
  EXPECT_FILE_SOUND(utf8Of(chinese / "Brakvellion.mem"));
}

TEST(Format, SecondOpenOfTheSameFileCountsAsAnotherUser) {
  ScratchFolder folder;
  const std::string path = folder.file("shared.fdb");
  std::unique_ptr<TestDatabase> first(makeProgramDatabase());
  ASSERT_TRUE(first->open("shared", path.c_str()));
  EXPECT_EQ(first->getUsers(), 1);
  {
    // Both objects report 2, because each counts the users of the shared file.
    std::unique_ptr<TestDatabase> second(makeProgramDatabase());
    ASSERT_TRUE(second->open("shared", path.c_str()));
    EXPECT_EQ(second->getUsers(), 2);
    EXPECT_EQ(first->getUsers(), 2);
    second->close();
  }
  // Closing the second open brings the first back to being the only user.
  EXPECT_EQ(first->getUsers(), 1);
}

// A restore replaces the file under a running program: the program lets go
// of it while it keeps the write lock, and only with nothing left to commit.
TEST(Format, ReleasedFileIsFreeWhileTheWriteLockIsKept) {
  ScratchFolder folder;
  const std::string path = folder.file("released.fdb");
  std::unique_ptr<TestDatabase> first(makeProgramDatabase());
  ASSERT_TRUE(first->open("released", path.c_str()));
  // Releasing needs the write lock and nothing left to commit. The next two calls fail on each of
  // these conditions in turn.
  EXPECT_FALSE(first->releaseFile()) << "without the write lock";
  createRawTable(*first, "Uncommitted");
  EXPECT_FALSE(first->releaseFile()) << "with changes to commit";
  first->commit();
  ASSERT_TRUE(first->lock());
  ASSERT_TRUE(first->releaseFile());

  // Nothing holds the file: it can be replaced, and the replacement opens
  // with this process as its only user.
  std::unique_ptr<TestDatabase> replacement(makeProgramDatabase());
  ASSERT_TRUE(replacement->open("replacement", folder.file("replacement.fdb").c_str()));
  replacement->close();
  std::error_code error;
  // The file is renamed over the released path, which works only if nothing holds it.
  std::filesystem::rename(utf8Path(folder.file("replacement.fdb")), utf8Path(path), error);
  ASSERT_FALSE(error) << error.message();
  std::unique_ptr<TestDatabase> second(makeProgramDatabase());
  ASSERT_TRUE(second->open("released", path.c_str()));
  // The first object no longer counts as a user of the replaced file.
  EXPECT_EQ(second->getUsers(), 1);
  second->close();

  // The first object still holds the write lock. This commit lets it go before the close.
  first->commit();  // what the end of the process would release
  first->close();
  EXPECT_FILE_SOUND(path);
}
