#pragma once
// TIFF images (libtiff), read from the part's bytes in memory. The decoder
// throws a Failure whose reason names `partName` and, for a damaged file,
// libtiff's own reason.
//
// Every kind that baseline TIFF and its extensions in common use write is
// read: bilevel, grey, palette, RGB, YCbCr and CMYK, 8 or 16 bits a sample
// (and fewer for bilevel, grey and palette), with associated or
// unassociated alpha, in strips or tiles, compressed with PackBits, LZW,
// Deflate, CCITT Group 3 or 4 or JPEG, or not at all. A file of several
// images draws its first. CMYK goes through the colour management as a
// CMYK JPEG does: its embedded profile, or the default CMYK profile.

#include <span>
#include <string>

#include "raster/images/DecodedImage.h"

namespace Brindle::Runtime::Raster {

// Size and resolution from the first image's tags alone. Throws a Failure
// naming the part when the file is no TIFF libtiff can read.
ImageHeader ReadTiffHeader(std::span<const std::uint8_t> file, const std::string& partName);

// The first image at `eighths`/8 of its size (ceil(width * M / 8) x
// ceil(height * M / 8) pixels, each the mean of the pixels it covers),
// decoded band by band so that only a band is held at full size; converted
// to sRGB through `profile` when given, else through the file's own ICC
// profile (RGB and CMYK images).
DecodedImage DecodeTiff(std::span<const std::uint8_t> file, const std::string& partName,
                        const DecodeProgress& progress, int eighths = 8, const ImageProfile* profile = nullptr);

}  // namespace Brindle::Runtime::Raster
