// libFuzzer target: untrusted song sources through the compiler. A source that compiles must give an
// image that the player accepts and that comes back byte for byte through dump and build.
#include "player/song_image.h"
#include "song/song_compiler.h"
#include "song/song_dump.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string source(reinterpret_cast<const char *>(data), size);
    std::vector<std::uint8_t> image;
    std::vector<SongDiagnostic> diagnostics;
    if (!song_compile_image(source, &image, &diagnostics)) return 0;
    static SongLayout layout;
    if (!parse_song_image(&layout, image.data(), image.size())) std::abort();
    std::string again, error;
    std::vector<std::string> notes;
    if (!song_dump(image.data(), image.size(), &again, &error, &notes)) std::abort();
    std::vector<std::uint8_t> rebuilt;
    diagnostics.clear();
    if (!song_compile_image(again, &rebuilt, &diagnostics) || rebuilt != image) std::abort();
    return 0;
}
