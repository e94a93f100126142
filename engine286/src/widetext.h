// Where text crosses into Windows: names and messages are UTF-8 inside the
// program and UTF-16 in every Windows call that takes one. Windows sources only.
#pragma once

#include <string>
#include <string_view>

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring toWide(std::string_view utf8);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string fromWide(std::wstring_view utf16);

// The errno code closest to a Windows error code (GetLastError), so that the
// layers above keep reporting errno codes on both systems; EIO when none fits.
int errnoFromWindows(unsigned long windowsError);
