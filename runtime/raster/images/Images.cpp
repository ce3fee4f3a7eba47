// Reading an image part and choosing its decoder.

#include "raster/images/Images.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/Com.h"
#include "platform/Imaging.h"
#include "raster/images/ContentHash.h"
#include "raster/images/ImageCache.h"
#include "raster/images/Jpeg.h"
#include "raster/images/JpegXr.h"
#include "raster/images/Png.h"
#include "raster/images/Tiff.h"

namespace Brindle::Runtime::Raster {
namespace {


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

}  // namespace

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

std::string KeyOf(const ImageFile& file, int eighths) {
    std::string key = file.partName + '\n' + std::to_string(file.bytes.size()) + '\n' +
                      std::to_string(ContentHash(file.bytes)) + '\n' + std::to_string(eighths);
    if (file.profile)
        key += '\n' + file.profile->partName + '\n' + std::to_string(file.profile->bytes.size()) + '\n' +
               std::to_string(ContentHash(file.profile->bytes));
    return key;
}


// What CachedBytes will say of the image decoded at `eighths`, from its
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
        return DecodeTiff(file.bytes, file.partName, progress, eighths, file.profile.get());
    case XPS_IMAGE_TYPE_WDP:
    case XPS_IMAGE_TYPE_JXR:
        return DecodeJpegXr(file.bytes, file.partName, progress);
    default:
        Fail(WINCODEC_ERR_COMPONENTNOTFOUND, "the image " + file.partName + " has an unknown image type");
    }
}

}  // namespace


ImagePtr LoadImage(const ImageFile& file, int eighths, RenderContext& context) {
    if (!file.scalable) eighths = 8;
    eighths = std::clamp(eighths, 1, 8);
    if (eighths == 8 && file.fullSize) return file.fullSize;
    ImageCache* cache = context.caches.images.get();
    // An image too large for the cache is never in it: its key, a hash over
    // the whole file (megabytes for a camera photo), is not made.
    if (cache && DecodedBytes(file, eighths) > cache->LimitBytes()) cache = nullptr;
    const std::string key = cache ? KeyOf(file, eighths) : std::string();
    if (cache)
        if (ImagePtr found = cache->Find(key)) return found;
    const DecodeProgress progress = [&context] {
        if (context.checkContinue) context.checkContinue();
    };
    DecodeCharge charge{context.caches.budget.get(), {}};
    DecodedImage decoded;
    {
        const DecodeChargeScope scope(&charge);
        decoded = Decode(file, eighths, progress);
    }
    decoded.memory = std::move(charge.reservation);
    auto image = std::make_shared<const DecodedImage>(std::move(decoded));
    if (context.caches.images) context.caches.images->CountDecode();
    if (cache) cache->Insert(key, image);
    return image;
}

ImageFile OpenImage(const Xpsom::ImageSource& source, RenderContext& context) {
    if (!source.image) Fail(E_POINTER, "the image " + source.partName + " has no resource");
    ImageFile file;
    file.partName = source.partName;
    const HRESULT status = source.image->GetImageType(&file.type);
    if (FAILED(status)) Fail(status, "the type of the image " + source.partName + " is unknown");
    ReadPart(*source.image, source.partName, context.caches.budget.get(), file);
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
    // JPEG and TIFF decode at a reduced scale: their header is read alone,
    // and the pixels at the scale they are drawn.
    if (file.type == XPS_IMAGE_TYPE_JPEG || file.type == XPS_IMAGE_TYPE_TIFF) {
        const ImageHeader header = file.type == XPS_IMAGE_TYPE_JPEG ? ReadJpegHeader(file.bytes, file.partName)
                                                                    : ReadTiffHeader(file.bytes, file.partName);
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
