// Reading a file the HTTP server sends as it is, whole.
#pragma once

#include <cstddef>
#include <string>

// True when `path`, its links followed, names something inside the
// process's working folder.
bool dbIsInsideWorkingFolder(const std::string& path);

// Opens `path` (UTF-8) for reading when it is a regular file: not a folder,
// device or pipe, and on POSIX not a symbolic link, opened so that a pipe
// cannot hold the caller. Returns a descriptor and sets `size` and
// `modified` (the modification time in nanoseconds), or -1.
int dbOpenServedFile(const std::string& path, size_t& size, unsigned long long& modified);
// Reads up to `count` bytes at `offset`; the number read, 0 at the end of
// the file, -1 on failure (an interrupted read is retried).
long dbReadServedFile(int fd, char* into, size_t count, size_t offset);
void dbCloseServedFile(int fd);
