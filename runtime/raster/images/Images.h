#pragma once
// Images of image brushes: an image part read with its header, and decoded
// at the scale it is drawn into the job's decoded-image cache
// (ImageCache.h) by the decoder of its format.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "raster/RenderContext.h"
#include "raster/images/DecodedImage.h"

namespace Brindle::Runtime::Raster {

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
    // the pixels they produce, TIFF files at any such scale band by band;
    // the other formats decode only at full size.
    bool scalable = false;
    // Formats without a reduced decode: the full decode that gave the
    // header, so that a cache too small to keep it does not decode twice.
    ImagePtr fullSize;
};

// Reads the part and its header. For formats without a reduced decode the
// header comes from the full decode, which then sits in the cache. Throws
// a Failure naming the part when the image cannot be read.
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

}  // namespace Brindle::Runtime::Raster
