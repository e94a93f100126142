// Winsock must be started once in a process before any socket call.
// Windows sources only.
#pragma once

// Starts Winsock 2.2 on the first call; true when it is running.
bool dbStartWinsock();
