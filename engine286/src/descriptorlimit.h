// Room for as many open sockets as the HTTP server's slots.
#pragma once

// Every slot may hold a client's socket, beside the program's other
// descriptors (files being served, the database, the listener): raises the
// process's limit, which often defaults to 1024, as far as the system lets.
// Windows has no such limit for sockets.
void dbAllowDescriptorsFor(int slots);
