#pragma once
// The JPEG decoder: the file is read whole from the stream, and its rows are
// decoded as they are copied out.

#include "platform/Imaging.h"

namespace Brindle::Runtime::Imaging {

[[nodiscard]] HRESULT CreateJpegDecoder(IStream* stream, IWICBitmapDecoder** decoder);

}  // namespace Brindle::Runtime::Imaging
