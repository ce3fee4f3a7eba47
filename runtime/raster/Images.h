#pragma once
// Images of image brushes, decoded into cairo surfaces once per job and
// scale and kept in the job's decoded-image cache (BrushCache).
//
// A decoded image is CAIRO_FORMAT_ARGB32 (premultiplied) when it has any
// transparency and CAIRO_FORMAT_RGB24 otherwise, one surface pixel per image
// pixel, with the resolution its file gives (96 dpi when it gives none).

#include <cairo.h>

#include <cstdint>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Codes.h"
#include "raster/CairoOwners.h"
#include "raster/RenderContext.h"

namespace Brindle::Runtime::Raster {

// The imaging component's status for image dimensions it will not take.
inline constexpr HRESULT WINCODEC_ERR_IMAGESIZEOUTOFRANGE = MakeHresult(0x88982F51);

// The most bytes of decoded pixels one image may take (4 bytes a pixel).
// The size a file declares is checked against it before anything is
// allocated, so a small file that claims a huge picture is refused at once.
inline constexpr std::uint64_t MaxDecodedImageBytes = std::uint64_t{1} << 30;

// cairo's image surfaces are at most this many pixels a side.
inline constexpr std::uint32_t MaxImageSide = 32767;


struct DecodedImage {
    SurfacePtr surface;
    int width = 0;   // pixels of the surface
    int height = 0;  // pixels of the surface
    // The resolution of the surface's pixels: the file's resolution times
    // the decode scale, so that the image keeps its size in page units
    // however reduced its decode was.
    double dpiX = 96;
    double dpiY = 96;
    // The image halved in both directions once, twice, ...: made when it is
    // first drawn that much smaller, kept with the image while it is cached.
    // Guarded by halvesLock: pages of one job may share the image.
    mutable std::vector<SurfacePtr> halves;
    mutable std::unique_ptr<std::mutex> halvesLock = std::make_unique<std::mutex>();
    // The pixels and their halvings, against the job's budget while the
    // image lives (empty when decoded without one).
    MemoryBudget::Reservation memory;
};
using ImagePtr = std::shared_ptr<const DecodedImage>;

// A profile that replaces the one an image file embeds, from the part
// resources ({ColorConvertedBitmap image profile}).
struct ImageProfile {
    std::vector<std::uint8_t> bytes;
    std::string partName;
};

// An image part read into memory, with its full size and resolution as the
// file declares them, before its pixels are decoded.
struct ImageFile {
    std::string partName;
    XPS_IMAGE_TYPE type{};
    // The part's bytes: where they lie when the part is a memory stream
    // (kept locked, with the stream, while `storage` lives), otherwise a copy
    // that `storage` owns. A camera photo's part is several megabytes: read
    // in place, it is neither copied nor held twice while it is decoded.
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const void> storage;
    std::shared_ptr<const ImageProfile> profile;  // null: the file's own colours
    int width = 0;  // pixels at full size
    int height = 0;
    double dpiX = 96;
    double dpiY = 96;
    // JPEG files decode at any scale M/8 (M = 1..8) for about the cost of
    // the pixels they produce; the other formats decode only at full size.
    bool scalable = false;
    // Formats without a reduced decode: the full decode that gave the
    // header, so that a cache too small to keep it does not decode twice.
    ImagePtr fullSize;
};

// Reads the part and its header. For formats without a reduced decode the
// header comes from the full decode, which then sits in the cache. Throws
// DrawFailure naming the part when the image cannot be read.
ImageFile OpenImage(const Xpsom::ImageSource& source, RenderContext& context);

// The decoded image at `eighths`/8 of its full size (8 when the file is not
// scalable), from the job's cache or decoded now.
ImagePtr LoadImage(const ImageFile& file, int eighths, RenderContext& context);

// The full-size decoded image of a brush's image source.
ImagePtr LoadImage(const Xpsom::ImageSource& source, RenderContext& context);

// The smallest M (1..8) at which an image of width x height pixels,
// decoded at M/8 of its size (ceil(width * M / 8) pixels wide), still has at
// least one pixel for each device pixel of its drawn size on both axes.
// drawnWidth and drawnHeight are the device pixels that the whole image's
// width and height span. A drawn size that is not a number gives 8.
int ChooseDecodeEighths(int width, int height, double drawnWidth, double drawnHeight);

// Size, resolution and whether it is a JPEG that libjpeg can read, from the
// file's header alone. Throws DrawFailure naming the part.
struct JpegHeader {
    int width = 0;
    int height = 0;
    double dpiX = 96;
    double dpiY = 96;
};
JpegHeader ReadJpegHeader(std::span<const std::uint8_t> file, const std::string& partName);

// Called between rows of a long decode; may throw to end it.
using DecodeProgress = std::function<void()>;

// The decoders, on a whole file in memory. Each throws DrawFailure with a
// reason that names `partName`.
//
// Colours: `profile`, when given, replaces the file's own profile. Without
// it an embedded ICC profile (JPEG APP2, PNG iCCP) converts the pixels to
// sRGB; a PNG's sRGB chunk or a gamma of 1/2.2 leaves them as they are, and
// another gAMA converts them by that curve; a CMYK JPEG without a profile
// goes through the default CMYK profile. A profile that cannot be used
// throws DrawFailure with ProfileStatus naming the part that holds it.
DecodedImage DecodePng(std::span<const std::uint8_t> file, const std::string& partName,
                       const DecodeProgress& progress, const ImageProfile* profile = nullptr);
// `eighths`: the decode scale M/8, 1..8; the surface is ceil(width * M / 8)
// x ceil(height * M / 8) pixels, as libjpeg-turbo scales inside its DCT.
DecodedImage DecodeJpeg(std::span<const std::uint8_t> file, const std::string& partName,
                        const DecodeProgress& progress, int eighths = 8, const ImageProfile* profile = nullptr);

// JPEG XR (HD Photo) at full size; its own resolution, alpha when it codes
// an alpha plane.
DecodedImage DecodeJpegXr(std::span<const std::uint8_t> file, const std::string& partName,
                          const DecodeProgress& progress);

// What a new image surface's pixels hold: cleared to transparent black, or
// left as the allocator gives them, for a decoder that writes every pixel
// before the surface is used (a camera photo decoded at 3/8 is 13.5 MB of
// pixels, which clearing would write once for nothing).
enum class NewPixels { Cleared, Unset };

// A surface for a decoded image of the declared size, or DrawFailure when
// the size is zero, past cairo's limit, past what is left of the job's
// memory budget (E_OUTOFMEMORY, while LoadImage decodes with a budget) or
// past MaxDecodedImageBytes.
SurfacePtr MakeImageSurface(std::uint64_t width, std::uint64_t height, bool opaque, const std::string& partName,
                            NewPixels pixels = NewPixels::Cleared);

// The image halved `level` times (0: the image itself), each pixel the
// mean of the 2 x 2 pixels it covers (the last row or column repeated when
// the size is odd). `progress` is called every few hundred rows.
cairo_surface_t* ReducedImage(const DecodedImage& image, int level, const DecodeProgress& progress);

// The job's decoded images, shared by all its pages: by part name, content
// and decode scale, at most `limitBytes` of pixels (halvings included),
// the least recently used dropped first. An image larger than the whole
// bound is decoded for its use and not kept. Thread-safe.
class BrushCache {
public:
    explicit BrushCache(std::uint64_t limitBytes) : limit(limitBytes) {}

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

}  // namespace Brindle::Runtime::Raster
