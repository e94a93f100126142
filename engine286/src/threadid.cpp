#include <sys/syscall.h>
#include <unistd.h>

#include "sync.h"

uint64_t dbThread::currentId() { return static_cast<uint64_t>(syscall(SYS_gettid)); }
