// Served files against the file kinds of POSIX systems: a symbolic link
// out of the folder and a named pipe are never served.
#include <sys/stat.h>

#include <filesystem>

#include "http_test_support.h"
#include "test_pages.h"

TEST(FileLinks, LinksOutOfTheFolderAndPipesAreNotServed) {
  ScratchFolder folder;
  folder.write("../outside.htm", "outside");
  std::filesystem::create_symlink(folder.path() / "../outside.htm", folder.path() / "link.htm");
  std::filesystem::create_symlink(folder.path() / "..", folder.path() / "help");
  ASSERT_EQ(mkfifo((folder.path() / "pipe.htm").c_str(), 0600), 0);  // opening it must not hang
  RunningServer server(testPages, testPageCount);
  for (const char* path : {"/link.htm", "/help/outside.htm", "/pipe.htm"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(replyBody(server.get("GET " + std::string(path) + " HTTP/1.0\r\n\r\n")), "login");
  }
}
