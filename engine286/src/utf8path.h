// Paths are UTF-8 inside the program. std::filesystem::path made from a
// std::string reads it in the system's narrow encoding, which on Windows is
// the ANSI code page: names go through these two instead.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

inline std::filesystem::path utf8Path(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8Of(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
