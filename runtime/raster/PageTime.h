#pragma once
// The time a page's drawing may take: CPU seconds, counted from the start of
// RasterizeRect on the thread that draws the page (and the helper processes
// it waits for, such as the JPEG XR decoder's), checked wherever the
// drawing asks whether to go on. A page past it ends with
// HRESULT_FROM_WIN32(ERROR_TIMEOUT) and a reason that names the page, so
// that no page, however its markup is made, holds a print server's CPU for
// long.

namespace Brindle::Runtime::Raster {

// The default in seconds, and the environment variable that replaces it (a
// number of seconds greater than 0, fractions allowed). The slowest page of
// the corpus takes under 2 s (docs/limits.md).
inline constexpr double DefaultPageSeconds = 60;
inline constexpr const char* PageSecondsVariable = "BRINDLE_PAGE_SECONDS";

// The bound from BRINDLE_PAGE_SECONDS, else the default.
double PageSecondsFromEnvironment();

// CPU seconds this thread and its waited-for children have used since the
// clock was made.
class PageClock {
public:
    PageClock();
    double Seconds() const;

private:
    double start;
};

}  // namespace Brindle::Runtime::Raster
