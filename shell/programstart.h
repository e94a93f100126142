// The program's start, shared by its builds. tavro shows its window where
// there is a display and runs its console face elsewhere; tavro-console
// (built for Windows, where tavro.exe is a window program that a double
// click starts) always runs the console face. The program takes no
// command-line option: which program file is started makes the choice.
#pragma once

#include <optional>
#include <string>

class dbDatabase;
class ServerControl;
class ShellFace;
class tavroDatabase;
class TerminationSignals;

// Runs the window face over the program's parts to its end and gives its
// exit status; nothing, without having shown anything, when there is no
// display for it.
using WindowRunner = std::optional<int> (*)(ServerControl& server, tavroDatabase& database,
                                            const TerminationSignals& signals);

// Runs the program to its end, in the window when runWindow shows one
// (null: the console face only), and ends the process with its status.
[[noreturn]] void runProgram(WindowRunner runWindow);

// What every face does first: its log tells of fatal engine errors and of
// failed and refused logins.
void logTo(dbDatabase& database, ShellFace& face);

// The folder the program was started in, as UTF-8.
std::string currentDirectory();
