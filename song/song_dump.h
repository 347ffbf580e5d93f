// Song decompiler: writes a song source for any valid song image. The music comes out as flat
// per-channel events (the image keeps no patterns), the patches and globals by name.
//
// Compiling the source gives an image that plays exactly as the original; for images the compiler
// wrote it gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What a caller that made the image itself knows better than the image: the names of its patches
// (program p is patches[p]; programs past the list are called programN) and the comment that opens
// the source (whole lines, each ending with a newline).
struct SongDumpNaming {
    std::vector<std::string> patches;
    std::string header;
};

// Writes the source of the `size` bytes at `image` into `source`. Returns false with a one-line
// `error` when the image is rejected. `notes` receives what the source cannot carry over exactly
// (events the player would never send, sections laid out otherwise than the compiler lays them out).
bool song_dump(const std::uint8_t *image, std::size_t size, std::string *source, std::string *error,
               std::vector<std::string> *notes, const SongDumpNaming *naming = nullptr);
