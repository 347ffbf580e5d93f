// Compiles a unit's vector loops once per instruction path: the file named by QM_LANES_BODY, after
// synth/lanes.h, in namespace sse (LANES 4) and, where the build has eight-lane code, in namespace
// avx2 (LANES 8, compiled for AVX2). Both namespaces are internal to the including file, so no
// definition of one path can stand in for the other's at link time. QM_LANES(fn, ...) then calls the
// current path's fn, or gives 0 (no sample done) on the scalar path. Include once per .cpp, after
// synth/cpu_path.h, synth/numeric.h and <immintrin.h>.
#ifndef QM_LANES_BODY
#error "define QM_LANES_BODY before including synth/lanes_paths.h"
#endif

namespace {
namespace sse {
#define LANES 4
#include "synth/lanes.h"
#include QM_LANES_BODY
#undef LANES
} // namespace sse
} // namespace

#if QM_HAVE_AVX2_PATH
QM_AVX2_BEGIN
namespace {
namespace avx2 {
#define LANES 8
#include "synth/lanes.h"
#include QM_LANES_BODY
#undef LANES
} // namespace avx2
} // namespace
QM_AVX2_END

#define QM_LANES(fn, ...)                                                                                    \
    (cpu_path_current() == CPU_PATH_AVX2  ? avx2::fn(__VA_ARGS__)                                            \
     : cpu_path_current() == CPU_PATH_SSE ? sse::fn(__VA_ARGS__)                                             \
                                          : 0)
#else
#define QM_LANES(fn, ...) (cpu_path_current() == CPU_PATH_SSE ? sse::fn(__VA_ARGS__) : 0)
#endif
