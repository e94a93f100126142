/*
 * Backup feeds each listed file through libarchive's pax tar writer, whose write callback hands
 * the stream to a zstd Compressor, which passes compressed output to a VolumeWriter that splits it
 * across PendingFile volumes and renames them only at the end. Restore runs the other way: a
 * VolumeReader joins the archive and its numbered volumes, a read callback counts progress,
 * libarchive undoes zstd or gzip and tar, and each regular entry is written to a PendingFile and
 * placed. Both use ProgressMeter for the OnProgress event and record failures through fail in
 * lastError_.
 */
#include "backupfile.h"

#include <archive.h>
#include <archive_entry.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "fileplace.h"
#include "utf8path.h"

namespace {

// One mebibyte: the read buffer for files and volumes, and the tar writer's block size.
constexpr size_t chunkSize = 1 << 20;
constexpr int compressionLevel = 1;

// Deleters that let unique_ptr free the libarchive and zstd objects on every early return.
struct ArchiveWriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct ArchiveReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct ZstdFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct EntryFree {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};
using WriteArchive = std::unique_ptr<archive, ArchiveWriteFree>;
using ReadArchive = std::unique_ptr<archive, ArchiveReadFree>;
using Entry = std::unique_ptr<archive_entry, EntryFree>;

// Reads errno when it is called, so it must come straight after the failing call, before anything
// else can change errno.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A missing file is one for which fileSizeAt gives a negative size.
bool exists(const std::string& path) { return fileSizeAt(path) >= 0; }

// Calls the progress event each time the whole percentage changes.
class ProgressMeter {
 public:
  // total is in bytes, the same unit that advance is given.
  ProgressMeter(const TBackupFile& owner, std::int64_t total) : owner_(owner), total_(total) {}

  void advance(const std::string& file, std::int64_t bytes) {
    done_ += bytes;
    // With total_ 300 and done_ 150 this gives 50. Files that grew past their counted size are
    // capped at 100, and a total of 0 or less reports 100 at once.
    const int percent = total_ <= 0 ? 100 : static_cast<int>(std::min<std::int64_t>(100, done_ * 100 / total_));
    // reported_ starts at -1, so the first call always reports, even at 0 percent. It only changes
    // when there is a handler to call.
    if (percent != reported_ && owner_.OnProgress) {
      reported_ = percent;
      owner_.OnProgress(file, percent);
    }
  }

 private:
  const TBackupFile& owner_;
  std::int64_t total_;
  std::int64_t done_ = 0;
  int reported_ = -1;
};

// Where the compressed bytes of a backup go: volume after volume, each a
// PendingFile until the archive is complete.
class VolumeWriter {
 public:
  VolumeWriter(TBackupFile& owner, const std::string& archiveName)
      : owner_(owner), archiveName_(archiveName), stem_(volumeStem(archiveName)) {}

  // The first volume is opened on the first write. For example, with maxVolumeSize 100, written_
  // 90 and 25 bytes to write, 10 bytes go into this volume, room then drops to 0 and the next
  // volume is asked for, and the other 15 bytes go into it.
  bool write(const char* data, size_t size) {
    while (size > 0) {
      if (volumes_.empty() && !openVolume(archiveName_)) {
        return false;
      }
      // maxVolumeSize is read on every pass, so a size that OnNeedDisk changes applies from the
      // volume it has just allowed.
      const std::int64_t room = owner_.maxVolumeSize - written_;
      if (room <= 0) {
        if (!nextVolume()) return false;
        continue;
      }
      const size_t n = static_cast<size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(size)));
      if (!volumes_.back().write(data, n)) {
        error = systemError("write " + volumes_.back().temporaryName());
        return false;
      }
      written_ += static_cast<std::int64_t>(n);
      data += n;
      size -= n;
    }
    return true;
  }

  // Puts every volume under its final name, the first last, so that the
  // archive's name appears only once all its volumes are there; then
  // removes the later volumes of an earlier, longer archive of that name.
  bool placeAll() {
    // An archive that never got a byte still gets its first volume, so archiveName is always
    // produced on success.
    if (volumes_.empty() && !openVolume(archiveName_)) {
      return false;
    }
    // Every volume is flushed before any is renamed, so a flush failure leaves every final name as
    // it was.
    for (PendingFile& volume : volumes_) {
      if (!volume.finish()) {
        error = systemError("flush " + volume.temporaryName());
        return false;
      }
    }
    for (auto volume = volumes_.rbegin(); volume != volumes_.rend(); ++volume) {
      if (!volume->place()) {
        error = systemError("rename to " + volume->finalName());
        return false;
      }
    }
    // After a new archive of two volumes, this removes .003, .004 and so on, stopping at the first
    // number that removeFile does not remove.
    for (int n = static_cast<int>(volumes_.size()) + 1; removeFile(volumeName(stem_, n)); n++) {
    }
    return true;
  }

  std::string error;

 private:
  // written_ is reset because it counts bytes in the volume that was just opened, not in the whole
  // archive.
  bool openVolume(const std::string& name) {
    PendingFile volume(name);
    if (!volume.valid()) {
      error = systemError("create a file beside " + name);
      return false;
    }
    volumes_.push_back(std::move(volume));
    written_ = 0;
    return true;
  }

  // With one volume open, this asks OnNeedDisk for volume 2. Without a handler the backup stops.
  bool nextVolume() {
    const int number = static_cast<int>(volumes_.size()) + 1;
    if (!owner_.OnNeedDisk || !owner_.OnNeedDisk(number)) {
      error = "volume " + std::to_string(number) + " refused";
      return false;
    }
    return openVolume(volumeName(stem_, number));
  }

  TBackupFile& owner_;
  std::string archiveName_;
  std::string stem_;
  std::vector<PendingFile> volumes_;
  std::int64_t written_ = 0;
};

// Compresses the tar stream into the volumes. One zstd frame with its
// content checksum, so that a damaged archive fails to decompress (in tar
// as in Restore) instead of giving back changed bytes.
class Compressor {
 public:
  // ready_ is only true when the context exists and both parameters are accepted; the checksum
  // flag appends the frame's content checksum.
  explicit Compressor(VolumeWriter& out) : out_(out), context_(ZSTD_createCCtx()), buffer_(ZSTD_CStreamOutSize()) {
    ready_ = context_ && !ZSTD_isError(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_compressionLevel, compressionLevel)) &&
             !ZSTD_isError(ZSTD_CCtx_setParameter(context_.get(), ZSTD_c_checksumFlag, 1));
  }

  bool ready() const { return ready_; }
  bool write(const void* data, size_t size) { return compress(data, size, ZSTD_e_continue); }
  bool finish() { return compress(nullptr, 0, ZSTD_e_end); }

  std::string error;

 private:
  // Each pass compresses into one output buffer and sends whatever it produced to the volumes. In
  // continue mode the loop ends once all input is consumed, and in end mode once zstd reports
  // nothing left to flush. An empty output is a write of size 0, which opens no volume.
  bool compress(const void* data, size_t size, ZSTD_EndDirective mode) {
    ZSTD_inBuffer in{data, size, 0};
    for (;;) {
      ZSTD_outBuffer out{buffer_.data(), buffer_.size(), 0};
      const size_t left = ZSTD_compressStream2(context_.get(), &out, &in, mode);
      if (ZSTD_isError(left)) {
        error = ZSTD_getErrorName(left);
        return false;
      }
      if (!out_.write(buffer_.data(), out.pos)) {
        error = out_.error;
        return false;
      }
      const bool done = mode == ZSTD_e_end ? left == 0 : in.pos == in.size;
      if (done) return true;
    }
  }

  VolumeWriter& out_;
  std::unique_ptr<ZSTD_CCtx, ZstdFree> context_;
  std::vector<char> buffer_;
  bool ready_ = false;
};

// libarchive's write callback, given the Compressor passed to archive_write_open2. It reports the
// whole length as written, or -1 with the error put on the archive.
la_ssize_t writeCompressed(archive* a, void* client, const void* buffer, size_t length) {
  auto* compressor = static_cast<Compressor*>(client);
  if (!compressor->write(buffer, length)) {
    archive_set_error(a, EIO, "%s", compressor->error.c_str());
    return -1;
  }
  return static_cast<la_ssize_t>(length);
}

// Where the compressed bytes of a restore come from: the archive, then its
// next volumes while they exist.
class VolumeReader {
 public:
  // lastVolume_ becomes the last n in an unbroken run starting at 2. If .002 and .003 exist but
  // .004 does not, it is 3, and a later .005 is ignored.
  explicit VolumeReader(const std::string& archiveName) : stem_(volumeStem(archiveName)), buffer_(chunkSize) {
    current_.reset(openToRead(archiveName));
    for (int n = 2; exists(volumeName(stem_, n)); n++) {
      lastVolume_ = n;
    }
  }

  bool opened() const { return current_.valid(); }

  // The bytes of all volumes there are, for the progress.
  std::int64_t totalBytes(const std::string& archiveName) const {
    // A volume whose size cannot be read counts as 0 bytes.
    std::int64_t total = 0;
    for (int n = 1; n <= lastVolume_; n++) {
      total += std::max<std::int64_t>(0, fileSizeAt(n == 1 ? archiveName : volumeName(stem_, n)));
    }
    return total;
  }

  // Returns bytes from the current volume. When one volume ends, the next one is opened and read
  // within the same call, so 0 is only returned at the end of the last volume. The one buffer is
  // reused, so the pointer given to libarchive holds only until the next call.
  la_ssize_t read(const void** data) {
    for (;;) {
      const std::int64_t n = readSome(current_.get(), buffer_.data(), buffer_.size());
      if (n < 0) return -1;
      if (n > 0 || volume_ >= lastVolume_) {
        *data = buffer_.data();
        return n;
      }
      // volume_ is advanced before the open, so a failed open still counts that volume as reached.
      current_.reset(openToRead(volumeName(stem_, ++volume_)));
      if (!current_.valid()) return -1;
    }
  }

 private:
  std::string stem_;
  std::vector<char> buffer_;
  UniqueFd current_;
  int volume_ = 1;
  int lastVolume_ = 1;
};

// Handed to libarchive as the read client, so readVolumes can reach the reader, the meter and the
// name to report.
struct ReadProgress {
  VolumeReader& reader;
  ProgressMeter& meter;
  const std::string& archiveName;
};

// Progress counts compressed bytes, the unit totalBytes measured, and reports the archive's name
// as the file.
la_ssize_t readVolumes(archive* a, void* client, const void** buffer) {
  auto* state = static_cast<ReadProgress*>(client);
  const la_ssize_t n = state->reader.read(buffer);
  if (n < 0) {
    archive_set_error(a, errno, "%s", std::strerror(errno));
    return -1;
  }
  state->meter.advance(state->archiveName, n);
  return n;
}

// Whether every part of a relative path is a plain name: none empty, none
// starting with "." (so no "..", no hidden file), no leading "/". Every
// separator of the system counts (on Windows "\\" too), so that no part
// hides a climb out.
bool isPlainRelativePath(const std::string& path) {
  // "photos/ab/x.jpg" passes. "a//b" and "/x" fail on an empty part, "../x" and "a/.git" fail on a
  // leading ".", and "" fails at once.
  auto start = path.begin();
  for (;;) {
    const auto end = std::find_if(start, path.end(), isPathSeparator);
    if (start == end || *start == '.') return false;
    if (end == path.end()) return true;
    start = end + 1;
  }
}

// The name an entry is restored under: its relative path when it is plain,
// else its file name alone; never one that leaves the folder.
std::string restoredName(archive_entry* entry) {
  // A null pathname becomes "" and is not plain. Any name that is not plain is cut down to its
  // last part, so "a/../x" is restored as "x", and "." or ".." give the empty name that Restore
  // skips.
  const char* pathname = archive_entry_pathname(entry);
  const std::string path = pathname == nullptr ? "" : pathname;
  if (isPlainRelativePath(path)) return path;
  const std::string name = fileNameOf(path);
  return name == "." || name == ".." ? std::string() : name;
}

}  // namespace

// The dot is only searched for inside the file name: "/b.d/week.tar.mbf" gives "/b.d/week." and
// "/b/week" gives "/b/week.".
std::string volumeStem(const std::string& archiveName) {
  const size_t nameStart = archiveName.size() - fileNameOf(archiveName).size();
  const size_t dot = archiveName.find('.', nameStart);
  return dot == std::string::npos ? archiveName + "." : archiveName.substr(0, dot + 1);
}

std::string volumeName(const std::string& stem, int volume) {
  char number[16];
  // 2 becomes "002", and 1000 becomes "1000", because more digits are never cut. Sixteen bytes
  // hold any int.
  std::snprintf(number, sizeof number, "%03d", volume);
  return stem + number;
}

std::int64_t volumeSizeFor(const std::string& folder) {
  const std::int64_t free = freeSpaceIn(folder);
  if (free < 0) {
    return 0;
  }
  // 5000 bytes free gives 3976, and a large disk gives oneVolume.
  return std::min(free - 1024, TBackupFile::oneVolume);
}

// Returns false so that callers can write return fail(...) and ok || fail(...).
bool TBackupFile::fail(std::string reason) {
  lastError_ = std::move(reason);
  return false;
}

namespace {

// Adds one file to the archive as a regular entry under its file name.
// The name a file is archived under: relative to base when inside it.
std::string archivedName(const std::string& path, const std::string& base) {
  // The added "/" keeps base "/h/ab" from matching "/h/abc/x", and the path is taken relative to
  // base only when a separator follows it.
  if (!base.empty() && path.starts_with(base + "/")) return path.substr(base.size() + 1);
  return fileNameOf(path);
}

// The header states the size measured when the file was opened, and then exactly that many bytes
// are read. Bytes that a growing file adds later are left out, while a file that shrinks fails the
// backup.
bool addFile(archive* a, const std::string& path, const std::string& name, ProgressMeter& meter,
             std::string& error) {
  UniqueFd in(openToRead(path));
  FileFacts facts;
  if (!in.valid() || !readFileFacts(in.get(), facts)) {
    error = systemError("open " + path);
    return false;
  }
  Entry entry(archive_entry_new());
  archive_entry_set_pathname(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), facts.permissions);
  archive_entry_set_size(entry.get(), facts.size);
  archive_entry_set_mtime(entry.get(), facts.modifiedSeconds, facts.modifiedNanoseconds);
  if (archive_write_header(a, entry.get()) != ARCHIVE_OK) {
    error = archive_error_string(a);
    return false;
  }
  std::vector<char> buffer(chunkSize);
  std::int64_t left = facts.size;
  while (left > 0) {
    const std::int64_t n = readSome(in.get(), buffer.data(), static_cast<size_t>(std::min<std::int64_t>(left, chunkSize)));
    if (n <= 0) {
      // The entry's size is written already; a shorter file cannot fill it.
      error = n < 0 ? systemError("read " + path) : path + " shrank while it was archived";
      return false;
    }
    // archive_write_data returns the number of bytes it took, and anything short of n counts as a
    // failure.
    if (archive_write_data(a, buffer.data(), static_cast<size_t>(n)) != n) {
      error = archive_error_string(a);
      return false;
    }
    left -= n;
    meter.advance(path, n);
  }
  return true;
}

// Files whose size cannot be read count as 0 here and then fail in addFile.
std::int64_t totalSize(const std::vector<std::string>& files) {
  std::int64_t total = 0;
  for (const std::string& f : files) {
    total += std::max<std::int64_t>(0, fileSizeAt(f));
  }
  return total;
}

// Returns null when the pax format cannot be set. A last block of 1 byte means that nothing is
// padded after the tar end.
WriteArchive newTarArchive() {
  WriteArchive a(archive_write_new());
  if (archive_write_set_format_pax_restricted(a.get()) != ARCHIVE_OK) {
    return nullptr;
  }
  // Large blocks on their way to the compressor; no padding after the end.
  archive_write_set_bytes_per_block(a.get(), static_cast<int>(chunkSize));
  archive_write_set_bytes_in_last_block(a.get(), 1);
  return a;
}

}  // namespace

// writer, compressor and a are destroyed in the reverse order of their declaration, so both
// callback targets outlive the archive. No volume takes its final name before placeAll.
bool TBackupFile::Backup(const std::vector<std::string>& files, const std::string& archiveName) {
  lastError_.clear();
  VolumeWriter writer(*this, archiveName);
  Compressor compressor(writer);
  // Freed first: freeing an open archive still writes its end through them.
  WriteArchive a = newTarArchive();
  if (!a || !compressor.ready()) {
    return fail("cannot set up a zstd-compressed tar archive");
  }
  // No open or close callbacks are needed: writeCompressed is the only way out, with the
  // Compressor as its client.
  if (archive_write_open2(a.get(), &compressor, nullptr, writeCompressed, nullptr, nullptr) != ARCHIVE_OK) {
    return fail(archive_error_string(a.get()));
  }
  ProgressMeter meter(*this, totalSize(files));
  // Reports 0 percent before the first file is added.
  meter.advance(archiveName, 0);
  std::string error;
  for (const std::string& file : files) {
    if (!addFile(a.get(), file, archivedName(file, baseFolder), meter, error)) {
      return fail(error);
    }
  }
  // The close writes the tar end through writeCompressed. Only after it may the zstd frame be
  // ended, and only after that may the volumes be placed.
  if (archive_write_close(a.get()) != ARCHIVE_OK) {
    return fail(archive_error_string(a.get()));
  }
  if (!compressor.finish()) {
    return fail(compressor.error);
  }
  // fail only runs when placeAll returns false.
  return writer.placeAll() || fail(writer.error);
}

namespace {

// Blocks are written at their offsets, so holes in the entry stay holes. The length is then set to
// the entry's size, so that a file ending in a hole still gets its full size, and only after that
// are the permissions set and the file renamed over target.
bool extractEntry(archive* a, archive_entry* entry, const std::string& target, std::string& error) {
  PendingFile out(target);
  if (!out.valid()) {
    error = systemError("create a file beside " + target);
    return false;
  }
  const void* block;
  size_t size;
  la_int64_t offset;
  int r;
  while ((r = archive_read_data_block(a, &block, &size, &offset)) == ARCHIVE_OK) {
    if (!out.writeAt(block, size, offset)) {
      error = systemError("write " + out.temporaryName());
      return false;
    }
  }
  if (r != ARCHIVE_EOF) {
    error = archive_error_string(a);
    return false;
  }
  const bool sized = !archive_entry_size_is_set(entry) || out.setLength(archive_entry_size(entry));
  if (!sized || !out.setPermissions(archive_entry_perm(entry)) || !out.finish()) {
    error = systemError("finish " + out.temporaryName());
    return false;
  }
  if (!out.place()) {
    error = systemError("rename to " + target);
    return false;
  }
  return true;
}

}  // namespace

// Entries are placed one by one, so files restored before a later failure stay in folder.
bool TBackupFile::Restore(const std::string& archiveName, const std::string& folder) {
  lastError_.clear();
  VolumeReader reader(archiveName);
  if (!reader.opened()) {
    return fail(systemError("open " + archiveName));
  }
  ProgressMeter meter(*this, reader.totalBytes(archiveName));
  ReadProgress state{reader, meter, archiveName};
  ReadArchive a(archive_read_new());
  // Both zstd and gzip are accepted as the outer compression, with tar as the format inside.
  archive_read_support_filter_zstd(a.get());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open2(a.get(), &state, nullptr, readVolumes, nullptr, nullptr) != ARCHIVE_OK) {
    return fail(archiveName + ": " + archive_error_string(a.get()));
  }
  archive_entry* entry;
  int r;
  // Headers that come with a warning are still restored. Any other result ends the loop, and
  // anything but the end of the archive is a failure.
  while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
    const std::string name = restoredName(entry);
    if (archive_entry_filetype(entry) != AE_IFREG || name.empty()) {
      continue;
    }
    std::string error;
    const std::string target = folder + "/" + name;
    // Folders are only made for names with a separator. A failure to make them is ignored here and
    // shows up as extractEntry's failure to create the file.
    if (name.find('/') != std::string::npos) {
      std::error_code made;
      std::filesystem::create_directories(utf8Path(folderOf(target)), made);
    }
    if (!extractEntry(a.get(), entry, target, error)) {
      return fail(archiveName + ": " + error);
    }
  }
  if (r != ARCHIVE_EOF) {
    return fail(archiveName + ": " + archive_error_string(a.get()));
  }
  return true;
}
