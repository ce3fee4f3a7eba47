#include "raster/PageTime.h"

#include <sys/resource.h>
#include <time.h>

#include <cmath>
#include <cstdlib>

namespace Brindle::Runtime::Raster {
namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// The thread's own CPU time, and that of the children reaped so far: pages
// are drawn on one thread each, and a JPEG XR image is decoded in a child
// process that the drawing thread waits for.
double CpuSeconds() {
    double seconds = 0;
    timespec thread{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread) == 0)
        seconds += static_cast<double>(thread.tv_sec) + static_cast<double>(thread.tv_nsec) / 1e9;
    rusage children{};
    if (getrusage(RUSAGE_CHILDREN, &children) == 0) seconds += Seconds(children.ru_utime) + Seconds(children.ru_stime);
    return seconds;
}

}  // namespace

double PageSecondsFromEnvironment() {
    if (const char* value = std::getenv(PageSecondsVariable); value && *value) {
        char* end = nullptr;
        const double parsed = std::strtod(value, &end);
        // Anything but a finite number of seconds above 0 keeps the default.
        if (end && *end == '\0' && std::isfinite(parsed) && parsed > 0) return parsed;
    }
    return DefaultPageSeconds;
}

PageClock::PageClock() : start(CpuSeconds()) {}

double PageClock::Seconds() const { return CpuSeconds() - start; }

}  // namespace Brindle::Runtime::Raster
