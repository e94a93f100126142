// The tests' own look into backup archives, over libarchive on both
// systems: what an archive holds, and archives made with any entry names
// (folders, names that climb out) as another program might make them. The
// system's tar is asked only where that interoperability is the point
// (tar_interop_test.cpp).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The regular files of the zstd-compressed tar archive that `volumes`
// make when concatenated in order, by entry name; nothing when it cannot
// be read to its end.
std::optional<std::map<std::string, std::string>> archiveContents(const std::vector<std::string>& volumes);

// Writes a zstd-compressed tar archive of `files` (entry name, content)
// to `path`. False when it could not.
bool writeArchive(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files);
