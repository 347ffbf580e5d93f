// qmfix: sets the aspect ratio of Quillmoor's qm.exe for a chosen screen resolution.
//
// The window takes no arguments; --version and --help answer without opening a display so that
// installers and scripts can probe the program.
#include "app/main_window.h"
#include "platform/ui.h"
#include "qm_version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc > 1) {
        ui_use_parent_console();
        if (std::strcmp(argv[1], "--version") == 0) {
            std::printf("qmfix %s\n", QM_VERSION);
            return 0;
        }
        if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
            std::printf("Usage: qmfix [--version | --help]\n"
                        "Opens the Quillmoor Widescreen Fix window; it takes no other arguments.\n");
            return 0;
        }
        std::fprintf(stderr, "qmfix: unknown argument '%s' (try --help)\n", argv[1]);
        return 2;
    }
    return app_main();
}
