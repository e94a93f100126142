/*
 * Points argc and argv at UTF-8 copies of the wide command line, owned by this object.
 */
#include "utf8arguments.h"

#include <windows.h>

#include <shellapi.h>

#include "widetext.h"

Utf8Arguments::Utf8Arguments(int& argc, char**& argv) {
  SetConsoleOutputCP(CP_UTF8);
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return;
  for (int i = 0; i < count; ++i) texts_.push_back(fromWide(wide[i]));
  LocalFree(wide);
  // Taken once texts_ is full: growing it could move short strings.
  for (std::string& text : texts_) pointers_.push_back(text.data());
  pointers_.push_back(nullptr);
  argc = count;
  argv = pointers_.data();
}
