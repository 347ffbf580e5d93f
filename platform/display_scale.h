// The desktop's scale factor for programs that are scaled as a whole (laid out at 96 dpi).
#pragma once

// The factor by which a window laid out for 96 dpi is enlarged, from the desktop's settings:
// GDK_SCALE when set to a whole number from 1 up, else QT_SCALE_FACTOR when set to a number, else
// Xft.dpi / 96 (`xft_dpi` 0 or less: not set). Null or unreadable texts count as not set. The result
// is rounded to a quarter step (the steps desktops offer: 1, 1.25, 1.5, ...) and kept within 1 to 4:
// a window never shrinks below its designed size.
double display_scale_factor(const char *gdk_scale, const char *qt_scale_factor, double xft_dpi);

// `length` pixels of the 96-dpi layout at `scale`. Edges are scaled, not sizes, so that controls
// that touch at 96 dpi still touch: a box from a to a + n spans
// display_scale_edge(a) .. display_scale_edge(a + n).
int display_scale_edge(int position, double scale);
