#include "raster/text/GlyphCache.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>

#include "com/Status.h"
#include "raster/CairoOwners.h"
#include "raster/text/FontFace.h"

namespace Brindle::Runtime::Raster {
namespace {

// What a held mask costs beyond its coverage: the entry, its list node and
// the mask's own members.
constexpr std::uint64_t EntryOverhead = 160;

// A glyph whose outline reaches this many ems from its origin is left to
// the outline path: its mask would be mostly empty and large.
constexpr double LargestMaskSide = 4 * LargestCachedEm;

std::size_t Mix(std::size_t seed, std::uint64_t value) {
    return seed ^ (std::hash<std::uint64_t>{}(value) + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
}

// Rasterizes the glyph's outline with its origin at phaseX / GlyphPhasesX
// and phaseY / GlyphPhasesY of a pixel; null when the outline reaches too far.
std::shared_ptr<GlyphMask> Rasterize(const FontFace& face, const GlyphOutline& outline, const GlyphShape& shape,
                                     int phaseX, int phaseY) {
    const double offsetX = static_cast<double>(phaseX) / GlyphPhasesX;
    const double offsetY = static_cast<double>(phaseY) / GlyphPhasesY;
    cairo_matrix_t place = shape.toDevice;
    place.x0 = offsetX;
    place.y0 = offsetY;
    // The points' box holds the curves (each lies in its control points'
    // hull), so it holds every pixel the fill touches.
    double minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const Xpsom::Point& p : outline.points) {
        double x = p.x, y = p.y;
        cairo_matrix_transform_point(&place, &x, &y);
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    auto mask = std::make_shared<GlyphMask>();
    if (outline.points.empty()) return mask;  // a blank: no pixels
    if (!(maxX - minX <= LargestMaskSide && maxY - minY <= LargestMaskSide)) return nullptr;
    mask->left = static_cast<int>(std::floor(minX));
    mask->top = static_cast<int>(std::floor(minY));
    mask->width = static_cast<int>(std::ceil(maxX)) - mask->left;
    mask->height = static_cast<int>(std::ceil(maxY)) - mask->top;
    if (mask->width <= 0 || mask->height <= 0) {
        mask->width = mask->height = 0;
        return mask;
    }
    mask->stride = (mask->width + 3) & ~3;
    mask->coverage.assign(static_cast<std::size_t>(mask->stride) * static_cast<std::size_t>(mask->height), 0);
    const double toPixels[6] = {place.xx, place.yx, place.xy, place.yy, place.x0 - mask->left, place.y0 - mask->top};
    if (!face.FillCoverage(outline, toPixels, mask->width, mask->height, mask->stride, mask->coverage.data()))
        return nullptr;
    return mask;
}

}  // namespace

std::size_t GlyphCache::KeyHash::operator()(const Key& key) const {
    std::size_t seed = std::hash<const void*>{}(key.face);
    seed = Mix(seed, key.glyph);
    seed = Mix(seed, static_cast<std::uint64_t>(key.embolden) | key.antialias << 8 | key.phaseX << 16 |
                         static_cast<std::uint64_t>(key.phaseY) << 24);
    for (double value : {key.xx, key.yx, key.xy, key.yy}) seed = Mix(seed, std::bit_cast<std::uint64_t>(value));
    return seed;
}

GlyphCache::GlyphCache(std::shared_ptr<MemoryBudget> budget, std::uint64_t limitBytes)
    : budget(std::move(budget)), limit(limitBytes) {}

bool GlyphCache::Caches(const GlyphShape& shape, double unitsPerEm) {
    const cairo_matrix_t& m = shape.toDevice;
    if (!IsInvertible(m)) return false;
    // The em's longest side on the device.
    const double em = unitsPerEm * std::max(std::hypot(m.xx, m.yx), std::hypot(m.xy, m.yy));
    return em <= LargestCachedEm;
}

std::shared_ptr<const GlyphMask> GlyphCache::Mask(const FontFace& face, std::uint32_t glyph, const GlyphShape& shape,
                                                  int phaseX, int phaseY) {
    const Key key{&face,
                  glyph,
                  static_cast<std::uint8_t>(shape.embolden),
                  static_cast<std::uint8_t>(shape.antialias),
                  static_cast<std::uint8_t>(phaseX),
                  static_cast<std::uint8_t>(phaseY),
                  shape.toDevice.xx,
                  shape.toDevice.yx,
                  shape.toDevice.xy,
                  shape.toDevice.yy};
    {
        std::lock_guard lock(mutex);
        if (auto found = entries.find(key); found != entries.end()) {
            recent.splice(recent.begin(), recent, found->second.use);
            return found->second.mask;
        }
    }
    // Made outside the lock: another thread's glyphs need not wait, and
    // two threads making the same mask both keep a correct one.
    std::shared_ptr<GlyphMask> made = Rasterize(face, *face.Outline(glyph, shape.embolden), shape, phaseX, phaseY);
    if (!made) return nullptr;
    const std::uint64_t bytes = made->coverage.size() + EntryOverhead;
    if (bytes > limit) return made;

    std::lock_guard lock(mutex);
    if (auto found = entries.find(key); found != entries.end()) return found->second.mask;
    // The least recently used masks make room; a mask still drawn by a run
    // lives on in that run until it is done.
    while (held + bytes > limit && !recent.empty()) {
        auto oldest = entries.find(recent.back());
        held -= oldest->second.mask->coverage.size() + EntryOverhead;
        entries.erase(oldest);
        recent.pop_back();
    }
    if (budget) {
        try {
            made->memory = budget->Reserve(bytes, "a glyph's coverage");
        } catch (const Failure&) {
            // The job's budget is full of its pages: the glyph is drawn
            // all the same, just not kept.
            return made;
        }
    }
    recent.push_front(key);
    entries.emplace(key, Entry{made, recent.begin()});
    held += bytes;
    return made;
}

std::uint64_t GlyphCache::HeldBytes() const {
    std::lock_guard lock(mutex);
    return held;
}

std::size_t GlyphCache::Count() const {
    std::lock_guard lock(mutex);
    return entries.size();
}

}  // namespace Brindle::Runtime::Raster
