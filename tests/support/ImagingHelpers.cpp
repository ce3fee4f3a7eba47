/*
 * Wraps the imaging service for tests, each helper making its own imaging factory. Bitmaps come
 * from a seeded generator and are flattened to packed B, G, R onto white for comparison. They are
 * JPEG-encoded into an in-memory stream, whole or in bands, then decoded back and compared by peak
 * signal-to-noise ratio. Every call needs the thread in an apartment, which ApartmentScope gives
 * for its lifetime.
 */
#include "support/ImagingHelpers.h"

#include <cmath>
#include <cstring>

#include "platform/Com.h"

namespace Brindle::Testing {

ApartmentScope::ApartmentScope() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
ApartmentScope::~ApartmentScope() { CoUninitialize(); }

ComPtr<IWICImagingFactory> MakeImagingFactory() {
    ComPtr<IWICImagingFactory> factory;
    CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                     factory.AsOut());
    return factory;
}

ComPtr<IWICBitmap> MakePhotoBitmap(UINT width, UINT height, const GUID& format, std::uint8_t alpha) {
    ComPtr<IWICBitmap> bitmap;
    // A failure to create or to lock the bitmap gives an empty pointer.
    if (FAILED(MakeImagingFactory()->CreateBitmap(width, height, format, WICBitmapCacheOnLoad, &bitmap))) return {};
    ComPtr<IWICBitmapLock> lock;
    if (FAILED(bitmap->Lock(nullptr, WICBitmapLockWrite, &lock))) return {};
    UINT stride = 0, size = 0;
    BYTE* data = nullptr;
    // Rows can be longer than width times bytes, so each pixel is addressed through the stride.
    lock->GetStride(&stride);
    lock->GetDataPointer(&size, &data);
    // One byte for 8-bit grey, three for 24-bit BGR; every other format is written as four bytes
    // per pixel.
    const UINT bytes = format == GUID_WICPixelFormat8bppGray ? 1 : format == GUID_WICPixelFormat24bppBGR ? 3 : 4;
    const bool premultiplied = format == GUID_WICPixelFormat32bppPBGRA;
    // The fixed seed makes equal arguments give equal pixels.
    std::uint32_t noise = 12345;
    for (UINT y = 0; y < height; ++y) {
        for (UINT x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            // A sky-like gradient, a soft round shape and fine texture.
            const double shape = std::exp(-((u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4)) * 18.0);
            noise = noise * 1664525u + 1013904223u;
            // The top three bits give 0 to 7, so the grain runs from -3.5 to 3.5.
            const double grain = double(noise >> 29) - 3.5;
            double channel[3] = {
                150 + 90 * v - 60 * shape + 20 * std::sin(u * 40) + grain,
                100 + 60 * u + 90 * shape + 15 * std::sin(v * 33 + u * 7) + grain,
                60 + 120 * u * v + 110 * shape + grain,
            };
            BYTE* pixel = data + std::size_t{stride} * y + std::size_t{x} * bytes;
            BYTE value[3];
            for (int c = 0; c < 3; ++c)
                value[c] = static_cast<BYTE>(std::lround(std::fmin(255.0, std::fmax(0.0, channel[c]))));
            if (bytes == 1) {
                // The weights 29, 150 and 77 sum to 256, applied to value[0], value[1] and
                // value[2]. The +128 rounds, so white stays (255 × 256 + 128) >> 8 = 255.
                pixel[0] = static_cast<BYTE>((29 * value[0] + 150 * value[1] + 77 * value[2] + 128) >> 8);
                continue;
            }
            for (int c = 0; c < 3; ++c)
                pixel[c] = premultiplied ? static_cast<BYTE>((value[c] * alpha + 127) / 255) : value[c];
            // The fourth byte of 32bppBGR is set to 0; other four-byte formats get alpha there.
            if (bytes == 4) pixel[3] = format == GUID_WICPixelFormat32bppBGR ? 0 : alpha;
        }
    }
    return bitmap;
}

Bytes BitmapAsBgr(IWICBitmap* bitmap) {
    UINT width = 0, height = 0;
    GUID format{};
    bitmap->GetSize(&width, &height);
    bitmap->GetPixelFormat(&format);
    const UINT bytes = format == GUID_WICPixelFormat8bppGray ? 1 : format == GUID_WICPixelFormat24bppBGR ? 3 : 4;
    Bytes raw(std::size_t{width} * height * bytes);
    // The stride is width times bytes, so the rows land packed with no padding.
    bitmap->CopyPixels(nullptr, width * bytes, static_cast<UINT>(raw.size()), raw.data());
    Bytes bgr(std::size_t{width} * height * 3);
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
        const BYTE* p = &raw[i * bytes];
        for (int c = 0; c < 3; ++c) {
            // A grey pixel repeats its one byte in all three channels.
            unsigned value = bytes == 1 ? p[0] : p[c];
            // Premultiplied colour over white adds 255 − alpha, capped at 255. A channel of 100 at
            // alpha 128 becomes 227.
            if (format == GUID_WICPixelFormat32bppPBGRA) value = value + 255 - p[3] > 255 ? 255 : value + 255 - p[3];
            // Straight colour is blended with white and rounded. A channel of 200 at alpha 128
            // gives (25600 + 32385 + 127) / 255 = 227.
            if (format == GUID_WICPixelFormat32bppBGRA) value = (value * p[3] + 255 * (255 - p[3]) + 127) / 255;
            bgr[i * 3 + c] = static_cast<BYTE>(value);
        }
    }
    return bgr;
}

namespace {

// The frame is `width` columns wide and the full bitmap height, with the bitmap's resolution and
// pixel format. Quality goes in through the frame's property bag as "ImageQuality", a VT_R4. Any
// failed step gives empty bytes.
Bytes Encode(IWICBitmap* bitmap, float quality, INT left, INT width, const std::vector<INT>& bands) {
    ComPtr<IStream> stream;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) return {};
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    UINT height = 0, bitmapWidth = 0;
    double dpiX = 0, dpiY = 0;
    GUID format{};
    PROPBAG2 option{};
    option.pstrName = const_cast<LPWSTR>(u"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = quality;
    bitmap->GetSize(&bitmapWidth, &height);
    bitmap->GetResolution(&dpiX, &dpiY);
    bitmap->GetPixelFormat(&format);
    if (FAILED(MakeImagingFactory()->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder)) ||
        FAILED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(&frame, &options)) || FAILED(options->Write(1, &option, &value)) ||
        FAILED(frame->Initialize(options.Get())) || FAILED(frame->SetSize(static_cast<UINT>(width), height)) ||
        FAILED(frame->SetResolution(dpiX, dpiY)) || FAILED(frame->SetPixelFormat(&format)))
        return {};
    INT top = 0;
    // Bands are written top down from the running row. Bands {16, 16, 8} write rows 0–15, 16–31
    // and 32–39.
    for (const INT rows : bands) {
        WICRect band{left, top, width, rows};
        if (FAILED(frame->WriteSource(bitmap, &band))) return {};
        top += rows;
    }
    if (FAILED(frame->Commit()) || FAILED(encoder->Commit())) return {};
    HGLOBAL block = nullptr;
    GetHGlobalFromStream(stream.Get(), &block);
    // The result holds the whole memory block behind the stream.
    Bytes bytes(GlobalSize(block));
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), GlobalLock(block), bytes.size());
        GlobalUnlock(block);
    }
    return bytes;
}

}  // namespace

Bytes EncodeJpeg(IWICBitmap* bitmap, float quality) {
    UINT width = 0, height = 0;
    bitmap->GetSize(&width, &height);
    // The whole bitmap is written as one band of its full height.
    return Encode(bitmap, quality, 0, static_cast<INT>(width), {static_cast<INT>(height)});
}

Bytes EncodeJpegInBands(IWICBitmap* bitmap, INT left, INT width, const std::vector<INT>& bands) {
    return Encode(bitmap, 1.0f, left, width, bands);
}

// status holds the first failing step's result, or the result of CopyPixels when every earlier
// step succeeds.
DecodedImage DecodeJpeg(const std::uint8_t* data, std::size_t size) {
    DecodedImage image;
    ComPtr<IStream> stream;
    image.status = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (FAILED(image.status)) return image;
    ULONG written = 0;
    // Empty input writes nothing, so the decoder is handed an empty stream.
    if (size > 0) stream->Write(data, static_cast<ULONG>(size), &written);
    // Writing leaves the position at the end, so the stream is rewound before the decoder reads
    // it.
    stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    ComPtr<IWICBitmapDecoder> decoder;
    image.status = MakeImagingFactory()->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                                                 &decoder);
    if (FAILED(image.status)) return image;
    ComPtr<IWICBitmapFrameDecode> frame;
    image.status = decoder->GetFrame(0, &frame);
    if (FAILED(image.status)) return image;
    frame->GetSize(&image.width, &image.height);
    frame->GetResolution(&image.dpiX, &image.dpiY);
    frame->GetPixelFormat(&image.format);
    // Any format other than 8-bit grey is copied as three bytes per pixel.
    const UINT bytes = image.format == GUID_WICPixelFormat8bppGray ? 1 : 3;
    image.pixels.resize(std::size_t{image.width} * image.height * bytes);
    image.status = frame->CopyPixels(nullptr, image.width * bytes, static_cast<UINT>(image.pixels.size()),
                                     image.pixels.data());
    return image;
}

double Psnr(const Bytes& a, const Bytes& b) {
    // Unequal lengths or empty input give 0.
    if (a.size() != b.size() || a.empty()) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Identical images give infinity rather than dividing by zero.
    if (sum == 0.0) return INFINITY;
    // A mean squared error of 1 gives 10 × log10(65025) ≈ 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

}  // namespace Brindle::Testing
