// Reading an image part and choosing its decoder.

#include "raster/Images.h"

#include <algorithm>
#include <vector>

#include "platform/Imaging.h"

namespace Brindle::Runtime::Raster {
namespace {

[[noreturn]] void Fail(HRESULT status, const std::string& reason) { throw DrawFailure{status, reason}; }

// The whole part, read from its start. The part is already held in memory
// by the pipeline, so reading it whole costs one copy.
std::vector<std::uint8_t> ReadPart(IXpsOMImageResource& image, const std::string& partName) {
    ComPtr<IStream> stream;
    HRESULT status = image.GetStream(&stream);
    if (FAILED(status) || !stream)
        Fail(FAILED(status) ? status : E_POINTER, "the image " + partName + " has no content stream");
    LARGE_INTEGER start{};
    status = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    if (FAILED(status)) Fail(status, "the image " + partName + " could not be read");
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        ULONG read = 0;
        status = stream->Read(chunk, sizeof chunk, &read);
        if (FAILED(status)) Fail(status, "the image " + partName + " could not be read");
        if (read == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + read);
    }
    return bytes;
}

}  // namespace

SurfacePtr MakeImageSurface(std::uint64_t width, std::uint64_t height, bool opaque, const std::string& partName) {
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width == 0 || height == 0)
        Fail(WINCODEC_ERR_BADHEADER, "the image " + partName + " declares an empty size (" + size + ")");
    if (width > MaxImageSide || height > MaxImageSide || width * height > MaxDecodedImageBytes / 4)
        Fail(WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "the image " + partName + " is too large to decode (" + size +
                                                   " pixels; at most " + std::to_string(MaxImageSide) +
                                                   " a side and " + std::to_string(MaxDecodedImageBytes >> 20) +
                                                   " MiB of pixels)");
    SurfacePtr surface(cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                                  static_cast<int>(width), static_cast<int>(height)));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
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
    while (static_cast<int>(image.halves.size()) < level) {
        cairo_surface_t* last = image.halves.empty() ? image.surface.get() : image.halves.back().get();
        image.halves.push_back(Halve(last, progress));
    }
    return level == 0 ? image.surface.get() : image.halves[static_cast<std::size_t>(level - 1)].get();
}

ImagePtr LoadImage(const Xpsom::ImageSource& source, RenderContext& context) {
    BrushCache* cache = context.brushCache.get();
    if (cache) {
        const auto found = cache->images.find(source.partName);
        if (found != cache->images.end()) return found->second;
    }
    if (!source.image) Fail(E_POINTER, "the image " + source.partName + " has no resource");
    XPS_IMAGE_TYPE type{};
    const HRESULT status = source.image->GetImageType(&type);
    if (FAILED(status)) Fail(status, "the type of the image " + source.partName + " is unknown");
    const std::vector<std::uint8_t> file = ReadPart(*source.image, source.partName);
    const DecodeProgress progress = [&context] {
        if (context.checkContinue) context.checkContinue();
    };
    DecodedImage decoded;
    switch (type) {
    case XPS_IMAGE_TYPE_PNG:
        decoded = DecodePng(file, source.partName, progress);
        break;
    case XPS_IMAGE_TYPE_JPEG:
        decoded = DecodeJpeg(file, source.partName, progress);
        break;
    case XPS_IMAGE_TYPE_TIFF:
        Fail(WINCODEC_ERR_COMPONENTNOTFOUND,
             "the image " + source.partName + " is a TIFF image, which cannot be drawn yet");
    case XPS_IMAGE_TYPE_WDP:
    case XPS_IMAGE_TYPE_JXR:
        Fail(WINCODEC_ERR_COMPONENTNOTFOUND,
             "the image " + source.partName + " is a JPEG XR (HD Photo) image, which cannot be drawn yet");
    default:
        Fail(WINCODEC_ERR_COMPONENTNOTFOUND, "the image " + source.partName + " has an unknown image type");
    }
    auto image = std::make_shared<const DecodedImage>(std::move(decoded));
    if (cache) cache->images.emplace(source.partName, image);
    return image;
}

}  // namespace Brindle::Runtime::Raster
