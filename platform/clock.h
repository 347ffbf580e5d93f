// Free-running high-resolution clock, read to seed the synthesizer's sample-and-hold LFOs while
// playing (the player hands it to the synthesizer as its seed source).
#pragma once
#include <cstdint>

// A reading of the processor's cycle counter (or the finest monotonic clock where there is none).
// Successive readings differ from run to run.
std::uint64_t clock_read_cycles();
