#pragma once
// The memory one job may hold at once: a setting of the process, read from
// the environment, that the rasterizer's budget and the global memory
// blocks (the filter's copies of the parts it reads) are both held to.

#include <cstdint>

namespace Brindle::Runtime {

// The default in MiB, and the environment variable that replaces it (a
// whole number of MiB, at least 16).
inline constexpr std::uint64_t DefaultMemoryBudgetMiB = 1024;
inline constexpr const char* MemoryBudgetVariable = "BRINDLE_MEMORY_MB";

// The budget in bytes from BRINDLE_MEMORY_MB, else the default.
std::uint64_t MemoryBudgetFromEnvironment();

// What one point of a geometry is counted as: its outline piece (56 bytes),
// cairo's path (about 10) and the polygon edges cairo fills or strokes
// from it (up to about 90 for a stroke's two sides and joins). The markup
// reader bounds a page's points by it before anything is drawn.
inline constexpr std::uint64_t BytesPerGeometryPoint = 160;

}  // namespace Brindle::Runtime
