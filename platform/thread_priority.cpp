// Thread priority: a nice value two steps above normal, as far as the system lets us.
#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

void platform_raise_thread_priority() {
    // On Linux the nice value is per thread when given the thread's id.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, -2);
}
