#include "platform/display_scale.h"

#include <gtest/gtest.h>

namespace {

TEST(DisplayScale, TakesGdkThenQtThenXftDpi) {
    struct Case {
        const char *gdk, *qt;
        double xft_dpi;
        double scale;
    } cases[] = {
        {nullptr, nullptr, 0, 1.0},    // nothing set
        {nullptr, nullptr, 96, 1.0},   // the designed size
        {nullptr, nullptr, 144, 1.5},  //
        {nullptr, nullptr, 192, 2.0},  //
        {nullptr, nullptr, 120, 1.25}, //
        {nullptr, nullptr, 97, 1.0},   // near 96: not resampled for 1 %
        {nullptr, nullptr, 110, 1.25}, // quarter steps
        {nullptr, nullptr, 72, 1.0},   // never smaller than designed
        {nullptr, nullptr, 960, 4.0},  // at most 4
        {"2", nullptr, 96, 2.0},       // GDK_SCALE wins over Xft.dpi
        {"2", "1.5", 0, 2.0},          // and over QT_SCALE_FACTOR
        {"1.5", nullptr, 192, 2.0},    // GTK takes whole numbers only
        {"0", "1.5", 0, 1.5},          //
        {"", "1.75", 96, 1.75},        //
        {"abc", "2x", 144, 1.5},       // unreadable: not set
        {"nan", "inf", 0, 1.0},        //
        {"-2", "-1", 0, 1.0},          //
        {" 2", nullptr, 0, 2.0},       // strtod skips leading blanks
        {nullptr, nullptr, -96, 1.0},  //
    };
    for (const Case &c : cases) {
        EXPECT_EQ(display_scale_factor(c.gdk, c.qt, c.xft_dpi), c.scale)
            << (c.gdk ? c.gdk : "-") << " " << (c.qt ? c.qt : "-") << " " << c.xft_dpi;
    }
}

TEST(DisplayScale, ScalesEdgesSoThatTouchingControlsStillTouch) {
    // The side picture (315..500) and the window's right edge at 1.25: both end at 625.
    EXPECT_EQ(display_scale_edge(315, 1.25), 394);
    EXPECT_EQ(display_scale_edge(500, 1.25), 625);
    EXPECT_EQ(display_scale_edge(47, 1.5), 71); // 70.5 rounds away from zero
    EXPECT_EQ(display_scale_edge(460, 2.0), 920);
    EXPECT_EQ(display_scale_edge(130, 1.0), 130);
}

} // namespace
