#pragma once
// Whether the diagnostic copies are written. Every filter construction sets
// it afresh from the registry; the writers of the copies test it each time.

#include <atomic>
#include <cstdint>

namespace Brindle {

extern std::atomic<std::int32_t> DebugMode;

}  // namespace Brindle
