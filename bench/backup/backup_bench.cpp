// Backup and restore of a database of about 200 MB, beside the system's tar
// with the same compressor and level (zstd -1) on the same file in the same
// run, and how long a page request waits while a backup holds the write lock.
//
//   bench_backup [megabytes] [folder]
//
// Both backups end with the archive flushed to disk (ours does so before it
// renames the archive into place; tar's is followed by sync on the file).
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backupfile.h"
#include "check.h"
#include "cursor.h"
#include "database.h"
#include "schema.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

template <class F>
double timed(F&& f) {
  const auto start = Clock::now();
  f();
  return secondsSince(start);
}

void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// Products with catalogue-like texts (words from a small vocabulary, so the
// file compresses about as real data does) until the file reaches the size.
void fill(dbDatabase& db, const std::string& file, std::uintmax_t bytes) {
  const std::vector<std::string> words = {"軟件", "硬件", "會計", "系統", "總帳版", "套", "account", "ledger",
                                          "report",  "monthly", "stock", "price", "單位", "類別", "Tavro"};
  std::mt19937 random(7);
  int id = 10000;
  while (fs::file_size(file) < bytes) {
    for (int i = 0; i < 5000; i++) {
      std::string description;
      const int n = 40 + static_cast<int>(random() % 120);
      for (int w = 0; w < n; w++) description += words[random() % words.size()] + " ";
      const std::string code = std::to_string(id++);
      Product p;
      p.id = code.c_str();
      p.name = words[random() % words.size()].c_str();
      p.description = description.c_str();
      p.salePrice = static_cast<real4>(random() % 100000) / 100;
      db.insert(p);
    }
    db.commit();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uintmax_t megabytes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 200;
  const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "tavro-backup-bench";
  fs::remove_all(folder);
  fs::create_directories(folder / "ours");
  fs::create_directories(folder / "tar");
  const std::string file = (folder / "Brakvellion.mem").string();

  dbDatabase db(dbDatabase::dbAllAccess, 1048576, 4194304, 65536, 1);
  if (!db.open("Brakvellion", file.c_str())) return 1;
  fill(db, file, megabytes << 20);
  const double size = static_cast<double>(fs::file_size(file)) / (1 << 20);
  std::printf("database: %.0f MB\n", size);

  // Backup: ours, then tar with zstd -1; each twice, the better time counts.
  const std::string ours = (folder / "ours.mbf").string();
  const std::string theirs = (folder / "tar.mbf").string();
  TBackupFile archive;
  double backupOurs = 1e9, backupTar = 1e9;
  for (int round = 0; round < 2; round++) {
    backupOurs = std::min(backupOurs, timed([&] {
                            if (!archive.Backup({file}, ours)) std::exit(1);
                          }));
    backupTar = std::min(backupTar, timed([&] {
                           run("tar -C " + folder.string() + " -I 'zstd -1 -q' -cf " + theirs +
                               " Brakvellion.mem && sync " + theirs);
                         }));
  }
  std::printf("backup   ours %6.2f s (%5.1f MB)   tar+zstd -1 %6.2f s (%5.1f MB)   tar/ours %.2f\n", backupOurs,
              fs::file_size(ours) / 1048576.0, backupTar, fs::file_size(theirs) / 1048576.0, backupTar / backupOurs);

  // Restore into a folder: ours, then tar.
  double restoreOurs = 1e9, restoreTar = 1e9;
  for (int round = 0; round < 2; round++) {
    restoreOurs = std::min(restoreOurs, timed([&] {
                             if (!archive.Restore(ours, (folder / "ours").string())) std::exit(1);
                           }));
    restoreTar = std::min(restoreTar, timed([&] {
                            run("tar -I zstd -xf " + theirs + " -C " + (folder / "tar").string() + " && sync " +
                                (folder / "tar/Brakvellion.mem").string());
                          }));
  }
  const double check = timed([&] {
    const std::string restored = (folder / "ours/Brakvellion.mem").string();
    std::FILE* f = std::fopen(restored.c_str(), "rb");
    std::vector<unsigned char> image(fs::file_size(restored));
    if (std::fread(image.data(), 1, image.size(), f) != image.size()) std::exit(1);
    std::fclose(f);
    if (!dbCheckImage(image.data(), image.size()).empty()) std::exit(1);
  });
  std::printf("restore  ours %6.2f s                tar -x zstd %6.2f s                tar/ours %.2f\n", restoreOurs,
              restoreTar, restoreTar / restoreOurs);
  std::printf("integrity check of the restored file before it replaces the database: %.2f s\n", check);

  // Page requests (a write transaction each, as every page begins one)
  // from another thread, before and during a backup under the write lock.
  std::atomic<bool> stop{false};
  std::vector<double> waits;
  std::thread requests([&] {
    db.attach();
    while (!stop) {
      const auto start = Clock::now();
      db.lock();
      dbCursor<ServerSetup> setup;
      setup.select();
      db.commit();
      waits.push_back(secondsSince(start) * 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    db.detach();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const size_t before = waits.size();
  db.commit();
  const double held = timed([&] {
    db.lock();
    if (!archive.Backup({file}, ours)) std::exit(1);
    db.commit();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  requests.join();
  std::vector<double> quiet(waits.begin(), waits.begin() + static_cast<long>(before));
  std::sort(quiet.begin(), quiet.end());
  const double longest = *std::max_element(waits.begin() + static_cast<long>(before), waits.end());
  std::printf("page request: %.3f ms (median, no backup); longest wait during a backup that held the lock %.2f s: %.2f s\n",
              quiet.empty() ? 0.0 : quiet[quiet.size() / 2], held, longest / 1000);

  db.close();
  fs::remove_all(folder);
  return 0;
}
