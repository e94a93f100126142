/*
 * Computes a 64-bit checksum over byte ranges and uses it to seal a commit. dbSealBuilder collects
 * the extents a commit wrote, sorts them and joins those that overlap or touch. It then writes
 * into page 0 a seal holding the root number, the extent list, a sum of the extents' contents and
 * a sum of the seal itself together with that root's header fields. At open, dbCommittedRoot
 * checks the seal against the image and picks the other root when any check fails; dbClearSeal
 * erases the seal afterwards. write must run once the header's root fields are final, since the
 * seal sum covers them.
 */
#include "seal.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr db_nat8 kMultiplier = 0x9FB21C651E98DF25;  // odd, with well spread bits

db_nat8 load8(const db_byte* p) {
  db_nat8 word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// One multiply-xorshift round: every input bit reaches the high half.
db_nat8 mix(db_nat8 lane, db_nat8 word) {
  lane = (lane ^ word) * kMultiplier;
  return lane ^ (lane >> 29);
}

// The seal sits at kOffset in page 0, with its extent list directly after it.
dbCommitSeal* sealOf(db_byte* image) { return reinterpret_cast<dbCommitSeal*>(image + dbCommitSeal::kOffset); }
const dbCommitSeal* sealOf(const db_byte* image) {
  return reinterpret_cast<const dbCommitSeal*>(image + dbCommitSeal::kOffset);
}
const dbCommitSeal::Extent* extentsOf(const db_byte* image) {
  return reinterpret_cast<const dbCommitSeal::Extent*>(image + dbCommitSeal::kOffset + sizeof(dbCommitSeal));
}

// The seal's own checksum: its first 24 bytes, its extent list and the
// header fields of the root it vouches for.
db_nat8 sealSumOf(const db_byte* image) {
  const dbCommitSeal* seal = sealOf(image);
  const auto* header = reinterpret_cast<const dbHeader*>(image);
  db_nat8 sum = dbChecksum(seal, offsetof(dbCommitSeal, sealSum));
  sum = dbChecksum(extentsOf(image), seal->extentCount * sizeof(dbCommitSeal::Extent), sum);
  return dbChecksum(&header->root[seal->root], sizeof(dbHeader::dbRoot), sum);
}

// Extents are chained in list order, so the same extents in another order give another sum;
// writing and checking both use the merged list as stored.
db_nat8 contentSumOf(const db_byte* image, const dbCommitSeal::Extent* extents, size_t count) {
  db_nat8 sum = 0;
  for (size_t i = 0; i < count; i++) sum = dbChecksum(image + extents[i].offset, extents[i].length, sum);
  return sum;
}

void writeSeal(db_byte* base, int root, const dbCommitSeal::Extent* extents, size_t count) {
  dbCommitSeal* seal = sealOf(base);
  seal->magic = dbCommitSeal::kMagic;
  seal->root = static_cast<db_nat4>(root);
  seal->extentCount = static_cast<db_nat4>(count);
  seal->reserved = 0;
  if (count != 0) std::memmove(base + dbCommitSeal::kOffset + sizeof(dbCommitSeal), extents, count * sizeof *extents);
  seal->contentSum = contentSumOf(base, extentsOf(base), count);
  seal->sealSum = sealSumOf(base);
}

}  // namespace

db_nat8 dbChecksum(const void* data, size_t size, db_nat8 sum) {
  const auto* p = static_cast<const db_byte*>(data);
  // Four independent lanes keep the multiplier busy; they are folded at the end.
  db_nat8 lanes[4] = {sum ^ 0x243F6A8885A308D3, sum ^ 0x13198A2E03707344, sum ^ 0xA4093822299F31D0,
                      sum ^ 0x082EFA98EC4E6C89};
  size_t i = 0;
  // Input is taken in 32-byte blocks over four lanes, then in 8-byte words into the first lane,
  // then the last 0 to 7 bytes zero-padded. For 45 bytes that is one block, one word and a 5-byte
  // tail.
  for (; i + 32 <= size; i += 32) {
    for (int k = 0; k < 4; k++) lanes[k] = mix(lanes[k], load8(p + i + 8 * k));
  }
  for (; i + 8 <= size; i += 8) lanes[0] = mix(lanes[0], load8(p + i));
  db_nat8 tail = 0;
  std::memcpy(&tail, p + i, size - i);
  // Mixing in the size keeps inputs that differ only by trailing zero bytes apart.
  db_nat8 h = mix(lanes[0], tail ^ size);
  for (int k = 1; k < 4; k++) h = mix(h, std::rotl(lanes[k], 17 * k));
  return mix(h, size);
}

void dbSealBuilder::add(offs_t offset, size_t length) {
  if (length == 0) return;
  extents.push_back({offset, static_cast<db_nat4>(length)});
  merged = false;
}

void dbSealBuilder::merge() {
  if (merged) return;
  std::sort(extents.begin(), extents.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  size_t n = 0;
  for (const dbCommitSeal::Extent& e : extents) {
    // Extents that overlap or touch are joined: offset 100 length 50 and offset 150 length 20
    // become offset 100 length 70.
    if (n != 0 && size_t(extents[n - 1].offset) + extents[n - 1].length >= e.offset) {
      const size_t end = std::max(size_t(extents[n - 1].offset) + extents[n - 1].length, size_t(e.offset) + e.length);
      extents[n - 1].length = static_cast<db_nat4>(end - extents[n - 1].offset);
    } else {
      extents[n++] = e;
    }
  }
  extents.resize(n);
  merged = true;
}

bool dbSealBuilder::fits() {
  merge();
  if (extents.size() > dbCommitSeal::kMaxExtents) return false;
  size_t bytes = 0;
  for (const dbCommitSeal::Extent& e : extents) bytes += e.length;
  return bytes <= kMaxSealedBytes;
}

void dbSealBuilder::write(db_byte* base, int root) {
  merge();
  writeSeal(base, root, extents.data(), extents.size());
}

void dbSealBuilder::writeEmpty(db_byte* base, int root) { writeSeal(base, root, nullptr, 0); }

int dbCommittedRoot(const db_byte* image, size_t size) {
  const auto* header = reinterpret_cast<const dbHeader*>(image);
  const int current = header->currentRoot;
  const dbCommitSeal* seal = sealOf(image);
  // A clean file, an image shorter than a page, or a missing seal magic keeps the current root.
  if (!header->dirty || size < dbPageSize || seal->magic != dbCommitSeal::kMagic) return current;
  if (seal->root != static_cast<db_nat4>(current) || seal->extentCount > dbCommitSeal::kMaxExtents ||
      seal->sealSum != sealSumOf(image)) {
    return 1 - current;
  }
  const dbCommitSeal::Extent* extents = extentsOf(image);
  for (size_t i = 0; i < seal->extentCount; i++) {
    // An extent reaching into page 0 or past the end of the image makes the seal fail.
    if (extents[i].offset < dbPageSize || size_t(extents[i].offset) + extents[i].length > size) return 1 - current;
  }
  return contentSumOf(image, extents, seal->extentCount) == seal->contentSum ? current : 1 - current;
}

void dbClearSeal(db_byte* image) { std::memset(sealOf(image), 0, sizeof(dbCommitSeal)); }
