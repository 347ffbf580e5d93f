// Launch-to-window timer: starts a program N times and, for each launch, measures on the monotonic
// clock the time from just before exec to the moment its window titled TITLE is mapped and to its
// first drawn frame (the first XDamage report on that window after the map: a double-buffered
// window is drawn in one copy). Events are waited for with poll on the X connection, so the
// resolution is that of the scheduler, not of a polling interval.
//
// With SOUND_FILE set (the file SDL's disk driver writes, SDL_DISKAUDIOFILE), also the moment the
// sound device got its first data: the song's output has started. That file is removed before each
// launch and looked at every millisecond until the first frame, every half millisecond after it.
//
// Usage: [SOUND_FILE=PATH] window_probe TITLE RUNS PROGRAM [ARGS...]
// Prints one line per launch and then the medians and ranges. Exits 1 when a window was not drawn
// (or the sound did not start) within 30 s.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr double TIMEOUT_MS = 30000.0;

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

bool has_title(Display *display, Window window, const char *title) {
    char *name = nullptr;
    const bool same =
        XFetchName(display, window, &name) != 0 && name != nullptr && std::strcmp(name, title) == 0;
    if (name) XFree(name);
    return same;
}

struct Launch {
    double map_ms;
    double frame_ms;
    double sound_ms; // -1 when not watched
};

bool has_data(const char *path) {
    struct stat info;
    return stat(path, &info) == 0 && info.st_size > 0;
}

// Ignores errors about windows that are gone before the probe looked at them.
int ignore_error(Display *, XErrorEvent *) {
    return 0;
}

bool launch(Display *display, int damage_event, char **argv, const char *title, const char *sound_file,
            Launch *result) {
    const Window root = DefaultRootWindow(display);
    if (sound_file) unlink(sound_file);
    XSync(display, True); // nothing left over from the previous launch
    const double start = now_ms();
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(ConnectionNumber(display));
        // What the program prints (SDL's disk driver announces itself) is not the probe's output.
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
        }
        execvp(argv[0], argv);
        _exit(127);
    }
    std::vector<Damage> damages;
    Window shown = 0;
    result->map_ms = result->frame_ms = result->sound_ms = -1.0;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    while (result->frame_ms < 0.0 && now_ms() - start < TIMEOUT_MS) {
        // The sound may start before the window is drawn: looked at every millisecond meanwhile.
        const bool watching = sound_file && result->sound_ms < 0.0;
        if (watching && has_data(sound_file)) result->sound_ms = now_ms() - start;
        if (XPending(display) == 0) {
            poll(&fd, 1, watching ? 1 : 100);
            continue;
        }
        XEvent e;
        XNextEvent(display, &e);
        const double at = now_ms();
        if (e.type == CreateNotify && e.xcreatewindow.parent == root) {
            // Watched from its creation, so that no drawing after the map is missed.
            damages.push_back(XDamageCreate(display, e.xcreatewindow.window, XDamageReportNonEmpty));
            XFlush(display);
        } else if (e.type == MapNotify && shown == 0 && has_title(display, e.xmap.window, title)) {
            shown = e.xmap.window;
            result->map_ms = at - start;
        } else if (e.type == damage_event + XDamageNotify) {
            const auto *d = reinterpret_cast<XDamageNotifyEvent *>(&e);
            XDamageSubtract(display, d->damage, None, None);
            if (shown != 0 && d->drawable == shown) result->frame_ms = at - start;
        }
    }
    for (Damage d : damages) XDamageDestroy(display, d);
    if (sound_file && result->frame_ms >= 0.0 && result->sound_ms < 0.0) {
        const timespec half_ms{0, 500000};
        while (now_ms() - start < TIMEOUT_MS) {
            if (has_data(sound_file)) {
                result->sound_ms = now_ms() - start;
                break;
            }
            nanosleep(&half_ms, nullptr);
        }
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    return result->frame_ms >= 0.0 && (!sound_file || result->sound_ms >= 0.0);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

void summary(const char *what, const std::vector<double> &v) {
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    std::printf("%s: median %.1f ms, range %.1f .. %.1f ms over %zu launches\n", what, median(v), *low, *high,
                v.size());
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: window_probe TITLE RUNS PROGRAM [ARGS...]\n");
        return 2;
    }
    const char *title = argv[1];
    const int runs = std::atoi(argv[2]);
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "window_probe: cannot open the display\n");
        return 1;
    }
    int damage_event = 0, damage_error = 0;
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
        std::fprintf(stderr, "window_probe: the X server has no DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(ignore_error);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    const char *sound_file = std::getenv("SOUND_FILE");
    if (sound_file && !*sound_file) sound_file = nullptr;
    std::vector<double> maps, frames, sounds;
    for (int i = 0; i < runs; ++i) {
        Launch l{};
        if (!launch(display, damage_event, argv + 3, title, sound_file, &l)) {
            std::fprintf(stderr, "window_probe: no window titled \"%s\" was drawn%s\n", title,
                         sound_file ? ", or the sound did not start" : "");
            return 1;
        }
        std::printf("launch %d: mapped after %.1f ms, first frame after %.1f ms", i + 1, l.map_ms,
                    l.frame_ms);
        if (sound_file) std::printf(", sound started after %.1f ms", l.sound_ms);
        std::printf("\n");
        maps.push_back(l.map_ms);
        frames.push_back(l.frame_ms);
        sounds.push_back(l.sound_ms);
    }
    summary("window mapped", maps);
    summary("first frame", frames);
    if (sound_file) summary("sound started", sounds);
    XCloseDisplay(display);
    return 0;
}
