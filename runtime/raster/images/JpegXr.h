#pragma once
// JPEG XR images (jxrlib). The decoder throws a Failure whose reason names
// `partName`.

#include <span>
#include <string>

#include "raster/images/DecodedImage.h"

namespace Brindle::Runtime::Raster {

// JPEG XR (HD Photo) at full size; its own resolution, alpha when it codes
// an alpha plane.
DecodedImage DecodeJpegXr(std::span<const std::uint8_t> file, const std::string& partName,
                          const DecodeProgress& progress);

}  // namespace Brindle::Runtime::Raster
