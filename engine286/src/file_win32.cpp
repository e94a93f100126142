#include "file.h"

#include <windows.h>

#include <cerrno>
#include <cstdint>

#include "errors.h"
#include "widetext.h"

namespace {

int lastErrno() { return errnoFromWindows(GetLastError()); }

// Other processes (tavro-db beside the program) must be able to open,
// read and lock the file while it is open here, and a restore must be
// able to replace it once it is closed.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openFile(const std::string& path, bool readOnly) {
  return CreateFileW(toWide(path).c_str(), readOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                     readOnly ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int fileLength(HANDLE file, size_t& length) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return lastErrno();
  if (static_cast<uint64_t>(size.QuadPart) > UINT32_MAX) return EFBIG;
  length = static_cast<size_t>(size.QuadPart);
  return 0;
}

}  // namespace

std::string dbFile::errorText(int code) { return dbSystemErrorText(code); }

dbMappedFile::~dbMappedFile() { close(); }

int dbMappedFile::open(const std::string& path, bool readOnlyFile, size_t initialSize) {
  close();
  readOnly = readOnlyFile;
  file = openFile(path, readOnly);
  if (file == INVALID_HANDLE_VALUE) {
    file = nullptr;
    return lastErrno();
  }
  size_t length = 0;
  int code = fileLength(file, length);
  if (code == 0 && length == 0 && !readOnly) {
    code = resizeFile(initialSize);
    length = initialSize;
  }
  size = length;
  if (code == 0 && length != 0) code = mapView();
  if (code != 0) close();
  return code;
}

int dbMappedFile::mapView() {
  mapping = CreateFileMappingW(file, nullptr, readOnly ? PAGE_READONLY : PAGE_READWRITE, 0, static_cast<DWORD>(size), nullptr);
  if (mapping == nullptr) return lastErrno();
  const DWORD access = privateCopy ? FILE_MAP_COPY : readOnly ? FILE_MAP_READ : FILE_MAP_WRITE;
  void* view = MapViewOfFile(mapping, access, 0, 0, size);
  if (view == nullptr) {
    int code = lastErrno();
    unmapView();
    return code;
  }
  base = static_cast<db_byte*>(view);
  return 0;
}

void dbMappedFile::unmapView() {
  if (base != nullptr) UnmapViewOfFile(base);
  base = nullptr;
  if (mapping != nullptr) CloseHandle(mapping);
  mapping = nullptr;
}

// Windows cannot change the length of a file that has a mapping, so the
// view goes first and comes back at the new length (at a new address).
int dbMappedFile::setSize(size_t newSize) {
  if (file == nullptr) return EBADF;
  if (newSize > UINT32_MAX) return EFBIG;
  size_t current = 0;
  if (int code = fileLength(file, current); code != 0) return code;
  if (readOnly && current < newSize) return EINVAL;
  if (privateCopy) return ENOTSUP;  // a view mapped again would lose the private pages
  unmapView();
  int code = readOnly ? 0 : resizeFile(newSize);
  if (code == 0) size = newSize;
  int mapped = size != 0 ? mapView() : 0;
  return code != 0 ? code : mapped;
}

int dbMappedFile::resizeFile(size_t newSize) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(newSize);
  return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) ? 0 : lastErrno();
}

int dbMappedFile::flush() {
  if (base == nullptr || readOnly) return 0;
  // FlushViewOfFile only starts writing the pages; FlushFileBuffers waits
  // until they (and the file's length) are on the disk.
  if (!FlushViewOfFile(base, 0) || !FlushFileBuffers(file)) return lastErrno();
  return 0;
}

// A copy-on-write view of the same mapping: written pages become the
// process's own and never reach the file.
int dbMappedFile::makePrivate() {
  if (base == nullptr || !readOnly) return EINVAL;
  UnmapViewOfFile(base);
  base = nullptr;
  privateCopy = true;
  void* view = MapViewOfFile(mapping, FILE_MAP_COPY, 0, 0, size);
  if (view == nullptr) return lastErrno();
  base = static_cast<db_byte*>(view);
  return 0;
}

int dbMappedFile::close() {
  unmapView();
  privateCopy = false;
  size = 0;
  int code = 0;
  if (file != nullptr && !CloseHandle(file)) code = lastErrno();
  file = nullptr;
  return code;
}

// ---------------------------------------------------------------------------

namespace {

// The same bytes as on Linux, far beyond any database length. Windows byte
// locks are mandatory, but nothing ever reads or writes there.
constexpr uint64_t kInitializationByte = uint64_t(1) << 40;
constexpr int kUserSlots = 64;
// Two rows of slots: every open database holds one of the users' row, a
// writer one of the writers' row too.
constexpr uint64_t kUsersByte = kInitializationByte + 1;
constexpr uint64_t kWritersByte = kUsersByte + kUserSlots;

bool lockByte(HANDLE file, uint64_t at, DWORD flags) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  return LockFileEx(file, flags, 0, 1, 0, &where) != 0;
}

void unlockByte(HANDLE file, uint64_t at) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  UnlockFileEx(file, 0, 1, 0, &where);
}

}  // namespace

dbProcessLock::~dbProcessLock() { release(); }

int dbProcessLock::beginInitialization(const std::string& path, bool readOnly) {
  release();
  writer = !readOnly;
  HANDLE handle = openFile(path, readOnly);
  if (handle == INVALID_HANDLE_VALUE) return lastErrno();
  file = handle;
  if (!lockByte(file, kInitializationByte, writer ? LOCKFILE_EXCLUSIVE_LOCK : 0)) {
    int code = lastErrno();
    release();
    return code;
  }
  return 0;
}

namespace {

// Whether a slot of the row at `row` other than `own` is held.
bool rowTakenByOthers(HANDLE file, uint64_t row, int own) {
  if (file == nullptr) return false;
  for (int slot = 0; slot < kUserSlots; ++slot) {
    if (slot == own) continue;
    const uint64_t at = row + static_cast<uint64_t>(slot);
    if (!lockByte(file, at, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) return true;
    unlockByte(file, at);
  }
  return false;
}

// Takes a free slot of the row at `row`; -1 when all are held.
int takeSlot(HANDLE file, uint64_t row) {
  for (int slot = 0; slot < kUserSlots; ++slot) {
    if (lockByte(file, row + static_cast<uint64_t>(slot), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY)) return slot;
  }
  return -1;
}

}  // namespace

bool dbProcessLock::othersPresent() const { return rowTakenByOthers(file, kUsersByte, userSlot); }

bool dbProcessLock::writerPresent() const { return rowTakenByOthers(file, kWritersByte, writerSlot); }

int dbProcessLock::endInitialization(bool keepOutWriters) {
  userSlot = takeSlot(file, kUsersByte);
  if (writer && userSlot >= 0) writerSlot = takeSlot(file, kWritersByte);
  if (!keepOutWriters) unlockByte(file, kInitializationByte);
  return userSlot < 0 || (writer && writerSlot < 0) ? ENOLCK : 0;
}

// Windows drops a handle's locks when it is closed, but not necessarily at
// once: they are released first so the next opener never waits for that.
void dbProcessLock::release() {
  if (file == nullptr) return;
  if (userSlot >= 0) unlockByte(file, kUsersByte + static_cast<uint64_t>(userSlot));
  if (writerSlot >= 0) unlockByte(file, kWritersByte + static_cast<uint64_t>(writerSlot));
  unlockByte(file, kInitializationByte);  // held still by a reader that kept writers out
  CloseHandle(file);
  file = nullptr;
  userSlot = -1;
  writerSlot = -1;
}

bool dbOnNetworkFileSystem(const std::string& path) {
  std::wstring wide = toWide(path);
  if (wide.rfind(L"\\\\", 0) == 0) return true;  // a UNC path: \\server\share
  wchar_t full[MAX_PATH];
  wchar_t volume[MAX_PATH];
  if (GetFullPathNameW(wide.c_str(), MAX_PATH, full, nullptr) == 0) return false;
  if (!GetVolumePathNameW(full, volume, MAX_PATH)) return false;
  return GetDriveTypeW(volume) == DRIVE_REMOTE;
}
