// A file that is whole on the disk under its name, or not there at all:
// written under a temporary name beside it, flushed to the disk, then put
// in its place in one step.
#pragma once

#include <filesystem>
#include <string_view>

// Writes bytes as the file `target`, replacing a file of that name. Returns
// once the file and its folder entry are durable. A failure (a full disk)
// throws std::system_error and leaves `target` as it was and no temporary
// file behind. The temporary file's name starts with ".incoming-".
void writeFileDurably(const std::filesystem::path& target, std::string_view bytes);

// Gives the file `from` the name `to` in one step, replacing a file of that
// name (never deleting it first), and returns once the new name is on the
// disk. Both lie on the same disk. False, with errno set, on failure.
bool replaceFileDurably(const std::filesystem::path& from, const std::filesystem::path& to);
