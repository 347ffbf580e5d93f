// Processor clock reading.
#include "platform/clock.h"

#include <chrono>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

// On x86 this reads the time-stamp counter; elsewhere it returns steady_clock ticks, in whatever
// unit the library uses.
std::uint64_t clock_read_cycles() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}
