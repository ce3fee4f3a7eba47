// Reading an image part and choosing its decoder.

#include "raster/Images.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/Com.h"
#include "platform/Imaging.h"

namespace Brindle::Runtime::Raster {
namespace {

[[noreturn]] void Fail(HRESULT status, const std::string& reason) { throw DrawFailure{status, reason}; }

[[noreturn]] void FailRead(HRESULT status, const std::string& partName) {
    Fail(status, "the part " + partName + " could not be read");
}

}  // namespace

namespace {

// A global memory block locked for as long as this lives, and the stream
// that owns it: held, the stream does not free the block, and a locked
// moveable block cannot move (the runtime refuses to grow it past its
// capacity). A fixed block (the filter's copies of parts are fixed blocks)
// moves only when its stream is written past its end, which nothing does to
// an image part while its page is drawn: the object model's parts are not
// changed during rasterization.
class LockedPart {
public:
    LockedPart(ComPtr<IStream> stream, HGLOBAL block) : stream(std::move(stream)), block(block) {}
    ~LockedPart() { GlobalUnlock(block); }
    LockedPart(const LockedPart&) = delete;
    LockedPart& operator=(const LockedPart&) = delete;

private:
    ComPtr<IStream> stream;
    HGLOBAL block;
};

// The whole part into `file`: read where it lies when its stream is over
// global memory (as the filter's copies are), otherwise copied, the
// copy held against the job's budget.
void ReadPart(IXpsOMImageResource& image, const std::string& partName, MemoryBudget* budget, ImageFile& file) {
    ComPtr<IStream> stream;
    const HRESULT status = image.GetStream(&stream);
    if (FAILED(status) || !stream)
        Fail(FAILED(status) ? status : E_POINTER, "the image " + partName + " has no content stream");
    HGLOBAL block = nullptr;
    if (SUCCEEDED(GetHGlobalFromStream(stream.Get(), &block)) && block) {
        if (void* data = GlobalLock(block)) {
            const SIZE_T size = GlobalSize(block);
            file.storage = std::make_shared<const LockedPart>(stream, block);
            file.bytes = {static_cast<const std::uint8_t*>(data), size};
            return;
        }
    }
    struct Copy {
        std::vector<std::uint8_t> bytes;
        MemoryBudget::Reservation memory;
    };
    auto copy = std::make_shared<Copy>();
    copy->bytes = ReadWholeStream(stream.Get(), "the image " + partName, budget, &copy->memory);
    file.bytes = copy->bytes;
    file.storage = std::move(copy);
}

// The budget that the decode running on this thread charges its surface to
// (set by LoadImage around the decoders, which know the size only once they
// have read the header), and the reservation it then holds.
struct DecodeCharge {
    MemoryBudget* budget = nullptr;
    MemoryBudget::Reservation reservation;
};
thread_local DecodeCharge* decodeCharge = nullptr;

class DecodeChargeScope {
public:
    explicit DecodeChargeScope(DecodeCharge* charge) : previous(decodeCharge) { decodeCharge = charge; }
    ~DecodeChargeScope() { decodeCharge = previous; }
    DecodeChargeScope(const DecodeChargeScope&) = delete;
    DecodeChargeScope& operator=(const DecodeChargeScope&) = delete;

private:
    DecodeCharge* previous;
};

}  // namespace

namespace {

// The surface's own pixel memory, freed with it (cairo calls this when the
// last reference goes).
const cairo_user_data_key_t OwnPixelsKey{};

SurfacePtr SurfaceOverUnsetPixels(cairo_format_t format, int width, int height) {
    const int stride = cairo_format_stride_for_width(format, width);
    if (stride <= 0) return nullptr;
    void* pixels = std::malloc(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    if (!pixels) return nullptr;
    SurfacePtr surface(
        cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels), format, width, height, stride));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface.get(), &OwnPixelsKey, pixels, std::free) != CAIRO_STATUS_SUCCESS) {
        std::free(pixels);
        return nullptr;
    }
    return surface;
}

}  // namespace

SurfacePtr MakeImageSurface(std::uint64_t width, std::uint64_t height, bool opaque, const std::string& partName,
                            NewPixels newPixels) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width == 0 || height == 0)
        Fail(WINCODEC_ERR_BADHEADER, "the image " + partName + " declares an empty size (" + size + ")");
    // The job's budget is asked first, so that a page of images too many
    // or too large for it ends as out of memory, whatever each one's size.
    // The third more is what its halvings can add while it is drawn.
    if (decodeCharge && decodeCharge->budget && width <= MaxImageSide && height <= MaxImageSide) {
        const std::uint64_t pixels = width * height * 4;
        decodeCharge->reservation = decodeCharge->budget->Reserve(
            pixels + pixels / 3, "the image " + partName + " (" + size + " pixels, decoded)");
    }
    if (width > MaxImageSide || height > MaxImageSide || width * height > MaxDecodedImageBytes / 4)
        Fail(WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "the image " + partName + " is too large to decode (" + size +
                                                   " pixels; at most " + std::to_string(MaxImageSide) +
                                                   " a side and " + std::to_string(MaxDecodedImageBytes >> 20) +
                                                   " MiB of pixels)");
    const cairo_format_t format = opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32;
    SurfacePtr surface = newPixels == NewPixels::Unset
                             ? SurfaceOverUnsetPixels(format, static_cast<int>(width), static_cast<int>(height))
                             : SurfacePtr(cairo_image_surface_create(format, static_cast<int>(width),
                                                                     static_cast<int>(height)));
    if (!surface || cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        Fail(E_OUTOFMEMORY, "no memory for the " + size + " pixels of the image " + partName);
    return surface;
}

namespace {

// Each channel of the four pixels averaged, premultiplied as they are.
SurfacePtr Halve(cairo_surface_t* from, const DecodeProgress& progress) {
    const int width = cairo_image_surface_get_width(from);
    const int height = cairo_image_surface_get_height(from);
    const int halfWidth = (width + 1) / 2;
    const int halfHeight = (height + 1) / 2;
    SurfacePtr half(cairo_image_surface_create(cairo_image_surface_get_format(from), halfWidth, halfHeight));
    if (cairo_surface_status(half.get()) != CAIRO_STATUS_SUCCESS)
        throw DrawFailure{E_OUTOFMEMORY, "no memory to scale an image down"};
    cairo_surface_flush(from);
    const std::uint8_t* source = cairo_image_surface_get_data(from);
    const std::size_t sourceStride = static_cast<std::size_t>(cairo_image_surface_get_stride(from));
    std::uint8_t* target = cairo_image_surface_get_data(half.get());
    const std::size_t targetStride = static_cast<std::size_t>(cairo_image_surface_get_stride(half.get()));
    for (int y = 0; y < halfHeight; ++y) {
        if (y % 256 == 255 && progress) progress();
        const std::uint8_t* row0 = source + sourceStride * static_cast<std::size_t>(2 * y);
        const std::uint8_t* row1 = source + sourceStride * static_cast<std::size_t>(std::min(2 * y + 1, height - 1));
        std::uint8_t* out = target + targetStride * static_cast<std::size_t>(y);
        for (int x = 0; x < halfWidth; ++x) {
            const std::size_t left = 8 * static_cast<std::size_t>(x);
            const std::size_t right = 4 * static_cast<std::size_t>(std::min(2 * x + 1, width - 1));
            for (int c = 0; c < 4; ++c)
                out[4 * x + c] = static_cast<std::uint8_t>(
                    (row0[left + c] + row0[right + c] + row1[left + c] + row1[right + c] + 2) / 4);
        }
    }
    cairo_surface_mark_dirty(half.get());
    return half;
}

}  // namespace

cairo_surface_t* ReducedImage(const DecodedImage& image, int level, const DecodeProgress& progress) {
    std::lock_guard<std::mutex> guard(*image.halvesLock);
    while (static_cast<int>(image.halves.size()) < level) {
        cairo_surface_t* last = image.halves.empty() ? image.surface.get() : image.halves.back().get();
        image.halves.push_back(Halve(last, progress));
    }
    return level == 0 ? image.surface.get() : image.halves[static_cast<std::size_t>(level - 1)].get();
}

int ChooseDecodeEighths(int width, int height, double drawnWidth, double drawnHeight) {
    if (!std::isfinite(drawnWidth) || !std::isfinite(drawnHeight)) return 8;
    // A thousandth of a pixel absorbs the rounding of the transform, so
    // that an image drawn at exactly 3/8 of its size is decoded at 3/8.
    constexpr double Slack = 1e-3;
    for (int m = 1; m < 8; ++m) {
        const double scaledWidth = std::ceil(static_cast<double>(width) * m / 8);
        const double scaledHeight = std::ceil(static_cast<double>(height) * m / 8);
        if (scaledWidth + Slack >= drawnWidth && scaledHeight + Slack >= drawnHeight) return m;
    }
    return 8;
}

namespace {

// FNV-1a over the part's bytes: with the part name and the length in the
// key, two different images that collide are not a practical concern.
std::uint64_t HashOf(std::span<const std::uint8_t> bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (const std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string KeyOf(const ImageFile& file, int eighths) {
    std::string key = file.partName + '\n' + std::to_string(file.bytes.size()) + '\n' +
                      std::to_string(HashOf(file.bytes)) + '\n' + std::to_string(eighths);
    if (file.profile)
        key += '\n' + file.profile->partName + '\n' + std::to_string(file.profile->bytes.size()) + '\n' +
               std::to_string(HashOf(file.profile->bytes));
    return key;
}

// The bytes an image holds while cached: its pixels and, at most, the
// third more that its halvings can add.
std::uint64_t BytesOf(const DecodedImage& image) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(cairo_image_surface_get_stride(image.surface.get())) *
                                 static_cast<std::uint64_t>(image.height);
    return pixels + pixels / 3;
}

// What BytesOf will say of the image decoded at `eighths`, from its
// declared size, before it is decoded; 0 when the size is not known yet
// (the full decode that reads a PNG's or JPEG XR's header).
std::uint64_t DecodedBytes(const ImageFile& file, int eighths) {
    const std::uint64_t width = (static_cast<std::uint64_t>(file.width) * eighths + 7) / 8;
    const std::uint64_t height = (static_cast<std::uint64_t>(file.height) * eighths + 7) / 8;
    const std::uint64_t pixels = width * height * 4;
    return pixels + pixels / 3;
}

DecodedImage Decode(const ImageFile& file, int eighths, const DecodeProgress& progress) {
    switch (file.type) {
    case XPS_IMAGE_TYPE_PNG:
        return DecodePng(file.bytes, file.partName, progress, file.profile.get());
    case XPS_IMAGE_TYPE_JPEG:
        return DecodeJpeg(file.bytes, file.partName, progress, eighths, file.profile.get());
    case XPS_IMAGE_TYPE_TIFF:
        Fail(WINCODEC_ERR_COMPONENTNOTFOUND,
             "the image " + file.partName + " is a TIFF image, which cannot be drawn yet");
    case XPS_IMAGE_TYPE_WDP:
    case XPS_IMAGE_TYPE_JXR:
        return DecodeJpegXr(file.bytes, file.partName, progress);
    default:
        Fail(WINCODEC_ERR_COMPONENTNOTFOUND, "the image " + file.partName + " has an unknown image type");
    }
}

}  // namespace

ImagePtr BrushCache::Find(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock);
    const auto found = byKey.find(key);
    if (found == byKey.end()) return nullptr;
    entries.splice(entries.begin(), entries, found->second);
    return found->second->image;
}

void BrushCache::Insert(const std::string& key, const ImagePtr& image) {
    const std::uint64_t bytes = BytesOf(*image);
    std::lock_guard<std::mutex> guard(lock);
    if (bytes > limit || byKey.count(key)) return;
    entries.push_front({key, image, bytes});
    byKey.emplace(key, entries.begin());
    held += bytes;
    Trim();
}

void BrushCache::Trim() {
    while (held > limit && !entries.empty()) {
        held -= entries.back().bytes;
        byKey.erase(entries.back().key);
        entries.pop_back();
    }
}

std::uint64_t BrushCache::HeldBytes() const {
    std::lock_guard<std::mutex> guard(lock);
    return held;
}

std::size_t BrushCache::Count() const {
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

std::shared_ptr<BrushCache> MakeImageCache(std::uint64_t limitBytes) {
    return std::make_shared<BrushCache>(limitBytes);
}

std::shared_ptr<BrushCache> MakeBrushCache() { return MakeImageCache(ImageCacheLimitFromEnvironment()); }

ImagePtr LoadImage(const ImageFile& file, int eighths, RenderContext& context) {
    if (!file.scalable) eighths = 8;
    eighths = std::clamp(eighths, 1, 8);
    if (eighths == 8 && file.fullSize) return file.fullSize;
    BrushCache* cache = context.brushCache.get();
    // An image too large for the cache is never in it: its key, a hash over
    // the whole file (megabytes for a camera photo), is not made.
    if (cache && DecodedBytes(file, eighths) > cache->LimitBytes()) cache = nullptr;
    const std::string key = cache ? KeyOf(file, eighths) : std::string();
    if (cache)
        if (ImagePtr found = cache->Find(key)) return found;
    const DecodeProgress progress = [&context] {
        if (context.checkContinue) context.checkContinue();
    };
    DecodeCharge charge{context.budget.get(), {}};
    DecodedImage decoded;
    {
        const DecodeChargeScope scope(&charge);
        decoded = Decode(file, eighths, progress);
    }
    decoded.memory = std::move(charge.reservation);
    auto image = std::make_shared<const DecodedImage>(std::move(decoded));
    if (context.brushCache) context.brushCache->CountDecode();
    if (cache) cache->Insert(key, image);
    return image;
}

ImageFile OpenImage(const Xpsom::ImageSource& source, RenderContext& context) {
    if (!source.image) Fail(E_POINTER, "the image " + source.partName + " has no resource");
    ImageFile file;
    file.partName = source.partName;
    const HRESULT status = source.image->GetImageType(&file.type);
    if (FAILED(status)) Fail(status, "the type of the image " + source.partName + " is unknown");
    ReadPart(*source.image, source.partName, context.budget.get(), file);
    if (source.profile) {
        auto profile = std::make_shared<ImageProfile>();
        profile->partName = source.profile->partName;
        if (!source.profile->resource) Fail(E_POINTER, "the colour profile " + profile->partName + " has no resource");
        ComPtr<IStream> stream;
        const HRESULT streamStatus = source.profile->resource->GetStream(&stream);
        if (FAILED(streamStatus)) FailRead(streamStatus, profile->partName);
        profile->bytes = ReadWholeStream(stream.Get(), "the colour profile " + profile->partName);
        file.profile = std::move(profile);
    }
    if (file.type == XPS_IMAGE_TYPE_JPEG) {
        const JpegHeader header = ReadJpegHeader(file.bytes, file.partName);
        file.width = header.width;
        file.height = header.height;
        file.dpiX = header.dpiX;
        file.dpiY = header.dpiY;
        file.scalable = true;
        return file;
    }
    const ImagePtr full = LoadImage(file, 8, context);
    file.fullSize = full;
    file.width = full->width;
    file.height = full->height;
    file.dpiX = full->dpiX;
    file.dpiY = full->dpiY;
    return file;
}

ImagePtr LoadImage(const Xpsom::ImageSource& source, RenderContext& context) {
    return LoadImage(OpenImage(source, context), 8, context);
}

}  // namespace Brindle::Runtime::Raster
