// qmsong build: compiles a song source into a song image.
#include "song/song_compiler.h"
#include "tools/qmsong.h"
#include "tools/tool_files.h"

#include <cstdio>
#include <memory>

namespace {

// Reads the source, compiles it in memory, prints every diagnostic, and writes the image only when
// the compiler reported success; unlike qmsong_compile, the closing line names the output file
// that was not written.
int run_build(const std::string &source_path, const std::string &output) {
    std::vector<std::uint8_t> bytes;
    if (int status = qmsong_read_input(source_path, "song source", &bytes)) return status;
    std::vector<SongDiagnostic> diagnostics;
    std::vector<std::uint8_t> image;
    const bool ok = song_compile_image(std::string(bytes.begin(), bytes.end()), &image, &diagnostics);
    // Standard input is named "<stdin>" in the diagnostics, as qmsong_read_song names it.
    const std::string name = source_path == "-" ? "<stdin>" : source_path;
    int errors = 0;
    for (const SongDiagnostic &d : diagnostics) {
        std::fprintf(stderr, "%s\n", song_diagnostic_text(name, d).c_str());
        // Only errors are counted; warnings are printed but not counted, so two errors and three
        // warnings close with "2 errors".
        errors += d.warning ? 0 : 1;
    }
    if (!ok) {
        std::fprintf(stderr, "qmsong: %d error%s; %s not written\n", errors, errors == 1 ? "" : "s",
                     output.c_str());
        return EXIT_USAGE;
    }
    std::string error;
    // A write failure after a successful compile is an input/output failure, status 1, not a
    // rejected source.
    if (!tool_write(output, image.data(), image.size(), &error)) {
        std::fprintf(stderr, "qmsong: %s\n", error.c_str());
        return EXIT_IO;
    }
    return 0;
}

} // namespace

QmsongCommand qmsong_build_command(CLI::App *parent) {
    struct Options {
        std::string source, output;
    };
    auto o = std::make_shared<Options>();
    CLI::App *build = parent->add_subcommand("build", "Compile a song source into a song image.");
    build->add_option("SOURCE", o->source, "Song source file (docs/song-format.md), or - for standard input")
        ->required();
    build->add_option("-o,--output", o->output, "Image file to write, or - for standard output")->required();
    build->footer("Errors and warnings name FILE:LINE:COLUMN. On any error nothing is written (exit 2).");
    // The options are held by a shared_ptr so that the returned lambda keeps them alive after this
    // function returns; CLI11 fills them during parse, before main calls run.
    return {build, [o] { return run_build(o->source, o->output); }};
}
