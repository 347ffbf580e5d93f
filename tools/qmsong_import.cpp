// qmsong import: a Standard MIDI File as a song source.
#include "song/song_import.h"
#include "tools/qmsong.h"
#include "tools/tool_files.h"

#include <cstdio>
#include <memory>

namespace {

// Reads the MIDI file and, when --patches is given, a patches source, then imports. It prints the
// diagnostics, writes the generated source, and last prints the import's summary line.
int run_import(const std::string &midi_path, const std::string &output, const std::string &patches_path) {
    std::vector<std::uint8_t> midi;
    if (int status = qmsong_read_input(midi_path, "MIDI file", &midi)) return status;
    MidiImportOptions options;
    std::string patches;
    // Without --patches, options.patches keeps MidiImportOptions' default and no second file is
    // read.
    if (!patches_path.empty()) {
        std::vector<std::uint8_t> bytes;
        // The patches file passes the same regular-file and size checks as any other input. A
        // failure returns before the MIDI file is imported.
        if (int status = qmsong_read_input(patches_path, "song source", &bytes)) return status;
        patches.assign(bytes.begin(), bytes.end());
        // options.patches points at this local string, which lives until song_import_midi below
        // has returned.
        options.patches = &patches;
    }
    MidiImportResult result;
    std::string error;
    const bool ok = song_import_midi(midi.data(), midi.size(), options, &result, &error);
    int errors = 0;
    // Diagnostics are printed even when the import fails, before the closing line. Only errors are
    // counted.
    for (const SongDiagnostic &d : result.diagnostics) {
        // Diagnostics are named after patches_path, the source they are reported against, not
        // after the MIDI file.
        std::fprintf(stderr, "%s\n", song_diagnostic_text(patches_path, d).c_str());
        errors += d.warning ? 0 : 1;
    }
    const std::string name = midi_path == "-" ? "standard input" : midi_path;
    // On failure, counted errors are blamed on the patches source. With none, the import's own
    // `error` text is printed against the MIDI file's name.
    if (!ok) {
        if (errors > 0)
            std::fprintf(stderr, "qmsong: %s: %d error%s in the patches source; %s not written\n",
                         patches_path.c_str(), errors, errors == 1 ? "" : "s", output.c_str());
        else
            std::fprintf(stderr, "qmsong: %s: %s\n", name.c_str(), error.c_str());
        return EXIT_USAGE;
    }
    if (!tool_write(output, result.source.data(), result.source.size(), &error)) {
        std::fprintf(stderr, "qmsong: %s\n", error.c_str());
        return EXIT_IO;
    }
    // The summary goes to standard error only after a successful write, so it never mixes with
    // source written to standard output.
    std::fprintf(stderr, "qmsong: %s: %s\n", name.c_str(), result.summary.c_str());
    return 0;
}

} // namespace

QmsongCommand qmsong_import_command(CLI::App *parent) {
    struct Options {
        std::string midi, output, patches;
    };
    auto o = std::make_shared<Options>();
    CLI::App *import = parent->add_subcommand("import", "Write a song source for a Standard MIDI File.");
    import->add_option("MIDI", o->midi, "MIDI file (type 0 or 1, at most 16 MiB), or - for standard input")
        ->required();
    import->add_option("-o,--output", o->output, "Source file to write, or - for standard output")
        ->required();
    import->add_option("--patches", o->patches,
                       "Song source whose patches replace the default patches of the same names (piano, "
                       "chromatic, organ, guitar, bass, strings, ensemble, brass, reed, pipe, lead, pad, "
                       "synth_fx, ethnic, percussive, sound_fx, drums), whose globals are taken over, and "
                       "whose channels {channel: N, patch: NAME} give MIDI channel N+1 that patch");
    import->footer(
        "MIDI channel N plays on song channel N-1 with a default patch for its General MIDI program family "
        "(channel 10: drums). Ticks and tempos are kept exactly. One line on standard error tells what "
        "was imported and what could not be carried over.");
    // The lambda shares ownership of the options filled during parse.
    return {import, [o] { return run_import(o->midi, o->output, o->patches); }};
}
