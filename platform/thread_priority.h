// Thread priority for the audio thread.
#pragma once

// Raises the calling thread to the highest normal priority where the system allows it; silently
// leaves it as it is otherwise (an unprivileged Linux user cannot raise a thread's priority).
void platform_raise_thread_priority();
