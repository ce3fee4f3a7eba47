#pragma once
// The memory one job may hold at once: a setting of the process, read from
// the environment, that the rasterizer's budget and the global memory
// blocks (the filter's copies of the parts it reads) are both held to.

#include <atomic>
#include <cstdint>

namespace Brindle::Runtime {

// The default in MiB, and the environment variable that replaces it (a
// whole number of MiB, at least 16).
inline constexpr std::uint64_t DefaultMemoryBudgetMiB = 1024;
inline constexpr const char* MemoryBudgetVariable = "BRINDLE_MEMORY_MB";

// The budget in bytes from BRINDLE_MEMORY_MB, else the default.
std::uint64_t MemoryBudgetFromEnvironment();

// What a job holds against its budget, all of it in one count: the memory
// blocks the filter copies parts into (GlobalAlloc) and what the
// rasterizer reserves (raster/MemoryBudget.h), so that a part's copy and
// what is made from it (a font's bytes and FreeType's face, an image's
// pixels) are held to the one figure together.
class JobMemoryAccount {
public:
    explicit JobMemoryAccount(std::uint64_t limitBytes) : limit(limitBytes) {}
    JobMemoryAccount(const JobMemoryAccount&) = delete;
    JobMemoryAccount& operator=(const JobMemoryAccount&) = delete;

    // Takes `bytes` when they fit beside what is held; false, taking
    // nothing, when they do not.
    bool Take(std::uint64_t bytes);
    void Give(std::uint64_t bytes) { held -= bytes; }
    std::uint64_t Held() const { return held.load(); }
    std::uint64_t Limit() const { return limit; }

private:
    const std::uint64_t limit;
    std::atomic<std::uint64_t> held{0};
};

// The process's account (a process prints one job), its limit read from
// BRINDLE_MEMORY_MB when it is first asked for. Never destroyed: the filter
// module frees its blocks from its own unload hook, which may run after
// this library's static destructors.
JobMemoryAccount& ProcessJobMemory();

// What one point of a geometry is counted as: its outline piece (56 bytes),
// cairo's path (about 10) and the polygon edges cairo fills or strokes
// from it (up to about 90 for a stroke's two sides and joins). The markup
// reader bounds a page's points by it before anything is drawn.
inline constexpr std::uint64_t BytesPerGeometryPoint = 160;

}  // namespace Brindle::Runtime
