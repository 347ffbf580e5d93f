// Thread priority and name for the audio thread.
#pragma once

// Raises the calling thread to the highest normal priority where the system allows it; silently
// leaves it as it is otherwise (an unprivileged Linux user cannot raise a thread's priority).
void platform_raise_thread_priority();

// Names the calling thread (at most 15 characters) so that top, gdb and the benchmarks can tell it
// apart from the sound device's own thread; does nothing where threads have no names.
void platform_name_thread(const char *name);
