// The system's part of the console face's input: waiting for standard
// input, the timer and the termination signals together, and reading what
// the input holds. The descriptors are ConsoleInput's (see there).
#pragma once

#include <string>

enum class ConsoleReady { signal, timer, input };

// Waits until one of them is ready. A timer tick is taken (it is not
// reported again); input is left for readConsoleInput. An inputFd of -1 is
// not waited for.
ConsoleReady waitForConsole(int signalFd, int timerFd, int inputFd);

// Appends what input there is to buffer, as UTF-8 with "\n" line ends.
// False at the end of the input.
bool readConsoleInput(int inputFd, std::string& buffer);
