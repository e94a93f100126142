/*
 * Leaves the limit untouched, since sockets here have no such limit.
 */
#include "descriptorlimit.h"

void dbAllowDescriptorsFor(int /*slots*/) {}
