// Runs a program of the build (tavro-db) the way an administrator would.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/childprocess.h"
#include "utf8path.h"

// Runs BUILD/program with `arguments` (see runProgram). Returns its exit code, -1 when it
// did not exit. BUILD comes from TAVRO_BINARY_DIR, else the macro the test
// suites are compiled with.
inline int runBuiltProgram(const std::string& program, const std::vector<std::string>& arguments,
                           std::string& output, ProgramOutput kind = ProgramOutput::Text) {
  const char* binaryDir = std::getenv("TAVRO_BINARY_DIR");
  const std::string build = binaryDir ? binaryDir : TAVRO_BINARY_DIR_PATH;
  return runProgram(utf8Of(utf8Path(build) / program), arguments, output, kind);
}

// tavro-db of the build.
inline int runTavroDb(const std::vector<std::string>& arguments, std::string& output,
                      ProgramOutput kind = ProgramOutput::Text) {
  return runBuiltProgram("tools/tavro-db/tavro-db", arguments, output, kind);
}
