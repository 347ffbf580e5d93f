// The background song: the embedded song, played from 8000 ms on while the window is open.
#pragma once
#include <cstdint>

constexpr std::int32_t BACKGROUND_SONG_START_MS = 8000; // the first sound heard is the song here

// Opens the embedded song with the sound output and starts it at BACKGROUND_SONG_START_MS. Called
// once, at the end of start-up. Without a sound device, or with a song the parser rejects, the
// program goes on silently: nothing is reported.
void start_background_song();
