#pragma once
// Glyph coverage of one job: each glyph rasterized once per size, shape of
// transform and sub-pixel position into an 8-bit coverage mask, which every
// later run that shows the same glyph the same way copies instead of
// filling the outline again.
//
// A glyph's origin is placed to the nearest eighth of a device pixel (the
// mask made for that position), not exactly: at 300 dpi at most 1/190 mm
// off. The masks are filled by FreeType's rasterizer, whose exact area
// coverage matches cairo's fill of the same outline to a few levels.

#include <cairo.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "raster/MemoryBudget.h"

namespace Brindle::Runtime::Raster {

class FontFace;

// The glyph's coverage, 0..255 a pixel, `stride` bytes a row (a row of
// cairo's A8 format). Pixel (0, 0) lies `left`, `top` device pixels from
// the whole-pixel part of the glyph's origin.
struct GlyphMask {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> coverage;
    MemoryBudget::Reservation memory;  // the coverage, against the job's budget
};

// Sub-pixel positions per device pixel, across (x) and down (y) the device.
// Fewer cost fidelity (a quarter pixel in y: 0.06 dB of the corpus median)
// for a few hundred kilobytes less of masks.
inline constexpr int GlyphPhasesX = 8;
inline constexpr int GlyphPhasesY = 8;
// The largest em, in device pixels, whose glyphs are cached; larger ones
// are few and costly to hold, and are filled from their outlines.
inline constexpr double LargestCachedEm = 256;
// The default bound of the masks that one job holds, in bytes.
inline constexpr std::uint64_t DefaultGlyphCacheBytes = std::uint64_t{4} << 20;

// How a glyph lands on the device: the linear part of the transform from
// the font's units (y up) to device pixels, style simulations included; the
// glyph's emboldening; the antialias mode it is filled with.
struct GlyphShape {
    cairo_matrix_t toDevice{};  // x0 and y0 unused: 0
    bool embolden = false;
    cairo_antialias_t antialias = CAIRO_ANTIALIAS_DEFAULT;
};

class GlyphCache {
public:
    // Holds at most `limitBytes` of masks, each counted against `budget`
    // while held (none: no budget).
    explicit GlyphCache(std::shared_ptr<MemoryBudget> budget = nullptr,
                        std::uint64_t limitBytes = DefaultGlyphCacheBytes);
    GlyphCache(const GlyphCache&) = delete;
    GlyphCache& operator=(const GlyphCache&) = delete;

    // Whether glyphs of the shape are cached: a finite, invertible
    // transform whose em is at most LargestCachedEm device pixels.
    static bool Caches(const GlyphShape& shape, double unitsPerEm);

    // The mask of the glyph of `face` at sub-pixel position (phaseX,
    // phaseY), in 1/GlyphPhasesX and 1/GlyphPhasesY of a pixel, made on first use. `face` must
    // outlive the cache (the job's faces do). A mask that the bound cannot
    // hold (or the budget refuses) is made and handed out uncached.
    std::shared_ptr<const GlyphMask> Mask(const FontFace& face, std::uint32_t glyph, const GlyphShape& shape,
                                          int phaseX, int phaseY);

    std::uint64_t HeldBytes() const;
    std::size_t Count() const;

private:
    struct Key {
        const FontFace* face;
        std::uint32_t glyph;
        std::uint8_t embolden;
        std::uint8_t antialias;
        std::uint8_t phaseX;
        std::uint8_t phaseY;
        double xx, yx, xy, yy;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    using Recent = std::list<Key>;  // most recently used first
    struct Entry {
        std::shared_ptr<const GlyphMask> mask;
        Recent::iterator use;
    };

    std::shared_ptr<MemoryBudget> budget;
    const std::uint64_t limit;
    mutable std::mutex mutex;
    std::uint64_t held = 0;
    Recent recent;
    std::unordered_map<Key, Entry, KeyHash> entries;
};

}  // namespace Brindle::Runtime::Raster
