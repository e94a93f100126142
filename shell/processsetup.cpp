/*
 * POSIX setup: SIGPIPE is ignored, so a write to a closed socket returns an error.
 */
#include "processsetup.h"

#include <signal.h>
#include <unistd.h>

void prepareProcess() { signal(SIGPIPE, SIG_IGN); }

bool standardInputIsTerminal() { return isatty(STDIN_FILENO) != 0; }
