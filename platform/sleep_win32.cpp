// Millisecond pause on Windows; the default timer tick (15.6 ms) is too coarse for the player's
// 3 ms and 10 ms pauses, so the first pause raises the system timer resolution to 1 ms for the rest
// of the process.
#include "platform/sleep.h"

#include <windows.h>

#include <timeapi.h>

#include <atomic>

namespace {
std::atomic<bool> resolution_raised{false};
} // namespace

void platform_sleep_ms(int ms) {
    if (!resolution_raised.exchange(true)) timeBeginPeriod(1);
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
}
