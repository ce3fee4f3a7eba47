#pragma once
// The hash of a part's bytes in the keys of the caches that hold what is
// made from them (decoded images, colour transforms).

#include <cstdint>
#include <span>

namespace Brindle::Runtime::Raster {

// 64-bit FNV-1a. The keys hold the length beside it (and the image cache
// the part name too): two different contents that collide are not a
// practical concern.
inline std::uint64_t ContentHash(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

}  // namespace Brindle::Runtime::Raster
