// libFuzzer target: untrusted MIDI files through the importer (and libsmf under it). Every source it
// writes must compile to an image the player accepts.
#include "player/song_image.h"
#include "song/song_compiler.h"
#include "song/song_import.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    MidiImportResult result;
    std::string error;
    if (!song_import_midi(data, size, MidiImportOptions{}, &result, &error)) return 0;
    std::vector<std::uint8_t> image;
    std::vector<SongDiagnostic> diagnostics;
    if (!song_compile_image(result.source, &image, &diagnostics)) std::abort();
    static SongLayout layout;
    if (!parse_song_image(&layout, image.data(), image.size())) std::abort();
    return 0;
}
