// qmsong dump: writes a song source for a song image.
#include "player/song_image.h"
#include "song/song_dump.h"
#include "tools/qmsong.h"
#include "tools/tool_files.h"

#include <cstdio>
#include <memory>

namespace {

// Reads the image bytes, turns them into source text with song_dump, and writes that text; a
// rejected image gives status 2 before anything is written.
int run_dump(const std::string &image_path, const std::string &output) {
    std::vector<std::uint8_t> bytes;
    if (int status = qmsong_read_input(image_path, "song image", &bytes)) return status;
    std::string source, error;
    std::vector<std::string> notes;
    // The raw bytes go to song_dump directly, without song_load, so the player is never opened
    // here.
    if (!song_dump(bytes.data(), bytes.size(), &source, &error, &notes)) {
        std::fprintf(stderr, "qmsong: %s: %s\n", image_path.c_str(), error.c_str());
        return EXIT_USAGE;
    }
    // Notes are printed only after a successful dump, each prefixed with the image path, and they
    // never change the exit status.
    for (const std::string &n : notes)
        std::fprintf(stderr, "qmsong: %s: note: %s\n", image_path.c_str(), n.c_str());
    if (!tool_write(output, source.data(), source.size(), &error)) {
        std::fprintf(stderr, "qmsong: %s\n", error.c_str());
        return EXIT_IO;
    }
    return 0;
}

} // namespace

QmsongCommand qmsong_dump_command(CLI::App *parent) {
    struct Options {
        std::string image, output;
    };
    auto o = std::make_shared<Options>();
    CLI::App *dump = parent->add_subcommand("dump", "Write a song source for a song image.");
    dump->add_option("IMAGE", o->image, "Song image file, or - for standard input")->required();
    dump->add_option("-o,--output", o->output, "Source file to write, or - for standard output")->required();
    dump->footer("Building the source again gives an image that plays exactly as IMAGE.");
    // The lambda shares ownership of the options that CLI11 filled during parse.
    return {dump, [o] { return run_dump(o->image, o->output); }};
}
