/*
 * Test helpers that read and write zstd-compressed tar archives in memory with libarchive and
 * zstd. archiveContents joins the volume files in order, reads the bytes as a zstd-filtered tar
 * and collects each regular file's content by entry path. writeArchive has tarOf build an
 * uncompressed pax tar into a string through the appendTo callback, then compresses it as one zstd
 * frame at level 1 and writes it to the path. The deleter structs tie every libarchive handle to a
 * unique_ptr, so each early return frees it.
 */
#include "archive_contents.h"

#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>

#include <fstream>
#include <memory>

#include "support/temporary_folder.h"
#include "utf8path.h"

namespace {

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// The write callback: client is the std::string handed to archive_write_open2. Reporting every
// byte as taken means libarchive never sees a short write.
la_ssize_t appendTo(archive*, void* client, const void* buffer, size_t length) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// The uncompressed tar stream of `files`; nothing on failure.
std::optional<std::string> tarOf(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string tar;
  std::unique_ptr<archive, WriteFree> a(archive_write_new());
  if (archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK ||
      archive_write_open2(a.get(), &tar, nullptr, appendTo, nullptr, nullptr) != ARCHIVE_OK) {
    return std::nullopt;
  }
  for (const auto& [name, content] : files) {
    std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), name.c_str());
    // The size must be set before the header is written, because the tar header records it and
    // archive_write_data takes at most that many bytes for the entry.
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK ||
        archive_write_data(a.get(), content.data(), content.size()) != static_cast<la_ssize_t>(content.size())) {
      return std::nullopt;
    }
  }
  // Closing writes the end-of-archive blocks; until then the tar is incomplete.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return std::nullopt;
  return tar;
}

}  // namespace

std::optional<std::map<std::string, std::string>> archiveContents(const std::vector<std::string>& volumes) {
  std::string bytes;
  // Volumes are joined before reading because a volume may end anywhere inside an entry (at 64 KiB
  // in the tests).
  for (const std::string& volume : volumes) bytes += readWholeFile(utf8Path(volume));
  std::unique_ptr<archive, ReadFree> a(archive_read_new());
  // Only a zstd filter and the tar format are enabled, so anything else fails to open or read.
  archive_read_support_filter_zstd(a.get());
  archive_read_support_format_tar(a.get());
  // bytes is declared before a, so it outlives the reader, which reads from the buffer in place.
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return std::nullopt;
  std::map<std::string, std::string> files;
  archive_entry* entry;
  int r;
  while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    // Folders and other non-regular entries are skipped.
    if (archive_entry_filetype(entry) != AE_IFREG) continue;
    // operator[] makes an empty entry first, so a regular file of size zero is still listed with
    // empty content.
    std::string& content = files[archive_entry_pathname(entry)];
    char chunk[65536];
    la_ssize_t n;
    while ((n = archive_read_data(a.get(), chunk, sizeof chunk)) > 0) content.append(chunk, static_cast<size_t>(n));
    // A negative read means damaged data; the whole result is then nothing, not a partial map.
    if (n < 0) return std::nullopt;
  }
  // The loop ends on any result other than ARCHIVE_OK; only a clean ARCHIVE_EOF counts as reading
  // to the end, so warnings and fatal errors both give nothing.
  if (r != ARCHIVE_EOF) return std::nullopt;
  return files;
}

bool writeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files) {
  const std::optional<std::string> tar = tarOf(files);
  if (!tar) return false;
  // ZSTD_compressBound is the worst-case output size, so the single-call compress cannot run out
  // of room.
  std::string compressed(ZSTD_compressBound(tar->size()), '\0');
  const size_t size = ZSTD_compress(compressed.data(), compressed.size(), tar->data(), tar->size(), 1);
  if (ZSTD_isError(size)) return false;
  std::ofstream out(utf8Path(path), std::ios::binary | std::ios::trunc);
  out.write(compressed.data(), static_cast<std::streamsize>(size));
  // The flushed stream tests false when the file could not be opened or written, which makes the
  // result false.
  return static_cast<bool>(out.flush());
}
