#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sync.h"

uint64_t dbThread::currentId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }

// Niceness 10: a tenth of a normal thread's share when both want a core.
void dbThread::lowerCurrentPriority() { setpriority(PRIO_PROCESS, static_cast<id_t>(currentId()), 10); }
