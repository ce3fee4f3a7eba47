#pragma once
// A bitmap in memory: rows of pixels in one of the formats of
// PixelFormats.h, each row starting on a 4-byte boundary.

#include "platform/Imaging.h"

namespace Brindle::Runtime::Imaging {

// A new bitmap of zero bytes (in the formats with alpha, transparent), 96
// dots per inch both ways.
// Every byte of the new bitmap's memory holds `fill` (0xFF: white paper for
// the BGR formats), set in the one pass that the allocation needs anyway.
[[nodiscard]] HRESULT CreateMemoryBitmap(UINT width, UINT height, const GUID& format, IWICBitmap** bitmap,
                                         BYTE fill = 0);

// Checks a rectangle against a source of the given size; null stands for
// the whole source.
[[nodiscard]] HRESULT ResolveRect(const WICRect* rect, UINT width, UINT height, WICRect* resolved);

}  // namespace Brindle::Runtime::Imaging
