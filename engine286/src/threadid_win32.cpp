#include <windows.h>

#include "sync.h"

uint64_t dbThread::currentId() { return GetCurrentThreadId(); }
