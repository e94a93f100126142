/*
 * Thread ids and a lower priority through the Windows thread API.
 */
#include <windows.h>

#include "sync.h"

uint64_t dbThread::currentId() { return GetCurrentThreadId(); }

void dbThread::lowerCurrentPriority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }
