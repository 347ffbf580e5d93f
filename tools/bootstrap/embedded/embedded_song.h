// The embedded song as qmsong_bootstrap sees it: the declarations of the generated header, which
// that program cannot wait for (it compiles the song the header is made from).
#pragma once
#include <cstddef>
#include <cstdint>

extern const std::uint8_t embedded_song[];
extern const std::size_t embedded_song_size;
