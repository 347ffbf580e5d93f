// Song source compiler: reads a song source (YAML, see docs/song-format.md) and builds the song
// description that the image writer turns into a song image.
#pragma once

#include "player/song_writer.h"

#include <cstdint>
#include <string>
#include <vector>

struct SongDiagnostic {
    int line;   // 1-based; 0 when the message concerns the whole source
    int column; // 1-based
    bool warning;
    std::string message;
};

// "FILE:LINE:COLUMN: error: MESSAGE" (or "warning:"), as compilers write them.
std::string song_diagnostic_text(const std::string &file, const SongDiagnostic &d);

// Compiles `source`. Returns true when no error was found; then `song` is complete and accepted by
// song_write_image. Errors and warnings are appended to `diagnostics` in source order of discovery;
// compilation goes on after an error so that one run reports as many as it can.
bool song_compile(const std::string &source, SongDescription *song, std::vector<SongDiagnostic> *diagnostics);

// Compiles and writes the image: song_compile followed by song_write_image. A writer refusal is
// reported as an error diagnostic without a position.
bool song_compile_image(const std::string &source, std::vector<std::uint8_t> *image,
                        std::vector<SongDiagnostic> *diagnostics);
