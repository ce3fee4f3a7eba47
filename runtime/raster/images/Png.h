#pragma once
// PNG images (libpng), decoded at full size. The decoder throws a Failure
// whose reason names `partName`.

#include <span>
#include <string>

#include "raster/images/DecodedImage.h"

namespace Brindle::Runtime::Raster {

// Colours: `profile`, when given, replaces the file's own profile. Without
// it an embedded ICC profile (JPEG APP2, PNG iCCP) converts the pixels to
// sRGB; a PNG's sRGB chunk or a gamma of 1/2.2 leaves them as they are, and
// another gAMA converts them by that curve; a CMYK JPEG without a profile
// goes through the default CMYK profile. A profile that cannot be used
// throws a Failure with ProfileStatus naming the part that holds it.
DecodedImage DecodePng(std::span<const std::uint8_t> file, const std::string& partName,
                       const DecodeProgress& progress, const ImageProfile* profile = nullptr);

}  // namespace Brindle::Runtime::Raster
