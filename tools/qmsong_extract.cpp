// qmsong extract: the embedded song image, written to a file or standard output.
#include "embedded/embedded_song.h"
#include "tools/qmsong.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Writes the embedded bytes with stdio directly: "-" means standard output, anything else a file
// created or truncated in binary mode.
int run_extract(const std::string &output) {
    const bool to_stdout = output == "-";
    std::FILE *f = to_stdout ? stdout : std::fopen(output.c_str(), "wb");
    // The write counts as done only when fwrite took every byte.
    bool ok = f != nullptr && std::fwrite(embedded_song, 1, embedded_song_size, f) == embedded_song_size;
    // Standard output is flushed rather than closed; a file is closed. A failure there also fails
    // the command, and the call still runs when the fwrite already failed.
    if (f) ok = (to_stdout ? std::fflush(f) : std::fclose(f)) == 0 && ok;
    if (!ok) {
        // errno comes from whichever call failed last.
        std::fprintf(stderr, "qmsong: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
        return EXIT_IO;
    }
    return 0;
}

} // namespace

QmsongCommand qmsong_extract_command(CLI::App *parent) {
    auto output = std::make_shared<std::string>();
    CLI::App *extract = parent->add_subcommand("extract", "Write the embedded song image to a file.");
    extract->add_option("-o,--output", *output, "Output file, or - for standard output")->required();
    return {extract, [output] { return run_extract(*output); }};
}
