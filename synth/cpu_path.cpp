#include "synth/cpu_path.h"

#include <atomic>

namespace {

CpuPath detect() {
#if QM_HAVE_AVX2_PATH
    __builtin_cpu_init(); // may run before the runtime's own constructor has
    if (__builtin_cpu_supports("avx2")) return CPU_PATH_AVX2;
#endif
    return CPU_PATH_SSE; // four lanes of GCC vectors build on every target (SSE2 is x86-64's base)
}

// Read on the audio thread at every frame; set once at start and by tests between renders.
std::atomic<std::int32_t> active{detect()};

} // namespace

CpuPath cpu_path_detect() {
    return detect();
}

CpuPath cpu_path_current() {
    return static_cast<CpuPath>(active.load(std::memory_order_relaxed));
}

bool cpu_path_supported(CpuPath path) {
    return path >= CPU_PATH_SCALAR && path <= detect();
}

bool cpu_path_force(CpuPath path) {
    if (!cpu_path_supported(path)) return false;
    active.store(path, std::memory_order_relaxed);
    return true;
}

const char *cpu_path_name(CpuPath path) {
    switch (path) {
    case CPU_PATH_SCALAR:
        return "scalar";
    case CPU_PATH_SSE:
        return "sse";
    case CPU_PATH_AVX2:
        return "avx2";
    }
    return "unknown";
}
