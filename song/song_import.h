// MIDI file importer: a Standard MIDI File (type 0 or 1, any PPQ) read with libsmf and written as a song
// source. Ticks and tempos are kept exactly (the song's ticks per beat is the file's PPQ); MIDI channel
// N plays on song channel N-1 with a patch chosen by its General MIDI program family, or one a patches
// source maps to it.
#pragma once

#include "song/song_compiler.h"
#include "song/song_midi_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct MidiImportOptions {
    // A song source whose `patches` replace the default patches of the same names (and add others),
    // whose `globals` are taken over, and whose `channels` entries (`channel: N`, `patch: NAME`) give
    // MIDI channel N+1 that patch for the whole song. Null: the defaults only.
    const std::string *patches = nullptr;
};

struct MidiImportResult {
    std::string source;                      // the song source, accepted by song_compile
    std::string summary;                     // one line: what was imported, what was not carried over
    std::vector<SongDiagnostic> diagnostics; // about the patches source
};

// Imports the `size` bytes at `data`. Returns false with a one-line `error` when the file is refused
// (not a MIDI file, truncated, type 2, SMPTE time, more than MIDI_FILE_SIZE_MAX bytes, what libsmf
// cannot read, a song the image cannot hold) or when the patches source has errors (in diagnostics).
bool song_import_midi(const std::uint8_t *data, std::size_t size, const MidiImportOptions &options,
                      MidiImportResult *result, std::string *error);
