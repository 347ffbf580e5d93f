// The choice of the primary monitor, apart from how the monitors were found.
#include "platform/monitors.h"

int monitor_choose_primary(const MonitorInfo *monitors, int count) {
    if (monitors == nullptr || count <= 0) return -1;
    for (int i = 0; i < count; ++i)
        if (monitors[i].primary) return i;
    return 0;
}
