// Runs a test body on every instruction path this processor supports, so that each path is compared
// with the scalar definition wherever the tests run.
#pragma once
#include "synth/cpu_path.h"

#include <gtest/gtest.h>

#include <vector>

// The scalar definition first, then every faster path the processor runs.
inline std::vector<CpuPath> supported_cpu_paths() {
    std::vector<CpuPath> paths;
    for (CpuPath p : {CPU_PATH_SCALAR, CPU_PATH_SSE, CPU_PATH_AVX2})
        if (cpu_path_supported(p)) paths.push_back(p);
    return paths;
}

// Forces a path for its scope and goes back to the detected one afterwards.
struct ForcedCpuPath {
    explicit ForcedCpuPath(CpuPath p) { EXPECT_TRUE(cpu_path_force(p)) << cpu_path_name(p); }
    ~ForcedCpuPath() { cpu_path_force(cpu_path_detect()); }
    ForcedCpuPath(const ForcedCpuPath &) = delete;
    ForcedCpuPath &operator=(const ForcedCpuPath &) = delete;
};
