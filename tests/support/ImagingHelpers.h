#pragma once
// Bitmaps, JPEG encoding and decoding through the runtime's imaging
// service, for tests of the encoder, the job writer and the host.
// The calling thread must be in an apartment (ApartmentScope).

#include <cstdint>
#include <vector>

#include "platform/ComPtr.h"
#include "platform/Imaging.h"

namespace Brindle::Testing {

using Bytes = std::vector<std::uint8_t>;

// The calling thread in the multithreaded apartment for the scope.
struct ApartmentScope {
    ApartmentScope();
    ~ApartmentScope();
    ApartmentScope(const ApartmentScope&) = delete;
    ApartmentScope& operator=(const ApartmentScope&) = delete;
};

ComPtr<IWICImagingFactory> MakeImagingFactory();

// A bitmap with smooth gradients, soft shapes and mild texture, as a photo
// has; `alpha` is given to every pixel (premultiplied where the format says
// so). Formats: those of the imaging service.
ComPtr<IWICBitmap> MakePhotoBitmap(UINT width, UINT height, const GUID& format = GUID_WICPixelFormat32bppPBGRA,
                                   std::uint8_t alpha = 255);

// The pixels of a bitmap as B, G, R bytes, laid onto white where they have alpha.
Bytes BitmapAsBgr(IWICBitmap* bitmap);

// A complete JPEG file of the bitmap at the given quality, or empty on failure.
Bytes EncodeJpeg(IWICBitmap* bitmap, float quality = 1.0f);
// The same of the columns from `left` on, `width` wide, at quality 1, the
// rows handed to the encoder in bands of the given heights from the top.
Bytes EncodeJpegInBands(IWICBitmap* bitmap, INT left, INT width, const std::vector<INT>& bands);

struct DecodedImage {
    HRESULT status = E_FAIL;
    UINT width = 0;
    UINT height = 0;
    double dpiX = 0;
    double dpiY = 0;
    GUID format{};
    Bytes pixels;  // rows back to back, 3 bytes B, G, R or 1 grey byte per pixel
};

DecodedImage DecodeJpeg(const std::uint8_t* data, std::size_t size);
inline DecodedImage DecodeJpeg(const Bytes& data) { return DecodeJpeg(data.data(), data.size()); }

// Peak signal-to-noise ratio of two equally long byte images, in dB.
double Psnr(const Bytes& a, const Bytes& b);

}  // namespace Brindle::Testing
