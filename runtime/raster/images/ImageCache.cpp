// The job's decoded-image cache.

#include "raster/images/ImageCache.h"

#include <algorithm>
#include <cstdlib>

namespace Brindle::Runtime::Raster {

// The bytes an image holds while cached: its pixels and, at most, the
// third more that its halvings can add.
std::uint64_t CachedBytes(const DecodedImage& image) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(cairo_image_surface_get_stride(image.surface.get())) *
                                 static_cast<std::uint64_t>(image.height);
    return pixels + pixels / 3;
}

ImagePtr ImageCache::Find(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock);
    const auto found = byKey.find(key);
    if (found == byKey.end()) return nullptr;
    entries.splice(entries.begin(), entries, found->second);
    return found->second->image;
}

void ImageCache::Insert(const std::string& key, const ImagePtr& image) {
    const std::uint64_t bytes = CachedBytes(*image);
    std::lock_guard<std::mutex> guard(lock);
    if (bytes > limit || byKey.count(key)) return;
    entries.push_front({key, image, bytes});
    byKey.emplace(key, entries.begin());
    held += bytes;
    Trim();
}

void ImageCache::Trim() {
    while (held > limit && !entries.empty()) {
        held -= entries.back().bytes;
        byKey.erase(entries.back().key);
        entries.pop_back();
    }
}

std::uint64_t ImageCache::HeldBytes() const {
    std::lock_guard<std::mutex> guard(lock);
    return held;
}

std::size_t ImageCache::Count() const {
    std::lock_guard<std::mutex> guard(lock);
    return entries.size();
}

std::uint64_t ImageCacheLimitFromEnvironment() {
    std::uint64_t mebibytes = DefaultImageCacheMiB;
    if (const char* value = std::getenv(ImageCacheVariable); value && *value) {
        char* end = nullptr;
        const unsigned long long parsed = std::strtoull(value, &end, 10);
        // A value that is not a whole number keeps the default; a huge one
        // is capped well below where the byte count would overflow.
        if (end && *end == '\0' && value[0] != '-') mebibytes = std::min<unsigned long long>(parsed, 1ull << 30);
    }
    return mebibytes << 20;
}

std::shared_ptr<ImageCache> MakeImageCache(std::uint64_t limitBytes) {
    return std::make_shared<ImageCache>(limitBytes);
}

}  // namespace Brindle::Runtime::Raster
