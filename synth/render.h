// The synthesizer's audio entry point: hands out the samples of internal frames of frame_length
// samples in whatever block sizes the caller asks for, computing a frame whenever the previous one is
// used up, so the block size never changes the sound.
#pragma once
#include <cstdint>

struct SynthState;

// Delivers `count` stereo samples (full scale 1.0). Without `out_right`, `out` receives 2 x count
// floats interleaved left, right; with it, `out` receives the count left samples and `out_right` the
// count right ones. add 0 overwrites, any other value adds to what is there. A count of 0 (or less)
// touches nothing. MIDI processed between calls takes effect at the next frame boundary. Runs in the
// synthesizer's numeric environment and restores the caller's on return.
void synth_render(SynthState *s, float *out, std::int32_t count, float *out_right, int add);

// Computes one frame into main_bus: refresh and tick every voice in use (freeing the finished ones),
// refresh all channels, then mix. Sets the frame's remaining count to frame_length. synth_render calls
// it inside the synthesizer's numeric environment; other callers (tests) provide that themselves.
void synth_render_frame(SynthState *s);

// Renders one frame of frame_length samples into main_bus: every channel that holds a voice (its
// voices, the speech voice on SPEECH_CHANNEL, the channel strip), then the global chain.
void mix_frame(SynthState *s);

// The sound of every voice in use that reads no aux bus (n = frame_length samples): such a voice
// depends on nothing but itself, so voices of all channels share the filters' vector lanes. On the
// vector paths each channel whose voices all read no aux bus also gets its mix here: its block in
// channel_blocks is cleared and its voices added in voice order as they leave their DC filters, and
// mixed[ch] becomes 1. Every other voice's sound stays in voice_sound[v], up to and including its
// amplitude ramp, for its channel's turn (mixed[ch] 0; always so on the scalar path). mix_frame calls
// it before mixing any channel; nothing writes a mixed channel's block until that channel's turn.
void synth_render_independent_voices(SynthState *s, std::int32_t n, std::uint8_t mixed[]);
