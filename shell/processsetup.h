// What the process needs from its system before the program runs.
#pragma once

// Linux: a browser that goes away mid-reply must not end the program
// (SIGPIPE). Windows: the console shows the Chinese log lines, written as
// UTF-8, as such.
void prepareProcess();

// Whether standard input is a terminal, where someone types the answers.
bool standardInputIsTerminal();
