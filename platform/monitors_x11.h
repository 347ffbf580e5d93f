// The desktop's monitors as the X server reports them (part of the FLTK window layer).
#pragma once
#include "platform/monitors.h"

// Fills out[0..capacity) with the monitors of FLTK's open display: RandR 1.5 monitors with their
// primary mark, else the screens FLTK knows (Xinerama), none marked. Returns the count (0: none).
int x11_query_monitors(MonitorInfo *out, int capacity);
