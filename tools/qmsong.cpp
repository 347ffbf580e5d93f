// qmsong: inspect a song image, render it offline or play it, through the same player, synthesizer
// and sound output the patcher plays it with. Each subcommand lives in its own file, tools/qmsong_<name>.cpp.
//
// Exit status: 0 success, 1 input/output failure, 2 bad arguments or a rejected image.
#include "tools/qmsong.h"
#include "qm_version.h"

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char **argv) {
#ifdef _WIN32
    // Song images and audio files go through standard input and output byte for byte, not as text.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    CLI::App app{"Compile, inspect, render and play qmfix songs, and import MIDI files (the embedded song "
                 "when no SONG is given)."};
    app.require_subcommand(1);
    app.set_version_flag("--version", "qmsong " QM_VERSION);
    const QmsongCommand commands[] = {
        qmsong_info_command(&app),
        qmsong_render_command(&app),
        qmsong_build_command(&app),
        qmsong_dump_command(&app),
        qmsong_play_command(&app),
        qmsong_extract_command(&app),
        qmsong_import_command(&app),
    };

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "qmsong: %s (try --help)\n", e.what());
        return EXIT_USAGE;
    }
    for (const QmsongCommand &c : commands)
        if (c.app->parsed()) return c.run();
    return EXIT_USAGE;
}
