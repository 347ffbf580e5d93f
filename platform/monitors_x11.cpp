// Monitors from XRandR, or from FLTK's Xinerama screens when RandR has no monitor list.
#include "platform/monitors_x11.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <X11/extensions/Xrandr.h>

// RandR monitor objects are preferred because they carry the primary mark. The Xinerama fallback
// fills at most `capacity` entries and marks none.
int x11_query_monitors(MonitorInfo *out, int capacity) {
    int count = 0;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // XRRGetMonitors exists only from RandR 1.5, so older servers go straight to the FLTK
    // fallback.
    if (XRRQueryExtension(fl_display, &event_base, &error_base) &&
        XRRQueryVersion(fl_display, &major, &minor) && (major > 1 || (major == 1 && minor >= 5))) {
        int n = 0;
        // True asks only for active monitors.
        XRRMonitorInfo *monitors = XRRGetMonitors(fl_display, RootWindow(fl_display, fl_screen), True, &n);
        for (int i = 0; i < n && count < capacity; ++i) {
            // Monitors with zero or negative size are skipped without taking a slot.
            if (monitors[i].width <= 0 || monitors[i].height <= 0) continue;
            out[count++] = MonitorInfo{monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height,
                                       monitors[i].primary ? 1 : 0};
        }
        if (monitors != nullptr) XRRFreeMonitors(monitors);
    }
    if (count > 0) return count;
    for (int i = 0; i < Fl::screen_count() && count < capacity; ++i) {
        int x, y, w, h;
        Fl::screen_xywh(x, y, w, h, i);
        // No entry is marked primary here, so monitor_choose_primary settles on index 0.
        if (w > 0 && h > 0) out[count++] = MonitorInfo{x, y, w, h, 0};
    }
    return count;
}
