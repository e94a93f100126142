#include "winsockstart.h"

#include <winsock2.h>

bool dbStartWinsock() {
  // Never stopped: sockets may be in use until the process ends.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}
