// Thread priority on Windows: the highest of the normal priorities, which needs no privilege.
#include "platform/thread_priority.h"

#include <windows.h>

void platform_raise_thread_priority() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

void platform_name_thread(const char *) {
    // Thread descriptions need Windows 10; nothing relies on the name.
}
