// Runs a program of the build (tavro-db) the way an administrator would.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// Runs BUILD/program with arguments (a shell command line; standard error
// is merged into the output). Returns its exit status, -1 when it did not
// exit. BUILD comes from TAVRO_BINARY_DIR, else the macro the test suites
// are compiled with.
inline int runBuiltProgram(const std::string& program, const std::string& arguments, std::string& output,
                           bool mergeErrors = true) {
  const char* binaryDir = std::getenv("TAVRO_BINARY_DIR");
  const std::filesystem::path build = binaryDir ? binaryDir : TAVRO_BINARY_DIR_PATH;
  output.clear();
  const std::string command = (build / program).string() + " " + arguments + (mergeErrors ? " 2>&1" : " 2>/dev/null");
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
