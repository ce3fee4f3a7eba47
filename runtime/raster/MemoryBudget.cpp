#include "raster/MemoryBudget.h"

#include <algorithm>
#include <cstdlib>

#include "raster/RenderContext.h"

namespace Brindle::Runtime::Raster {
namespace {

std::string Mebibytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; }

}  // namespace

MemoryBudget::Reservation MemoryBudget::Reserve(std::uint64_t bytes, const std::string& what) {
    std::uint64_t held = used.load();
    do {
        if (bytes > limit || held > limit - bytes)
            throw DrawFailure{E_OUTOFMEMORY, what + " needs " + Mebibytes(bytes) + ", more than the " +
                                                 Mebibytes(limit - std::min(held, limit)) +
                                                 " left of the job's memory budget of " + Mebibytes(limit) + " (" +
                                                 MemoryBudgetVariable + ")"};
    } while (!used.compare_exchange_weak(held, held + bytes));
    return Reservation(shared_from_this(), bytes);
}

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

std::shared_ptr<MemoryBudget> MakeMemoryBudget(std::uint64_t limitBytes) {
    return std::make_shared<MemoryBudget>(limitBytes);
}

}  // namespace Brindle::Runtime::Raster
