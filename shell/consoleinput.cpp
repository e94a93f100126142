/*
 * Splits standard input into lines and interleaves them with timer ticks and signals. next hands
 * out whole buffered lines first, reports the end of input once, and only then blocks in
 * waitForConsole. readLine builds on next for modal prompts and parks any tick in timerPending_
 * for takeTimerTick.
 */
#include "consoleinput.h"

#include "consolewait.h"

ConsoleInput::ConsoleInput(int inputFd, int timerFd, int signalFd)
    : inputFd_(inputFd), timerFd_(timerFd), signalFd_(signalFd) {
  // A missing input descriptor counts as already ended, so the first call to next reports
  // endOfInput.
  inputEnded_ = inputFd_ < 0;
}

bool ConsoleInput::takeBufferedLine(std::string& line) {
  const size_t end = buffer_.find('\n');
  if (end != std::string::npos) {
    line.assign(buffer_, 0, end);
    buffer_.erase(0, end + 1);
    return true;
  }
  // Only after the input has ended is a tail without a line feed given as a line; before that, it
  // waits for more bytes.
  if (inputEnded_ && !buffer_.empty()) {
    line.swap(buffer_);
    buffer_.clear();
    return true;
  }
  return false;
}

void ConsoleInput::readInput() {
  if (!readConsoleInput(inputFd_, buffer_)) {
    inputEnded_ = true;
  }
}

ConsoleInput::Event ConsoleInput::next(std::string& line) {
  for (;;) {
    if (signalled_) {
      return Event::signal;
    }
    if (takeBufferedLine(line)) {
      return Event::line;
    }
    if (inputEnded_ && !endReported_) {
      endReported_ = true;
      return Event::endOfInput;
    }
    // Once the input has ended, -1 drops it from the wait so that a closed input does not wake the
    // loop again.
    switch (waitForConsole(signalFd_, timerFd_, inputEnded_ ? -1 : inputFd_)) {
      case ConsoleReady::signal:
        signalled_ = true;
        break;
      case ConsoleReady::timer:
        return Event::timer;
      case ConsoleReady::input:
        readInput();
        break;
    }
  }
}

std::optional<std::string> ConsoleInput::readLine() {
  std::string line;
  for (;;) {
    if (signalled_ || (inputEnded_ && buffer_.empty())) {
      return std::nullopt;
    }
    switch (next(line)) {
      case Event::line:
        return line;
      case Event::timer:
        timerPending_ = true;
        break;
      case Event::endOfInput:
      case Event::signal:
        return std::nullopt;
    }
  }
}

bool ConsoleInput::takeTimerTick() {
  const bool pending = timerPending_;
  timerPending_ = false;
  return pending;
}
