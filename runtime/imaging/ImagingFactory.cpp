// The imaging factory, registered as CLSID_WICImagingFactory when the
// runtime loads. It makes memory bitmaps, JPEG encoders and JPEG decoders;
// other containers are not here.

#include "com/ClassTable.h"
#include "com/RuntimeObject.h"
#include "imaging/Bitmap.h"
#include "imaging/JpegDecoder.h"
#include "imaging/JpegEncoder.h"

namespace Brindle::Runtime::Imaging {
namespace {

class ImagingFactory final : public RuntimeObject<IWICImagingFactory> {
public:
    // The vendor and the decode options are ignored, so every stream is handed to the JPEG
    // decoder, which gives the result.
    HRESULT CreateDecoderFromStream(IStream* stream, const GUID*, WICDecodeOptions,
                                    IWICBitmapDecoder** decoder) override {
        return CreateJpegDecoder(stream, decoder);
    }

    HRESULT CreateEncoder(REFGUID containerFormat, const GUID*, IWICBitmapEncoder** encoder) override {
        if (!encoder) return E_INVALIDARG;
        *encoder = nullptr;
        // The vendor GUID is ignored. Any container other than JPEG fails, leaving the out pointer
        // null.
        if (!(containerFormat == GUID_ContainerFormatJpeg)) return WINCODEC_ERR_COMPONENTNOTFOUND;
        return CreateJpegEncoder(encoder);
    }

    // The cache option is ignored, and the bitmap's bytes are left at the default fill of zero.
    HRESULT CreateBitmap(UINT width, UINT height, REFWICPixelFormatGUID format, WICBitmapCreateCacheOption,
                         IWICBitmap** bitmap) override {
        return CreateMemoryBitmap(width, height, format, bitmap);
    }
};

// Makes the factory and returns whatever QueryInterface yields for the requested interface.
HRESULT CreateImagingFactory(REFIID iid, void** object) {
    auto factory = MakeRuntimeObject<ImagingFactory>();
    if (!factory) return E_OUTOFMEMORY;
    return factory->QueryInterface(iid, object);
}

// Pairs the class ID with the function that creates the factory.
const ClassRegistration registration{CLSID_WICImagingFactory, &CreateImagingFactory};

}  // namespace
}  // namespace Brindle::Runtime::Imaging
