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

}  // namespace Brindle::Runtime
