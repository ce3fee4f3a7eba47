#pragma once
// The job's decoded-image cache: images decoded once per job and scale,
// shared by all its pages.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "raster/images/DecodedImage.h"

namespace Brindle::Runtime::Raster {

// The job's decoded images, shared by all its pages: by part name, content
// and decode scale, at most `limitBytes` of pixels (halvings included),
// the least recently used dropped first. An image larger than the whole
// bound is decoded for its use and not kept. Thread-safe.
class ImageCache {
public:
    explicit ImageCache(std::uint64_t limitBytes) : limit(limitBytes) {}

    ImagePtr Find(const std::string& key);
    void Insert(const std::string& key, const ImagePtr& image);

    std::uint64_t LimitBytes() const { return limit; }
    std::uint64_t HeldBytes() const;
    std::size_t Count() const;
    // How many images have been decoded through this cache (hits excluded):
    // what tests read to see that an image was decoded once.
    std::uint64_t Decodes() const { return decodes.load(); }
    void CountDecode() { ++decodes; }

private:
    struct Entry {
        std::string key;
        ImagePtr image;
        std::uint64_t bytes = 0;
    };
    void Trim();  // with `lock` held

    const std::uint64_t limit;
    mutable std::mutex lock;
    std::list<Entry> entries;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> byKey;
    std::uint64_t held = 0;
    std::atomic<std::uint64_t> decodes{0};
};

// The default bound of the job's image cache, in MiB, and the environment
// variable that overrides it (a whole number of MiB; 0 keeps nothing).
// 8 MiB keeps logos and other small repeated images decoded once per job
// (a 600 x 600 logo holds under 2 MiB with its halvings), while a camera
// photo decoded for a 4 x 6 in print (about 18 MB at 3/8) is larger than
// the bound and so is never kept and evicts nothing: a job of photo pages
// then peaks under 60 MB however many pages it has.
inline constexpr std::uint64_t DefaultImageCacheMiB = 8;
inline constexpr const char* ImageCacheVariable = "BRINDLE_IMAGE_CACHE_MB";
std::uint64_t ImageCacheLimitFromEnvironment();


// The bytes an image holds while cached: its pixels and, at most, the
// third more that its halvings can add.
std::uint64_t CachedBytes(const DecodedImage& image);

// A cache bounded by `limitBytes`, by default the bound that
// BRINDLE_IMAGE_CACHE_MB sets.
std::shared_ptr<ImageCache> MakeImageCache(std::uint64_t limitBytes = ImageCacheLimitFromEnvironment());

}  // namespace Brindle::Runtime::Raster
