// The program's arguments in UTF-8, as every name inside the program is.
#pragma once

#include <string>
#include <vector>

// Construct first thing in main: `Utf8Arguments utf8(argc, argv);`. On
// Windows, where argv is in the ANSI code page (and a Chinese folder name
// is lost in it), argc and argv are pointed at UTF-8 copies from the wide
// command line that live as long as this object, and the console shows
// UTF-8 output. Elsewhere both are left as they are.
class Utf8Arguments {
 public:
  Utf8Arguments(int& argc, char**& argv);
  Utf8Arguments(const Utf8Arguments&) = delete;
  Utf8Arguments& operator=(const Utf8Arguments&) = delete;

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
};
