// Image surfaces: made for a decoder at the size its file declares, and
// halved for images drawn much smaller than their pixels.

#include "raster/images/DecodedImage.h"

#include <algorithm>
#include <cstdlib>

namespace Brindle::Runtime::Raster {
namespace {

// Makes image surfaces for the decoders, charges them to a job's memory budget, and builds halved
// copies of decoded images when they are needed. LoadImage sets this thread's DecodeCharge through
// DecodeChargeScope, which saves the previous pointer and puts it back when it ends, so scopes
// nest. DecodeAllowance, ReserveForDecode and MakeImageSurface read that charge, and they skip the
// budget whenever the charge or its budget is null. ReducedImage adds entries to
// DecodedImage::halves under the image's lock, and each one is built from the level before it.
thread_local DecodeCharge* decodeCharge = nullptr;

// The surface's own pixel memory, freed with it (cairo calls this when the
// last reference goes).
const cairo_user_data_key_t OwnPixelsKey{};

// The pixels come from malloc rather than from cairo, so they are never cleared. The surface owns
// them through OwnPixelsKey's std::free. On any failure this returns null, and MakeImageSurface
// reports that as E_OUTOFMEMORY.
SurfacePtr SurfaceOverUnsetPixels(cairo_format_t format, int width, int height) {
    // cairo gives a stride of zero or less for a width it cannot take, and that case ends here
    // with null.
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

bool SaneResolution(double statedX, double statedY) {
    auto sane = [](double dpi) { return dpi >= MinImageDpi && dpi <= MaxImageDpi; };  // false for NaN
    return sane(statedX) && sane(statedY);
}

Resolution SettleResolution(double statedX, double statedY) {
    if (!SaneResolution(statedX, statedY)) return {};
    return {statedX, statedY};
}

std::uint64_t DecodeAllowance() {
    // With no charge, the only cap is MaxDecodedImageBytes. Example: a limit of 100 MiB with 120
    // MiB used gives 0, because the subtraction is guarded against underflow.
    if (!decodeCharge || !decodeCharge->budget) return MaxDecodedImageBytes;
    const std::uint64_t used = decodeCharge->budget->Used();
    const std::uint64_t limit = decodeCharge->budget->Limit();
    return std::min(MaxDecodedImageBytes, limit > used ? limit - used : 0);
}

MemoryBudget::Reservation ReserveForDecode(std::uint64_t bytes, const std::string& what) {
    if (!decodeCharge || !decodeCharge->budget) return {};
    return decodeCharge->budget->Reserve(bytes, what);
}

DecodeChargeScope::DecodeChargeScope(DecodeCharge* charge) : previous(decodeCharge) { decodeCharge = charge; }

DecodeChargeScope::~DecodeChargeScope() { decodeCharge = previous; }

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
    // The pixel cap is MaxDecodedImageBytes / 4, which is 268,435,456 pixels. For example, 20000 x
    // 20000 is 400,000,000 pixels and is refused here, even though each side is within the limit.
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
    // Odd sizes round up. A 5-pixel side halves to 3, and the last output pixel takes its source's
    // last column or row twice.
    const int halfWidth = (width + 1) / 2;
    const int halfHeight = (height + 1) / 2;
    SurfacePtr half(cairo_image_surface_create(cairo_image_surface_get_format(from), halfWidth, halfHeight));
    if (cairo_surface_status(half.get()) != CAIRO_STATUS_SUCCESS)
        Fail(E_OUTOFMEMORY, "no memory to scale an image down");
    cairo_surface_flush(from);
    const std::uint8_t* source = cairo_image_surface_get_data(from);
    const std::size_t sourceStride = static_cast<std::size_t>(cairo_image_surface_get_stride(from));
    std::uint8_t* target = cairo_image_surface_get_data(half.get());
    const std::size_t targetStride = static_cast<std::size_t>(cairo_image_surface_get_stride(half.get()));
    for (int y = 0; y < halfHeight; ++y) {
        // The progress callback runs once every 256 output rows, so it can end a long halving.
        if (y % 256 == 255 && progress) progress();
        const std::uint8_t* row0 = source + sourceStride * static_cast<std::size_t>(2 * y);
        // When the height is odd, the last output row reads the final source row as both of its
        // rows.
        const std::uint8_t* row1 = source + sourceStride * static_cast<std::size_t>(std::min(2 * y + 1, height - 1));
        std::uint8_t* out = target + targetStride * static_cast<std::size_t>(y);
        for (int x = 0; x < halfWidth; ++x) {
            // left is the byte offset of source pixel 2x. right clamps to the last column: with a
            // width of 5 and x = 2, both left and right fall on pixel 4.
            const std::size_t left = 8 * static_cast<std::size_t>(x);
            const std::size_t right = 4 * static_cast<std::size_t>(std::min(2 * x + 1, width - 1));
            for (int c = 0; c < 4; ++c)
                out[4 * x + c] = static_cast<std::uint8_t>(
                    (row0[left + c] + row0[right + c] + row1[left + c] + row1[right + c] + 2) / 4);
        }
    }
    // The pixels were written directly into the surface's memory, so cairo has to be told they
    // changed before it uses them.
    cairo_surface_mark_dirty(half.get());
    return half;
}

}  // namespace

cairo_surface_t* ReducedImage(const DecodedImage& image, int level, const DecodeProgress& progress) {
    std::lock_guard<std::mutex> guard(*image.halvesLock);
    // Missing levels are built in order, each from the last one. For example, asking for level 2
    // when no halves exist halves the image and then halves that result. Later calls then reuse
    // them.
    while (static_cast<int>(image.halves.size()) < level) {
        cairo_surface_t* last = image.halves.empty() ? image.surface.get() : image.halves.back().get();
        image.halves.push_back(Halve(last, progress));
    }
    return level == 0 ? image.surface.get() : image.halves[static_cast<std::size_t>(level - 1)].get();
}

}  // namespace Brindle::Runtime::Raster
