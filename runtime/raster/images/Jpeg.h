#pragma once
// JPEG images (libjpeg-turbo), decoded at any scale M/8 of their size. The
// decoder throws a Failure whose reason names `partName`.

#include <span>
#include <string>

#include "raster/images/DecodedImage.h"

namespace Brindle::Runtime::Raster {

// Size, resolution and whether it is a JPEG that libjpeg can read, from the
// file's header alone. Throws a Failure naming the part.
ImageHeader ReadJpegHeader(std::span<const std::uint8_t> file, const std::string& partName);

// Colours: `profile`, when given, replaces the file's own profile. Without
// it an embedded ICC profile (JPEG APP2, PNG iCCP) converts the pixels to
// sRGB; a PNG's sRGB chunk or a gamma of 1/2.2 leaves them as they are, and
// another gAMA converts them by that curve; a CMYK JPEG without a profile
// goes through the default CMYK profile. A profile that cannot be used
// throws a Failure with ProfileStatus naming the part that holds it.
// `eighths`: the decode scale M/8, 1..8; the surface is ceil(width * M / 8)
// x ceil(height * M / 8) pixels, as libjpeg-turbo scales inside its DCT.
DecodedImage DecodeJpeg(std::span<const std::uint8_t> file, const std::string& partName,
                        const DecodeProgress& progress, int eighths = 8, const ImageProfile* profile = nullptr);

}  // namespace Brindle::Runtime::Raster
