// The commit seal: what lets a commit make one sync instead of two.
//
// Its stored layout is documented beside the header (dbCommitSeal in
// database.h). A commit collects the extents it wrote that its new root
// refers to; when they fit in a seal, the root switch, the seal and the
// data go to the disk together, and the next open checks the seal to learn
// whether all of it arrived. The argument why this is safe is written where
// the commit uses it (dbDatabase::commitTransaction).
#pragma once

#include <cstddef>
#include <vector>

#include "database.h"

// A 64-bit checksum of `size` bytes, continuing from `sum`. Not a defence
// against tampering: it tells bytes a write left torn or stale from the
// bytes written, with a chance of 2^-64 of missing a difference.
db_nat8 dbChecksum(const void* data, size_t size, db_nat8 sum = 0);

// The extents one commit wrote, collected while it is prepared.
class dbSealBuilder {
 public:
  // Most bytes one seal vouches for: beyond that, summing them at commit
  // and again at open costs more than the second sync it saves.
  static constexpr size_t kMaxSealedBytes = 4 << 20;

  void add(offs_t offset, size_t length);
  // Whether the extents, merged where they touch, fit in one seal.
  bool fits();
  // Writes the seal of `root` for the collected extents into page 0 of the
  // image at `base` (the header's root fields must be final).
  void write(db_byte* base, int root);
  // Writes a seal with no extents: it vouches for the header fields of
  // `root` only (a commit whose data went to the disk in an earlier sync).
  static void writeEmpty(db_byte* base, int root);

 private:
  void merge();
  std::vector<dbCommitSeal::Extent> extents;
  bool merged = true;
};

// The root holding the committed state of the file image [image, image +
// size), whose header has a valid current root: the current root, unless
// the file is dirty and carries a seal of that root that does not hold (its
// commit did not reach the disk whole), in which case the other root.
int dbCommittedRoot(const db_byte* image, size_t size);

// Removes the seal from page 0 (after the open fell back to the other root,
// so that a later open does not look at it again).
void dbClearSeal(db_byte* image);
