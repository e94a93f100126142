// The built tavro with its window, on a virtual display (Xvfb): buttons are
// pressed and keys typed with xdotool, the close box is the window
// manager's close request, and a screenshot of the main window and of each
// dialog goes to <build>/screenshots for a person to look at.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/loopback.h"
#include "support/temporary_folder.h"

// Last: Xlib's macros (None, Status, ...) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls until done() or the time is up; true when done.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  // The deadline is fixed once, so a slow done() still counts against the limit.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // done() is checked at least once even when limit is zero.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

pid_t spawn(const std::vector<std::string>& argv, const std::string& folder, const std::vector<std::string>& env,
            int keepFd = -1) {
  // The parent gets the child's pid back at once; only the child goes on to the setup below.
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
  // putenv keeps the pointer rather than a copy, which holds here because the strings in env
  // outlive the exec.
  for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
  const int null = open("/dev/null", O_RDWR);
  dup2(null, 0);
  // When keepFd is given, stderr is left as inherited and no file is opened. The descriptor stays
  // open across exec so the child can write to it.
  if (keepFd < 0) {
    // With a folder, the child's errors land in stderr.txt there, where the test prints them on
    // failure.
    const std::string err = folder.empty() ? "/dev/null" : folder + "/stderr.txt";
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(errFd, 2);
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // execvp searches PATH, so "Xvfb" needs no directory. Exit code 127 marks a start that failed.
  execvp(args[0], args.data());
  _exit(127);
}

// HTTP/1.0 makes the server end the connection after its reply, so reading until end of file or
// the 5-second timeout collects all of it. Any failure yields a shorter or empty reply.
std::string fetch(int port, const std::string& target) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char chunk[4096];
      ssize_t n;
      while ((n = read(fd, chunk, sizeof chunk)) > 0) reply.append(chunk, static_cast<size_t>(n));
    }
  }
  close(fd);
  return reply;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startDisplay();
    ASSERT_NE(display, nullptr) << "Xvfb did not start";
    // The www tree goes into the scratch folder, which is tavro's working folder.
    fs::copy(std::string(TAVRO_SOURCE_DIR_PATH) + "/www", folder.path(), fs::copy_options::recursive);
    fs::create_directories(shots);
    // BROWSER=true: the "open" verb runs true instead of a browser.
    tavro = spawn({std::string(TAVRO_BINARY_DIR_PATH) + "/shell/tavro"}, folder.path(),
                  {"DISPLAY=" + displayName, "BROWSER=true"});
  }

  void TearDown() override {
    // WNOHANG returns 0 only while the child is still running. A reaped or already-killed child is
    // skipped.
    if (tavro > 0 && waitpid(tavro, nullptr, WNOHANG) == 0) {
      kill(tavro, SIGKILL);
      waitpid(tavro, nullptr, 0);
    }
    if (display != nullptr) XCloseDisplay(display);
    if (xvfb > 0) {
      kill(xvfb, SIGTERM);
      waitpid(xvfb, nullptr, 0);
    }
  }

  // With -displayfd, Xvfb picks a free display number and writes it to the pipe's write end.
  void startDisplay() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    xvfb = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                 "", {}, fds[1]);
    // The parent closes its write end so that read sees end of file if Xvfb dies before writing.
    close(fds[1]);
    char number[16] = {};
    // One byte is kept back so number stays NUL-terminated.
    const ssize_t n = read(fds[0], number, sizeof number - 1);
    close(fds[0]);
    // The display stays null here, which SetUp's assertion reports.
    if (n <= 0) return;
    // atoi stops at the trailing newline, so "99\n" becomes ":99".
    displayName = ":" + std::to_string(std::atoi(number));
    display = XOpenDisplay(displayName.c_str());
  }

  // The shown top-level window with this caption, or 0.
  Window windowNamed(const std::string& caption) {
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    // XSync makes the server process earlier requests before the tree is queried.
    XSync(display, False);
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && found == 0; i++) {
      XWindowAttributes attributes;
      // Windows that are not viewable are skipped, so a closed dialog stops counting as found.
      if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
      Atom type;
      int format;
      unsigned long items, after;
      unsigned char* name = nullptr;
      // Up to 1024 longs of the UTF-8 _NET_WM_NAME are read, and Xlib ends the data with a zero
      // byte.
      if (XGetWindowProperty(display, children[i], netName, 0, 1024, False, utf8, &type, &format, &items, &after,
                             &name) == Success && name != nullptr) {
        if (caption == reinterpret_cast<char*>(name)) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  Window waitForWindow(const std::string& caption) {
    Window w = 0;
    // Returns 0 when the default 10 seconds pass without the window appearing.
    waitFor([&] { return (w = windowNamed(caption)) != 0; });
    return w;
  }

  int xdotool(const std::string& arguments) {
    // The output is discarded; the result is system's status.
    return std::system(("DISPLAY=" + displayName + " xdotool " + arguments + " >/dev/null 2>&1").c_str());
  }
  void click(Window w, int x, int y) {
    // The coordinates are relative to the window, so (70, 25) is a place inside it.
    xdotool("mousemove --window " + std::to_string(w) + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
  // --sync waits until the window has focus, so the keys reach it.
  void keys(Window w, const std::string& what) { xdotool("windowfocus --sync " + std::to_string(w) + " " + what); }

  void screenshot(const std::string& name) {
    std::this_thread::sleep_for(300ms);  // let the window finish drawing
    const std::string png = (shots / name).string();
    // The shell pipeline's status is that of pnmtopng, the last command.
    ASSERT_EQ(std::system(("xwd -root -display " + displayName + " | xwdtopnm 2>/dev/null | pnmtopng > " + png).c_str()), 0);
    // A file of 1000 bytes or less is taken as an empty or failed capture.
    EXPECT_GT(fs::file_size(png), 1000u) << png;
  }

  // What the window manager sends when the close box is pressed.
  void pressCloseBox(Window w) {
    // The event goes straight to the window; Xvfb runs with no window manager.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 is required for the data to be read as longs.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, w, False, NoEventMask, &event);
    XFlush(display);
  }

  // Declared first, so it is destroyed last: its folder is removed after TearDown has stopped
  // tavro.
  TemporaryFolder folder;
  fs::path shots = fs::path(TAVRO_BINARY_DIR_PATH) / "screenshots";
  std::string displayName;
  Display* display = nullptr;
  pid_t xvfb = -1;
  pid_t tavro = -1;
};

TEST_F(WindowTest, ServesFromTheSetupDialogAndBacksUpOnClose) {
  const Window main = waitForWindow("網上產品目錄系統");
  ASSERT_NE(main, 0u) << readWholeFile(folder / "stderr.txt");
  screenshot("window-main.png");

  // 伺服器設定: a new port saved with F4, then the server started with F5.
  const int port = freeLoopbackPort();
  // Opens 伺服器設定 from the main window.
  click(main, 70, 25);
  Window setup = waitForWindow("伺服器設定");
  ASSERT_NE(setup, 0u);
  screenshot("window-server-setup.png");
  // ctrl+a selects the old port so the typed one replaces it.
  keys(setup, "key ctrl+a type " + std::to_string(port));
  keys(setup, "key F4");
  // The dialog closing shows that F4 was handled.
  ASSERT_TRUE(waitFor([&] { return windowNamed("伺服器設定") == 0; }));
  click(main, 70, 25);
  setup = waitForWindow("伺服器設定");
  ASSERT_NE(setup, 0u);
  keys(setup, "key F5");
  std::string reply;
  // fetch returns an empty reply until the server listens, so this polls until a "200" status
  // appears.
  EXPECT_TRUE(waitFor([&] { return (reply = fetch(port, "/")).find("200") != std::string::npos; }));
  EXPECT_NE(reply.find("<html"), std::string::npos) << reply;

  // 資料庫備份: the first field (每次離開) ticked with the space bar; Esc
  // closes the dialog, which stores it.
  click(main, 210, 25);
  const Window backup = waitForWindow("備份");
  ASSERT_NE(backup, 0u);
  screenshot("window-backup.png");
  keys(backup, "key space");
  keys(backup, "key Escape");
  ASSERT_TRUE(waitFor([&] { return windowNamed("備份") == 0; }));

  // The close box asks; yes ends the program with the backup on exit.
  pressCloseBox(main);
  const Window question = waitForWindow("信息");
  ASSERT_NE(question, 0u);
  screenshot("window-close-question.png");
  keys(question, "key F4");
  int status = -1;
  // waitpid returns tavro's pid once it has exited. The backup on exit is given 20 seconds.
  ASSERT_TRUE(waitFor([&] { return waitpid(tavro, &status, WNOHANG) == tavro; }, 20s));
  // tavro is already reaped, so TearDown must not wait on it.
  tavro = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // This file is the sign that the backup on exit ran.
  EXPECT_TRUE(fs::exists(folder / "Brakvellion0.mbf")) << readWholeFile(folder / "stderr.txt");
}

}  // namespace
