/*
 * Keeps the database image in anonymous private memory and mirrors the real file's bytes in
 * onDisk, so the file changes only when flush writes to it. open loads the file into both copies,
 * setSize moves the image to a fresh mapping, and flush resizes the file, then writes the pages
 * where image and onDisk differ, in shuffled order. When a counter reaches cutAt for the
 * configured fault, a growth returns ENOSPC, or writeAtTheCut writes part of the pages before the
 * process exits or EIO is returned. close resets neither counter.
 */
#include "power_cut_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "database.h"

dbPowerCutFile::~dbPowerCutFile() { close(); }

int dbPowerCutFile::open(const std::string& path, bool readOnlyFile, size_t initialSize) {
  // Counters are not reset here, so cutAt counts events across reopening.
  close();
  readOnly = readOnlyFile;
  fd = ::open(path.c_str(), readOnly ? O_RDONLY | O_CLOEXEC : O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  onDisk.resize(static_cast<size_t>(st.st_size));
  // onDisk must hold every byte of the file for the page comparison in flush, so a short read
  // fails with EIO.
  if (!onDisk.empty() && pread(fd, onDisk.data(), onDisk.size(), 0) != static_cast<ssize_t>(onDisk.size())) {
    return EIO;
  }
  const size_t length = onDisk.empty() && !readOnly ? initialSize : onDisk.size();
  void* memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return errno;
  base = static_cast<db_byte*>(memory);
  size = length;
  if (!onDisk.empty()) std::memcpy(base, onDisk.data(), onDisk.size());
  return 0;
}

int dbPowerCutFile::setSize(size_t newSize) {
  // The short-circuit counts growths only under GrowthFails: with cutAt 2 the first growth
  // succeeds and the second returns ENOSPC, leaving image and size unchanged.
  if (newSize > size && fault == dbFileFault::GrowthFails && ++growths == cutAt) return ENOSPC;
  // Always to a new place: an address kept across a growth is caught.
  void* memory = mmap(nullptr, newSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return errno;
  std::memcpy(memory, base, std::min(size, newSize));
  munmap(base, size);
  base = static_cast<db_byte*>(memory);
  size = newSize;  // the new part of an anonymous mapping reads as zeros
  return 0;
}

std::vector<size_t> dbPowerCutFile::changedPages() const {
  std::vector<size_t> pages;
  for (size_t offs = 0; offs < size; offs += dbPageSize) {
    const size_t length = std::min(dbPageSize, size - offs);
    const bool same = offs + length <= onDisk.size() && std::memcmp(base + offs, onDisk.data() + offs, length) == 0;
    if (!same) pages.push_back(offs / dbPageSize);
  }
  return pages;
}

int dbPowerCutFile::writePage(size_t page) {
  const size_t offs = page * dbPageSize;
  const size_t length = std::min(dbPageSize, size - offs);
  if (pwrite(fd, base + offs, length, static_cast<off_t>(offs)) != static_cast<ssize_t>(length)) return EIO;
  // onDisk is updated only after a full write, so a page that failed stays changed for the next
  // flush.
  std::memcpy(onDisk.data() + offs, base + offs, length);
  return 0;
}

// onDisk is not updated here, so a torn page still compares as changed and a later flush rewrites
// it whole.
int dbPowerCutFile::writeSectors(size_t page, unsigned sectors) {
  constexpr size_t kSector = 512;
  for (size_t k = 0; k < dbPageSize / kSector; k++) {
    const size_t offs = page * dbPageSize + k * kSector;
    if (!(sectors & (1u << k)) || offs >= size) continue;
    const size_t length = std::min(kSector, size - offs);
    if (pwrite(fd, base + offs, length, static_cast<off_t>(offs)) != static_cast<ssize_t>(length)) return EIO;
  }
  return 0;
}

std::vector<size_t> dbPowerCutFile::sealedPages(const std::vector<size_t>& changed) const {
  std::vector<bool> sealed(size / dbPageSize + 1, false);
  sealed[0] = true;
  const auto* seal = reinterpret_cast<const dbCommitSeal*>(base + dbCommitSeal::kOffset);
  if (seal->magic == dbCommitSeal::kMagic && seal->extentCount <= dbCommitSeal::kMaxExtents) {
    const auto* extents = reinterpret_cast<const dbCommitSeal::Extent*>(seal + 1);
    for (size_t i = 0; i < seal->extentCount; i++) {
      const size_t end = std::min(size, size_t(extents[i].offset) + extents[i].length);
      for (size_t offs = extents[i].offset; offs < end; offs += dbPageSize) sealed[offs / dbPageSize] = true;
      // Stepping by pages from an unaligned offset can miss the page of the last byte: with page
      // size P, offset P-1 and length 2, the loop marks page 0 and this line marks page 1.
      if (end > extents[i].offset) sealed[(end - 1) / dbPageSize] = true;
    }
  }
  std::vector<size_t> pages;
  for (size_t page : changed) {
    if (sealed[page]) pages.push_back(page);
  }
  return pages;
}

void dbPowerCutFile::writeAtTheCut(std::vector<size_t>& pages) {
  auto uniform = [&](size_t low, size_t high) { return std::uniform_int_distribution<size_t>(low, high)(rng); };
  switch (uniform(0, 2)) {
    case 0:
      pages.resize(uniform(0, pages.size()));
      for (size_t page : pages) writePage(page);
      break;
    case 1:
      pages.resize(uniform(0, pages.size()));
      // About one page in four gets a random mask over the first eight sectors; the rest get 255,
      // which selects all eight.
      for (size_t page : pages) writeSectors(page, uniform(0, 3) == 0 ? static_cast<unsigned>(uniform(0, 255)) : 255u);
      break;
    default:
      for (size_t page : sealedPages(pages)) writePage(page);
      break;
  }
}

int dbPowerCutFile::flush() {
  if (readOnly || base == nullptr) return 0;
  flushes++;
  // The size change reaches the file before any page; onDisk is padded with zeros just as the file
  // is, so still-zero pages do not count as changed.
  if (onDisk.size() != size) {
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return errno;
    onDisk.resize(size);  // the file's new part holds zeros
  }
  std::vector<size_t> pages = changedPages();
  // Shuffled, so any prefix kept at the cut is a random subset of the changed pages.
  std::shuffle(pages.begin(), pages.end(), rng);
  if (flushes == cutAt && fault == dbFileFault::PowerCut) {
    writeAtTheCut(pages);
    // _exit skips destructors and stdio flushing, so nothing more reaches the file.
    _exit(kPowerCutStatus);
  }
  if (flushes == cutAt && fault == dbFileFault::FlushFails) {
    writeAtTheCut(pages);
    return EIO;
  }
  for (size_t page : pages) {
    if (int code = writePage(page); code != 0) return code;
  }
  return 0;
}

// Unflushed changes are dropped; only flush writes to the file.
int dbPowerCutFile::close() {
  if (base != nullptr) munmap(base, size);
  base = nullptr;
  size = 0;
  if (fd >= 0) ::close(fd);
  fd = -1;
  onDisk.clear();
  return 0;
}
