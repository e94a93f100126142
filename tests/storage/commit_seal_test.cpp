// The one-sync commit: the root switch goes to the disk with the data and a
// seal that vouches for it. A commit that fits in a seal makes one sync, a
// larger one two; an open of a dirty file takes the root before when the
// seal of the current one does not hold, and files from before seals open
// as they always did.
#include <functional>

#include "seal.h"
#include "storage_support.h"

namespace {

// The mapped file, counting its syncs and keeping what the disk holds at
// the end of the last one (a commit goes on working in memory after it).
class CountingFile : public dbMappedFile {
 public:
  CountingFile(int& flushes, std::vector<char>& synced) : flushes(flushes), synced(synced) {}
  int flush() override {
    flushes++;
    int code = dbMappedFile::flush();
    synced.assign(reinterpret_cast<const char*>(getBase()), reinterpret_cast<const char*>(getBase()) + getSize());
    return code;
  }

 private:
  int& flushes;
  std::vector<char>& synced;
};

class CommitSealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = folder.file("seal.fdb");
    ASSERT_TRUE(open(path));
    table = createRawTable(*db, "rows");
    addRawRow(*db, table, "first");
    db->commit();
  }
  void TearDown() override {
    if (db->isOpen()) db->close();
  }
  bool open(const std::string& file) {
    db = std::make_unique<TestDatabase>(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
    db->useFile(std::make_unique<CountingFile>(flushes, synced));
    return db->open("seal", file.c_str());
  }
  // The file as the last sync left it, the database still open (dirty):
  // what a power cut right after that sync would leave.
  std::vector<char> imageAfterCrash() const { return synced; }
  // Opens a copy of `image` and returns its rows.
  std::vector<std::string> rowsAfterOpening(const std::vector<char>& image, const std::string& name) {
    const std::string copy = folder.file(name);
    writeFile(copy, image);
    TestDatabase reader(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
    EXPECT_TRUE(reader.open("copy", copy.c_str()));
    std::vector<std::string> rows = rawRows(reader, table);
    reader.commit();
    EXPECT_SOUND(reader);
    reader.close();
    EXPECT_FILE_SOUND(copy);
    return rows;
  }

  ScratchFolder folder;
  std::string path;
  int flushes = 0;
  std::vector<char> synced;
  std::unique_ptr<TestDatabase> db;
  oid_t table = 0;
};

TEST_F(CommitSealTest, ASmallCommitSyncsOnceAndOneTooLargeForASealTwice) {
  flushes = 0;
  for (int i = 0; i < 10; i++) {
    addRawRow(*db, table, "row " + std::to_string(i));
    db->commit();
  }
  EXPECT_EQ(flushes, 10);

  // Many small objects in scattered holes (between the rows of another
  // table): more extents than a seal lists.
  const oid_t other = createRawTable(*db, "other");
  std::vector<oid_t> ids;
  for (size_t i = 0; i < dbCommitSeal::kMaxExtents + 100; i++) {
    ids.push_back(addRawRow(*db, table, std::string(40, 'a')));
    addRawRow(*db, other, std::string(40, 'o'));
  }
  db->commit();
  db->beginTransaction(dbDatabase::dbExclusiveLock);
  for (oid_t id : ids) db->removeRow(table, id);
  db->commit();
  flushes = 0;
  for (size_t i = 0; i < ids.size(); i++) addRawRow(*db, table, std::string(40, 'b'));
  db->commit();
  EXPECT_EQ(flushes, 2);

  // More bytes than a seal vouches for.
  flushes = 0;
  addRawRow(*db, table, std::string(dbSealBuilder::kMaxSealedBytes + 1, 'x'));
  db->commit();
  EXPECT_EQ(flushes, 2);
  EXPECT_SOUND(*db);
}

TEST_F(CommitSealTest, ADirtyFileWhoseSealDoesNotHoldOpensAtTheCommitBefore) {
  addRawRow(*db, table, "second");
  db->commit();
  const std::vector<char> before = imageAfterCrash();
  addRawRow(*db, table, "third");
  db->commit();
  const std::vector<char> after = imageAfterCrash();
  const std::vector<std::string> older{"first", "second"};
  const std::vector<std::string> newer{"first", "second", "third"};

  auto header = [](std::vector<char>& f) -> dbHeader& { return *reinterpret_cast<dbHeader*>(f.data()); };
  auto seal = [](std::vector<char>& f) -> dbCommitSeal& {
    return *reinterpret_cast<dbCommitSeal*>(f.data() + dbCommitSeal::kOffset);
  };
  auto extent = [&](std::vector<char>& f, size_t i) {
    return reinterpret_cast<dbCommitSeal::Extent*>(&seal(f) + 1)[i];
  };
  const struct {
    const char* what;
    std::function<void(std::vector<char>&)> damage;
    std::vector<std::string> rows;
  } cases[] = {
      {"the commit arrived whole", [](std::vector<char>&) {}, newer},
      {"a sealed extent kept its old bytes",
       [&](std::vector<char>& f) {
         const dbCommitSeal::Extent e = extent(f, seal(f).extentCount - 1);
         std::memcpy(f.data() + e.offset, before.data() + e.offset, e.length);
       },
       older},
      {"one byte of a sealed extent differs", [&](std::vector<char>& f) { f[extent(f, 0).offset + 5] ^= 1; }, older},
      {"the root switch arrived but not the seal",
       [&](std::vector<char>& f) {
         std::memcpy(f.data() + dbCommitSeal::kOffset, before.data() + dbCommitSeal::kOffset,
                     dbPageSize - dbCommitSeal::kOffset);
       },
       older},
      {"a torn seal: its extent list half from the commit before",
       [&](std::vector<char>& f) {
         const size_t from = dbCommitSeal::kOffset + sizeof(dbCommitSeal) + sizeof(dbCommitSeal::Extent);
         std::memcpy(f.data() + from, before.data() + from, dbPageSize - from);
       },
       older},
      {"the sealed root's header fields differ", [&](std::vector<char>& f) { header(f).root[header(f).currentRoot].freeList ^= 1; },
       older},
      {"an extent count beyond the page", [&](std::vector<char>& f) { seal(f).extentCount = 10000; }, older},
      {"an extent beyond the end of the file",
       [&](std::vector<char>& f) {
         reinterpret_cast<dbCommitSeal::Extent*>(&seal(f) + 1)[0].offset = static_cast<offs_t>(f.size() - 4);
       },
       older},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> image = after;
    ASSERT_EQ(header(image).dirty, 1);
    ASSERT_EQ(seal(image).magic, dbCommitSeal::kMagic);
    c.damage(image);
    EXPECT_EQ(rowsAfterOpening(image, "copy.fdb"), c.rows);
    // The open that fell back says so on the disk: a second open agrees.
    EXPECT_EQ(rowsAfterOpening(readFile(folder.file("copy.fdb")), "again.fdb"), c.rows);
  }
}

TEST_F(CommitSealTest, FilesFromBeforeSealsOpenAsTheyAlwaysDid) {
  addRawRow(*db, table, "second");
  db->commit();
  std::vector<char> dirty = imageAfterCrash();
  dbClearSeal(reinterpret_cast<db_byte*>(dirty.data()));
  EXPECT_EQ(rowsAfterOpening(dirty, "dirty.fdb"), (std::vector<std::string>{"first", "second"}));

  db->close();
  std::vector<char> clean = readFile(path);
  ASSERT_EQ(reinterpret_cast<const dbHeader*>(clean.data())->dirty, 0);
  dbClearSeal(reinterpret_cast<db_byte*>(clean.data()));
  EXPECT_EQ(rowsAfterOpening(clean, "clean.fdb"), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
