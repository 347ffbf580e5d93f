// The instruction path of the synthesizer's per-sample loops: the scalar definition, four lanes (SSE)
// or eight lanes (AVX2). Every path runs the same IEEE single-precision operations per sample in the
// same order, so all give the same bits; the choice only changes speed. The best path the processor
// and the build offer is chosen once, at start.
#pragma once
#include <cstdint>

enum CpuPath : std::int32_t {
    CPU_PATH_SCALAR = 0, // one sample at a time: the reference
    CPU_PATH_SSE = 1,    // four lanes
    CPU_PATH_AVX2 = 2,   // eight lanes
};

// Eight-lane code exists only on x86-64 outside Windows: the Windows compiler does not align the
// stack for 32-byte spills, so an AVX2 function there may fault.
#if defined(__x86_64__) && !defined(_WIN32)
#define QM_HAVE_AVX2_PATH 1
#else
#define QM_HAVE_AVX2_PATH 0
#endif

// Brackets a region compiled for AVX2 (without FMA: the build never fuses); functions defined between
// them must run only when cpu_path_current() is CPU_PATH_AVX2.
#if defined(__clang__)
#define QM_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define QM_AVX2_END _Pragma("clang attribute pop")
#else
#define QM_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define QM_AVX2_END _Pragma("GCC pop_options")
#endif

// The best path this processor and build support.
CpuPath cpu_path_detect();

// The path in use: cpu_path_detect() unless a test or benchmark forced another.
CpuPath cpu_path_current();

// Tests and benchmarks only: use `path` from now on. Returns false, and changes nothing, when the
// processor or build cannot run it.
bool cpu_path_force(CpuPath path);

// True when `path` can run here.
bool cpu_path_supported(CpuPath path);

// "scalar", "sse" or "avx2".
const char *cpu_path_name(CpuPath path);
