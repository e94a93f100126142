// A database file layer that simulates a power loss.
//
// All changes stay in private memory; only a flush writes to the real file,
// and it writes just the pages that differ from what the file already holds,
// in a random order. At the chosen flush the power fails and the process
// ends at once with kPowerCutStatus, losing everything else; of that
// flush's pages, the file receives one of:
//   - a random part (possibly none, possibly all), each page whole;
//   - a random part, some pages torn: a random part of their 512-byte
//     sectors new, the rest old (the header page too: a torn root switch);
//   - only what the commit seal in page 0 vouches for (the pages its extents
//     touch, and page 0): a seal that misses anything the new root needs
//     then opens a broken state.
// A growth of the file reaches the real file at the next flush, before its
// pages; in memory a growth always moves the image.
//
// Instead of the power failing, a write may fail (dbFileFault): a flush
// writes part of its pages and reports an I/O error, or a growth finds the
// disk full.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "file.h"

inline constexpr int kPowerCutStatus = 42;

// What goes wrong, and at which event (counted from 1).
enum class dbFileFault {
  PowerCut,     // the power fails during flush number `at`
  FlushFails,   // flush number `at` writes a random part of its pages, then fails with EIO
  GrowthFails,  // growth number `at` fails with ENOSPC (the disk is full); the file is left as it was
};

class dbPowerCutFile : public dbFile {
 public:
  dbPowerCutFile(uint64_t seed, int at, dbFileFault fault = dbFileFault::PowerCut) : rng(seed), cutAt(at), fault(fault) {}
  ~dbPowerCutFile() override;
  dbPowerCutFile(const dbPowerCutFile&) = delete;
  dbPowerCutFile& operator=(const dbPowerCutFile&) = delete;

  int open(const std::string& path, bool readOnly, size_t initialSize) override;
  int setSize(size_t newSize) override;
  int flush() override;
  int close() override;

 private:
  // Pages of the private memory that differ from the real file.
  std::vector<size_t> changedPages() const;
  int writePage(size_t page);
  // Writes the sectors of `page` whose bit is set in `sectors`.
  int writeSectors(size_t page, unsigned sectors);
  // The pages among `changed` that the seal in memory vouches for, and page 0.
  std::vector<size_t> sealedPages(const std::vector<size_t>& changed) const;
  // Writes what reaches the file when the power fails during this flush.
  void writeAtTheCut(std::vector<size_t>& pages);

  std::mt19937_64 rng;
  int cutAt;
  dbFileFault fault;
  int flushes = 0;
  int growths = 0;
  int fd = -1;
  std::vector<db_byte> onDisk;  // what the real file holds
};
