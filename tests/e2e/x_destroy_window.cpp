// Destroys an X window by id, as another program (a task manager, a careless tool) might:
//   x_destroy_window <window id>
// Exits 0 when the request was accepted by the server.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {
int failed = 0;
int on_error(Display *display, XErrorEvent *e) {
    char text[128];
    XGetErrorText(display, e->error_code, text, sizeof text);
    std::fprintf(stderr, "x_destroy_window: the server refused: %s\n", text);
    failed = 1;
    return 0;
}
} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: x_destroy_window <window id>\n", stderr);
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("x_destroy_window: cannot open the display\n", stderr);
        return 1;
    }
    XSetErrorHandler(on_error);
    XDestroyWindow(display, static_cast<Window>(std::strtoul(argv[1], nullptr, 0)));
    XSync(display, False);
    XCloseDisplay(display);
    return failed;
}
