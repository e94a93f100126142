// A plain HTTP client on the loopback interface, for tests that talk to a
// server (a page server of the test or a started tavro).
#pragma once

#include "support/rawsocket.h"

#include <string>
#include <string_view>

// 127.0.0.1:port.
sockaddr_in loopbackAddress(int port);

// A loopback port that nothing listens on right now (another process may
// still take it before the test does).
int freeLoopbackPort();

// A connection (a rawsocket) to 127.0.0.1:port from the loopback address
// from (any of 127.0.0.0/8: a second address is a second computer to the
// server), or -1 when refused. Reads and writes give up after 30 seconds.
int connectLoopback(int port, const char* from = "127.0.0.1");

// Sends request on a new connection and returns all the server sends until
// it closes the connection; empty when the connection was refused.
std::string loopbackExchange(int port, std::string_view request, const char* from = "127.0.0.1");

// The body of an HTTP reply (after the first empty line).
std::string replyBody(const std::string& reply);
