// libFuzzer target: untrusted song images through the decompiler. Every source it writes must compile.
#include "song/song_compiler.h"
#include "song/song_dump.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string source, error;
    std::vector<std::string> notes;
    if (!song_dump(data, size, &source, &error, &notes)) return 0;
    std::vector<std::uint8_t> image;
    std::vector<SongDiagnostic> diagnostics;
    if (!song_compile_image(source, &image, &diagnostics)) std::abort();
    return 0;
}
