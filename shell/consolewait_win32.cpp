#include "consolewait.h"

#include <io.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "widetext.h"

namespace {

// A pipe or the console cannot be waited for together with events, so each
// input is read on a thread of its own, which hands the text over and sets
// an event. The readers live as long as the process (their threads block in
// a read that nothing can cancel).
class InputReader {
 public:
  explicit InputReader(int fd)
      : input_(reinterpret_cast<HANDLE>(_get_osfhandle(fd))), ready_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    std::thread([this] { run(); }).detach();
  }

  HANDLE ready() const { return ready_; }

  bool take(std::string& buffer) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (pending_.empty() && ended_) return false;
    buffer += pending_;
    pending_.clear();
    if (!ended_) ResetEvent(ready_);
    return true;
  }

 private:
  void run() {
    DWORD mode;
    const bool console = GetConsoleMode(input_, &mode) != 0;
    std::string text;
    while (console ? readConsole(text) : readPipe(text)) {
      hand(text, false);
      text.clear();
    }
    hand(text, true);
  }

  // Typed text comes as UTF-16 (the console's code page could not hold
  // every Chinese file name); a surrogate pair cut in two waits for its end.
  bool readConsole(std::string& text) {
    wchar_t chunk[1024];
    DWORD n = 0;
    if (!ReadConsoleW(input_, chunk + carried_.size(), static_cast<DWORD>(std::size(chunk) - carried_.size()), &n,
                      nullptr)) {
      return false;
    }
    std::copy(carried_.begin(), carried_.end(), chunk);
    n += static_cast<DWORD>(carried_.size());
    carried_.clear();
    if (n > 0 && IS_HIGH_SURROGATE(chunk[n - 1])) carried_.push_back(chunk[--n]);
    text = fromWide(std::wstring_view(chunk, n));
    return true;
  }

  // A pipe brings the bytes as they are (UTF-8 from a script).
  bool readPipe(std::string& text) {
    char chunk[4096];
    DWORD n = 0;
    if (!ReadFile(input_, chunk, sizeof chunk, &n, nullptr) || n == 0) return false;
    text.assign(chunk, n);
    return true;
  }

  void hand(const std::string& text, bool ended) {
    std::lock_guard<std::mutex> hold(mutex_);
    std::remove_copy(text.begin(), text.end(), std::back_inserter(pending_), '\r');
    ended_ = ended_ || ended;
    SetEvent(ready_);
  }

  HANDLE input_;
  HANDLE ready_;
  std::wstring carried_;
  std::mutex mutex_;
  std::string pending_;
  bool ended_ = false;
};

InputReader& readerOf(int fd) {
  static std::mutex mutex;
  static std::map<int, std::unique_ptr<InputReader>> readers;
  std::lock_guard<std::mutex> hold(mutex);
  std::unique_ptr<InputReader>& reader = readers[fd];
  if (!reader) reader = std::make_unique<InputReader>(fd);
  return *reader;
}

}  // namespace

ConsoleReady waitForConsole(int signalFd, int timerFd, int inputFd) {
  HANDLE handles[3];
  ConsoleReady kinds[3];
  DWORD count = 0;
  const auto watch = [&](HANDLE handle, ConsoleReady kind) {
    handles[count] = handle;
    kinds[count++] = kind;
  };
  if (signalFd >= 0) watch(LongToHandle(signalFd), ConsoleReady::signal);
  if (timerFd >= 0) watch(LongToHandle(timerFd), ConsoleReady::timer);
  if (inputFd >= 0) watch(readerOf(inputFd).ready(), ConsoleReady::input);
  for (;;) {
    if (count == 0) {
      Sleep(INFINITE);  // as a poll of nothing: wait for the end of the process
    }
    const DWORD woken = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
    if (woken < WAIT_OBJECT_0 + count) return kinds[woken - WAIT_OBJECT_0];
    Sleep(10);  // a failed wait (a handle closed under it) must not spin
  }
}

bool readConsoleInput(int inputFd, std::string& buffer) { return readerOf(inputFd).take(buffer); }
