/*
 * Tests monitor_choose_primary, which returns the index of the first monitor whose last field is
 * set, or 0 when none is set. It returns -1 for an empty list, and monitor positions play no part
 * in the choice.
 */
#include "platform/monitors.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(PrimaryMonitor, IsTheMarkedOneElseTheFirst) {
    struct Case {
        const char *what;
        std::vector<MonitorInfo> monitors;
        int chosen;
    } cases[] = {
        {"primary on the right of screen 0", {{0, 0, 1920, 1080, 0}, {1920, 0, 3440, 1440, 1}}, 1},
        {"primary first", {{0, 0, 3440, 1440, 1}, {3440, 0, 1920, 1080, 0}}, 0},
        {"none marked: the first screen", {{0, 0, 1920, 1080, 0}, {1920, 0, 3440, 1440, 0}}, 0},
        {"primary left of screen 0", {{0, 0, 2560, 1080, 0}, {-3840, 0, 3840, 1600, 1}}, 1},
        {"three, the middle one primary",
         {{0, 0, 1920, 1200, 0}, {1920, 0, 5120, 1440, 1}, {7040, 0, 1920, 1200, 0}},
         1},
        {"two marked: the first of them",
         {{0, 0, 800, 600, 0}, {800, 0, 1920, 1200, 1}, {0, 600, 640, 480, 1}},
         1},
        {"one monitor", {{0, 0, 3840, 1600, 0}}, 0},
        {"no monitors", {}, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(monitor_choose_primary(c.monitors.data(), static_cast<int>(c.monitors.size())), c.chosen)
            << c.what;
    }
    // A null array gives -1 even with a nonzero count.
    EXPECT_EQ(monitor_choose_primary(nullptr, 3), -1);
}

} // namespace
