// The TIFF decoder: see ImageFuzz.h.
#include "ImageFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return Brindle::Fuzz::DrawImage(data, size, XPS_IMAGE_TYPE_TIFF, "/Resources/image.tif");
}
