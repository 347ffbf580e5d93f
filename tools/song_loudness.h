// Loudness of rendered sound as players' tools measure it: EBU R128 integrated loudness, loudness
// range and true peak (libebur128), plus the plain sample peak.
#pragma once

#include <cstddef>

struct LoudnessMeter;

struct Loudness {
    double integrated_lufs;  // gated integrated loudness, LUFS (-HUGE_VAL for silence)
    double range_lu;         // loudness range, LU
    double true_peak_dbtp;   // highest true peak of either side, dBTP (4x oversampled)
    double sample_peak_dbfs; // highest sample of either side, dBFS
};

// A meter for interleaved stereo float frames (full scale 1.0) at `sample_rate`; null when the
// library cannot make one. Tools only: it allocates.
LoudnessMeter *loudness_open(int sample_rate);
// Adds `frames` interleaved stereo frames; false when the library refuses them.
bool loudness_add(LoudnessMeter *meter, const float *frames, std::size_t frames_count);
// The measurement of everything added so far; false when the library cannot compute it.
bool loudness_result(LoudnessMeter *meter, Loudness *out);
void loudness_close(LoudnessMeter *meter);
