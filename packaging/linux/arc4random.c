// arc4random for the portable programs. The static libstdc++ refers to it (from std::random_device,
// which the programs never use) and glibc has it only since 2.36; defining it here with getrandom
// (glibc 2.25) lets the programs start on glibc 2.34, the floor set by __libc_start_main.
#include <errno.h>
#include <stdint.h>
#include <sys/random.h>

uint32_t arc4random(void) {
    uint32_t value = 0;
    while (getrandom(&value, sizeof value, 0) != (ssize_t)sizeof value && errno == EINTR) {
    }
    return value;
}
