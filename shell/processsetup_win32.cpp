/*
 * Windows setup: console output uses the UTF-8 code page; the terminal test uses _isatty.
 */
#include "processsetup.h"

#include <io.h>
#include <windows.h>

void prepareProcess() { SetConsoleOutputCP(CP_UTF8); }

bool standardInputIsTerminal() { return _isatty(0) != 0; }
