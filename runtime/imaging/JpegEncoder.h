#pragma once
// The JPEG encoder: one frame per file, written into the stream as the rows
// arrive, nothing kept beyond a band of rows.

#include "platform/Imaging.h"

namespace Brindle::Runtime::Imaging {

[[nodiscard]] HRESULT CreateJpegEncoder(IWICBitmapEncoder** encoder);

}  // namespace Brindle::Runtime::Imaging
