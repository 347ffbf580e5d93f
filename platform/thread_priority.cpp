// Thread priority (a nice value two steps above normal, as far as the system lets us) and name.
#include "platform/thread_priority.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

void platform_raise_thread_priority() {
    // On Linux the nice value is per thread when given the thread's id.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, -2);
}

void platform_name_thread(const char *name) {
    (void)::pthread_setname_np(::pthread_self(), name);
}
