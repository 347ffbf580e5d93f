// Reading the desktop's scale settings.
#include "platform/display_scale.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr double MIN_SCALE = 1.0;
constexpr double MAX_SCALE = 4.0; // the largest step desktops offer

// The number in `text` when the whole text is one finite number greater than 0, else 0.
double positive_number(const char *text) {
    if (text == nullptr || *text == '\0') return 0;
    char *end = nullptr;
    double value = std::strtod(text, &end);
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0' || !std::isfinite(value) || value <= 0) return 0;
    return value;
}

} // namespace

double display_scale_factor(const char *gdk_scale, const char *qt_scale_factor, double xft_dpi) {
    double scale = 0;
    double gdk = positive_number(gdk_scale);
    // GTK reads GDK_SCALE as a whole number only.
    if (gdk >= 1 && gdk == std::floor(gdk)) {
        scale = gdk;
    } else if (double qt = positive_number(qt_scale_factor); qt > 0) {
        scale = qt;
    } else if (std::isfinite(xft_dpi) && xft_dpi > 0) {
        scale = xft_dpi / 96.0;
    }
    if (scale <= 0) return MIN_SCALE;
    scale = std::round(scale * 4.0) / 4.0;
    return scale < MIN_SCALE ? MIN_SCALE : scale > MAX_SCALE ? MAX_SCALE : scale;
}

int display_scale_edge(int position, double scale) {
    return static_cast<int>(std::lround(position * scale));
}
