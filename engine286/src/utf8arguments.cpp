#include "utf8arguments.h"

Utf8Arguments::Utf8Arguments(int& /*argc*/, char**& /*argv*/) {}
