#include "com/JobMemory.h"

#include <algorithm>
#include <cstdlib>

namespace Brindle::Runtime {

std::uint64_t MemoryBudgetFromEnvironment() {
    std::uint64_t mebibytes = DefaultMemoryBudgetMiB;
    if (const char* value = std::getenv(MemoryBudgetVariable); value && *value) {
        char* end = nullptr;
        const unsigned long long parsed = std::strtoull(value, &end, 10);
        // A value that is not a whole number keeps the default; a tiny one
        // would refuse every page, a huge one is capped well below where
        // the byte count would overflow.
        if (end && *end == '\0' && value[0] != '-') mebibytes = std::clamp<unsigned long long>(parsed, 16, 1ull << 30);
    }
    return mebibytes << 20;
}

bool JobMemoryAccount::Take(std::uint64_t bytes) {
    std::uint64_t before = held.load();
    do {
        if (bytes > limit || before > limit - bytes) return false;
    } while (!held.compare_exchange_weak(before, before + bytes));
    return true;
}

JobMemoryAccount& ProcessJobMemory() {
    static JobMemoryAccount* account = new JobMemoryAccount(MemoryBudgetFromEnvironment());
    return *account;
}

}  // namespace Brindle::Runtime
