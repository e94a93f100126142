// The child roles of a test program and the main that picks one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "support/childprocess.h"
#include "utf8arguments.h"

namespace {

std::map<std::string, ChildRole>& roles() {
  static std::map<std::string, ChildRole> registered;
  return registered;
}

// The first argument that marks a child: ROLE CHANNEL ARGUMENTS... follow.
constexpr const char* kChildMark = "--tavro-test-child";

}  // namespace

bool registerChildRole(const std::string& name, ChildRole role) {
  roles()[name] = std::move(role);
  return true;
}

std::vector<std::string> childCommandLine(const std::string& role, const std::string& channel,
                                          const std::vector<std::string>& arguments) {
  std::vector<std::string> line = {kChildMark, role, channel};
  line.insert(line.end(), arguments.begin(), arguments.end());
  return line;
}

int runTestProgram(int argc, char** argv) {
  Utf8Arguments utf8(argc, argv);
  if (argc >= 4 && std::string(argv[1]) == kChildMark) {
    auto role = roles().find(argv[2]);
    if (role == roles().end()) return 125;
    return role->second(std::vector<std::string>(argv + 4, argv + argc), openChildChannel(argv[3]));
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
