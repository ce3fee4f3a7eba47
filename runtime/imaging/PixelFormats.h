#pragma once
// The pixel formats that bitmaps hold, and the conversions that the JPEG
// encoder makes from them.

#include <cstdint>

#include "platform/Imaging.h"

namespace Brindle::Runtime::Imaging {

struct PixelFormat {
    GUID guid;
    UINT bytesPerPixel;
};

// Null for a format that bitmaps here do not hold.
const PixelFormat* FindPixelFormat(const GUID& format);

// One row of `width` pixels to three bytes B, G, R per pixel (`gray` false)
// or one grey byte. Pixels with alpha are laid onto white paper: a
// transparent pixel becomes white, never black.
void ConvertRow(const GUID& source, const std::uint8_t* from, bool gray, std::uint8_t* to, UINT width);

}  // namespace Brindle::Runtime::Imaging
