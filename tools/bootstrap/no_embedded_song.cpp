// qmsong_bootstrap's embedded song: none (size 0), so it is refused if a command ever falls back on it.
#include "embedded/embedded_song.h"

alignas(16) extern const std::uint8_t embedded_song[1] = {0};
extern const std::size_t embedded_song_size = 0;
