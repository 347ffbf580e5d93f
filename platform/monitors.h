// Which of the desktop's monitors is the primary one.
#pragma once

// One monitor of the desktop, in pixels of the whole desktop.
struct MonitorInfo {
    int x, y;          // top-left corner
    int width, height; // current mode
    int primary;       // 1 when the desktop marks it as its primary monitor
};

// Index of the primary monitor in monitors[0..count): the first one marked primary; when none is
// marked, monitor 0 (the first screen). -1 when there are no monitors.
int monitor_choose_primary(const MonitorInfo *monitors, int count);
