/*
 * Provides a WIC bitmap encoder for JPEG that writes into the caller's stream as rows arrive. The
 * encoder and its single frame share an EncoderState that holds the stream and how far the file
 * has come. The expected order is: encoder Initialize, CreateNewFrame, frame Initialize, SetSize
 * with optional SetResolution and SetPixelFormat, WriteSource calls adding up to exactly the
 * frame's height, frame Commit, then encoder Commit. The frame starts the compressor on its first
 * WriteSource, once the pixel layout is known, then passes rows on directly or in converted bands.
 * Any compressor or source failure marks both frame and encoder failed.
 */
#include "imaging/JpegEncoder.h"

#include <cmath>
#include <memory>
#include <new>
#include <string_view>

#include "com/RuntimeObject.h"
#include "imaging/Bitmap.h"
#include "imaging/JpegCodec.h"
#include "imaging/PixelFormats.h"

namespace Brindle::Runtime::Imaging {
namespace {

constexpr std::u16string_view imageQuality = u"ImageQuality";
// Used when a frame gets no options. Start turns it into libjpeg's 90.
constexpr float defaultQuality = 0.9f;

// The options of one frame. Only "ImageQuality" is known: a VT_R4 value in
// 0.0 to 1.0.
class FrameOptions final : public RuntimeObject<IPropertyBag2> {
public:
    // Each property is answered on its own. Every value is initialised, results receive each
    // property's status, and the return is the last failure or S_OK.
    HRESULT Read(ULONG count, PROPBAG2* properties, IUnknown*, VARIANT* values, HRESULT* results) override {
        if (count > 0 && (!properties || !values)) return E_INVALIDARG;
        HRESULT outcome = S_OK;
        for (ULONG i = 0; i < count; ++i) {
            VariantInit(&values[i]);
            HRESULT status = S_OK;
            if (!properties[i].pstrName) {
                status = E_INVALIDARG;
            } else if (properties[i].pstrName != imageQuality) {
                status = WINCODEC_ERR_PROPERTYNOTFOUND;
            } else {
                values[i].vt = VT_R4;
                values[i].fltVal = quality;
            }
            if (results) results[i] = status;
            if (FAILED(status)) outcome = status;
        }
        return outcome;
    }

    // All or nothing: a refused value leaves every option as it was.
    HRESULT Write(ULONG count, PROPBAG2* properties, VARIANT* values) override {
        if (count > 0 && (!properties || !values)) return E_INVALIDARG;
        // Values are gathered in written and stored only after every entry passes. With several
        // quality entries, the last one wins.
        float written = quality;
        for (ULONG i = 0; i < count; ++i) {
            if (!properties[i].pstrName) return E_INVALIDARG;
            if (properties[i].pstrName != imageQuality) return WINCODEC_ERR_PROPERTYNOTFOUND;
            if (values[i].vt != VT_R4) return E_INVALIDARG;
            const float value = values[i].fltVal;
            // Written as a negated range test so that NaN is refused too.
            if (!(value >= 0.0f && value <= 1.0f)) return WINCODEC_ERR_VALUEOUTOFRANGE;
            written = value;
        }
        quality = written;
        return S_OK;
    }

    float quality = defaultQuality;
};

// What the encoder and its frame share: the stream and where the file stands.
struct EncoderState {
    // The frame moves this to FrameCommitted or Failed; the encoder moves it through the other
    // steps.
    enum class Step { Created, Initialized, FrameCreated, FrameCommitted, Committed, Failed };
    Step step = Step::Created;
    // Held from Initialize until the encoder commits. The frame's compressor borrows the raw
    // pointer in between.
    ComPtr<IStream> stream;
};

class JpegFrame final : public RuntimeObject<IWICBitmapFrameEncode> {
public:
    // ownOptions keeps the bag handed out by CreateNewFrame alive as long as the frame.
    JpegFrame(std::shared_ptr<EncoderState> shared, ComPtr<FrameOptions> options)
        : shared(std::move(shared)), ownOptions(std::move(options)) {}

    HRESULT Initialize(IPropertyBag2* options) override {
        // One Initialize per frame, and only while the encoder still shows this frame as open.
        if (step != Step::Created || shared->step != EncoderState::Step::FrameCreated) return WINCODEC_ERR_WRONGSTATE;
        if (options) {
            PROPBAG2 property{};
            property.pstrName = const_cast<LPWSTR>(imageQuality.data());
            VARIANT value;
            HRESULT result = S_OK;
            // Only a float quality is taken. A failed read or any other type keeps the current
            // quality, and the read's failure is not returned.
            const HRESULT status = options->Read(1, &property, nullptr, &value, &result);
            if (SUCCEEDED(status) && value.vt == VT_R4) quality = value.fltVal;
            VariantClear(&value);
        } else {
            quality = defaultQuality;
        }
        step = Step::Initialized;
        return S_OK;
    }

    HRESULT SetSize(UINT w, UINT h) override {
        if (step != Step::Initialized) return WINCODEC_ERR_WRONGSTATE;
        // The largest image a JPEG file can describe.
        if (w == 0 || h == 0 || w > 65500 || h > 65500) return E_INVALIDARG;
        width = w;
        height = h;
        return S_OK;
    }

    HRESULT SetResolution(double x, double y) override {
        if (step != Step::Initialized) return WINCODEC_ERR_WRONGSTATE;
        // Refuses NaN, infinities, zero and negative values. Density later rounds and clamps the
        // value.
        if (!(std::isfinite(x) && std::isfinite(y) && x > 0 && y > 0)) return E_INVALIDARG;
        dpiX = x;
        dpiY = y;
        return S_OK;
    }

    // The encoder writes grey and BGR; grey stays grey, everything else
    // becomes BGR.
    HRESULT SetPixelFormat(WICPixelFormatGUID* format) override {
        if (!format) return E_INVALIDARG;
        if (step != Step::Initialized) return WINCODEC_ERR_WRONGSTATE;
        // Any format other than grey is answered with 24-bit BGR, which the caller reads back
        // through format.
        gray = *format == GUID_WICPixelFormat8bppGray;
        *format = gray ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
        formatSet = true;
        return S_OK;
    }

    HRESULT WriteSource(IWICBitmapSource* source, WICRect* rect) override {
        if (!source) return E_INVALIDARG;
        // width stays 0 until SetSize, so the size must be set before the first write.
        if ((step != Step::Initialized && step != Step::Writing) || width == 0) return WINCODEC_ERR_WRONGSTATE;
        UINT sourceWidth = 0, sourceHeight = 0;
        GUID sourceFormat{};
        HRESULT status = source->GetSize(&sourceWidth, &sourceHeight);
        if (SUCCEEDED(status)) status = source->GetPixelFormat(&sourceFormat);
        if (FAILED(status)) return status;
        const PixelFormat* format = FindPixelFormat(sourceFormat);
        if (!format) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
        WICRect area;
        status = ResolveRect(rect, sourceWidth, sourceHeight, &area);
        if (FAILED(status)) return status;
        // Each call supplies whole rows of the frame's width, and may cover only part of its
        // height.
        if (static_cast<UINT>(area.Width) != width) return E_INVALIDARG;
        // Written as a subtraction so it cannot overflow. Example: height 100 with 90 rows written
        // leaves room for at most 10 more.
        if (static_cast<UINT>(area.Height) > height - rowsWritten) return WINCODEC_ERR_CODECTOOMANYSCANLINES;

        // The first write fixes the layout. Without SetPixelFormat, the source decides between
        // grey and BGR, and a 32-bit BGR source selects padded rows for the rest of the frame.
        if (step == Step::Initialized) {
            if (!formatSet) gray = sourceFormat == GUID_WICPixelFormat8bppGray;
            paddedBgr = !gray && sourceFormat == GUID_WICPixelFormat32bppBGR;
            status = Start();
            if (FAILED(status)) return Fail(status);
            step = Step::Writing;
        }
        // Once the compressor has started on four-byte rows, sources in other formats are refused.
        if (paddedBgr && sourceFormat != GUID_WICPixelFormat32bppBGR) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;

        // Tightly packed source rows. Example: width 2000 in 32-bit BGR gives 8000 bytes.
        const std::size_t sourceStride = std::size_t{width} * format->bytesPerPixel;
        // 32-bit BGR rows go to the compressor as they are (its own colour
        // conversion skips the fourth byte); everything else is converted.
        // A compressor started on 32-bit rows takes nothing else.
        const bool direct = paddedBgr;
        if (direct) {
            // A bitmap that can be locked is read where it lies: a page is
            // several megabytes, and copying it in bands costs as much as a
            // tenth of its encoding.
            const BYTE* lockedRows = nullptr;
            UINT lockedStride = 0;
            // The lock stays held until it goes out of scope, after the compressor has read the
            // rows.
            ComPtr<IWICBitmapLock> lock = LockForReading(source, area, sourceStride, &lockedRows, &lockedStride);
            if (lock) {
                status = compressor.WriteRows(lockedRows, lockedStride, static_cast<UINT>(area.Height));
                if (FAILED(status)) return Fail(status);
                rowsWritten += static_cast<UINT>(area.Height);
                return S_OK;
            }
        }
        const std::size_t outputStride = std::size_t{width} * (gray ? 1 : 3);
        // Bands of at most 64 rows. Example: 150 rows go as 64, 64 and 22.
        const UINT band = bandRows < static_cast<UINT>(area.Height) ? bandRows : static_cast<UINT>(area.Height);
        std::unique_ptr<BYTE[]> sourceRows(new (std::nothrow) BYTE[sourceStride * band]);
        // Padded rows reach the compressor from sourceRows, so they need no output buffer.
        std::unique_ptr<BYTE[]> outputRows(direct ? nullptr : new (std::nothrow) BYTE[outputStride * band]);
        if (!sourceRows || (!direct && !outputRows)) return E_OUTOFMEMORY;
        for (INT done = 0; done < area.Height;) {
            const INT rows = area.Height - done < static_cast<INT>(band) ? area.Height - done : static_cast<INT>(band);
            const WICRect part{area.X, area.Y + done, area.Width, rows};
            // The buffer size given is exactly rows tightly packed rows.
            status = source->CopyPixels(&part, static_cast<UINT>(sourceStride),
                                        static_cast<UINT>(sourceStride * rows), sourceRows.get());
            if (FAILED(status)) return Fail(status);
            if (direct) {
                status = compressor.WriteRows(sourceRows.get(), sourceStride, static_cast<UINT>(rows));
            } else {
                // Each row is converted into outputRows at 1 or 3 bytes per pixel, as outputStride
                // allows.
                for (INT row = 0; row < rows; ++row)
                    ConvertRow(sourceFormat, sourceRows.get() + sourceStride * row, gray,
                               outputRows.get() + outputStride * row, width);
                status = compressor.WriteRows(outputRows.get(), outputStride, static_cast<UINT>(rows));
            }
            if (FAILED(status)) return Fail(status);
            done += rows;
            rowsWritten += static_cast<UINT>(rows);
        }
        return S_OK;
    }

    HRESULT Commit() override {
        // Committing before every row has been written is refused.
        if (step != Step::Writing || rowsWritten != height) return WINCODEC_ERR_WRONGSTATE;
        const HRESULT status = compressor.Finish();
        if (FAILED(status)) return Fail(status);
        step = Step::Committed;
        // This lets the encoder's Commit go ahead.
        shared->step = EncoderState::Step::FrameCommitted;
        return S_OK;
    }

private:
    enum class Step { Created, Initialized, Writing, Committed, Failed };
    // Rows per copy when the source is copied rather than locked. It bounds the size of both band
    // buffers.
    static constexpr UINT bandRows = 64;

    // A read lock on `area` of a source that is a bitmap in memory, with its
    // first row and stride; null when the source cannot be locked (another
    // kind of source, or a bitmap locked for writing), which is then copied.
    static ComPtr<IWICBitmapLock> LockForReading(IWICBitmapSource* source, const WICRect& area, std::size_t rowBytes,
                                                 const BYTE** rows, UINT* stride) {
        ComPtr<IWICBitmap> bitmap;
        ComPtr<IWICBitmapLock> lock;
        UINT size = 0;
        BYTE* data = nullptr;
        // Any failed step gives null, and the caller copies in bands instead. A lock whose stride
        // or size cannot hold the area also counts as failed. Example: 64 rows, stride 8192 and
        // rowBytes 8000 need 8192 * 63 + 8000 bytes in the lock.
        if (FAILED(ComPtr<IWICBitmapSource>(source).As(bitmap)) ||
            FAILED(bitmap->Lock(&area, WICBitmapLockRead, &lock)) || FAILED(lock->GetStride(stride)) ||
            FAILED(lock->GetDataPointer(&size, &data)) || !data || *stride < rowBytes ||
            std::uint64_t{*stride} * static_cast<UINT>(area.Height - 1) + rowBytes > size)
            return nullptr;
        *rows = data;
        return lock;
    }

    HRESULT Start() {
        Jpeg::CompressSettings settings;
        settings.width = width;
        settings.height = height;
        settings.components = gray ? 1 : 3;
        settings.paddedBgr = paddedBgr;
        // 1.0 is libjpeg's 100; libjpeg's lowest is 1.
        const int scaled = static_cast<int>(std::lround(quality * 100.0f));
        settings.quality = scaled < 1 ? 1 : scaled;
        settings.dpiX = Density(dpiX);
        settings.dpiY = Density(dpiY);
        return compressor.Start(settings, shared->stream.Get());
    }

    // The file records whole dots per inch in 16 bits.
    static std::uint16_t Density(double dpi) {
        // Example: 299.72 dpi is stored as 300, and 0.3 is raised to 1.
        const double rounded = std::round(dpi);
        return static_cast<std::uint16_t>(rounded < 1 ? 1 : rounded > 65535 ? 65535 : rounded);
    }

    // Marks both the frame and the encoder failed, so neither accepts further writes or commits.
    HRESULT Fail(HRESULT status) {
        step = Step::Failed;
        shared->step = EncoderState::Step::Failed;
        return status;
    }

    std::shared_ptr<EncoderState> shared;
    ComPtr<FrameOptions> ownOptions;
    Step step = Step::Created;
    float quality = defaultQuality;
    UINT width = 0;
    UINT height = 0;
    double dpiX = 96.0;
    double dpiY = 96.0;
    bool gray = false;
    bool formatSet = false;
    bool paddedBgr = false;  // the compressor takes 32-bit BGR rows as they are
    // Counts rows across WriteSource calls. Commit needs it to equal height.
    UINT rowsWritten = 0;
    // Owned by the frame, so the libjpeg object goes away with the frame.
    Jpeg::Compressor compressor;
};

class JpegEncoder final : public RuntimeObject<IWICBitmapEncoder> {
public:
    explicit JpegEncoder(std::shared_ptr<EncoderState> shared) : shared(std::move(shared)) {}

    // The file is always written as it is made; every cache option is
    // served that way.
    HRESULT Initialize(IStream* stream, WICBitmapEncoderCacheOption option) override {
        if (!stream) return E_INVALIDARG;
        if (option != WICBitmapEncoderCacheInMemory && option != WICBitmapEncoderCacheTempFile &&
            option != WICBitmapEncoderNoCache)
            return E_INVALIDARG;
        // Only one Initialize per encoder.
        if (shared->step != EncoderState::Step::Created) return WINCODEC_ERR_WRONGSTATE;
        shared->stream = ComPtr<IStream>(stream);
        shared->step = EncoderState::Step::Initialized;
        return S_OK;
    }

    // A JPEG file holds one frame.
    HRESULT CreateNewFrame(IWICBitmapFrameEncode** frame, IPropertyBag2** options) override {
        if (!frame) return E_INVALIDARG;
        *frame = nullptr;
        if (options) *options = nullptr;
        // A second frame is refused, because the step has already moved past Initialized.
        if (shared->step != EncoderState::Step::Initialized) return WINCODEC_ERR_WRONGSTATE;
        auto bag = MakeRuntimeObject<FrameOptions>();
        if (!bag) return E_OUTOFMEMORY;
        auto created = MakeRuntimeObject<JpegFrame>(shared, bag);
        if (!created) return E_OUTOFMEMORY;
        // The step moves only after both objects exist, so an allocation failure leaves the
        // encoder able to try again.
        shared->step = EncoderState::Step::FrameCreated;
        *frame = created.Detach();
        // The caller gets its own reference to the options bag, and the frame keeps another.
        if (options) *options = bag.Detach();
        return S_OK;
    }

    HRESULT Commit() override {
        // Allowed only after the frame has committed.
        if (shared->step != EncoderState::Step::FrameCommitted) return WINCODEC_ERR_WRONGSTATE;
        shared->step = EncoderState::Step::Committed;
        // Releases the encoder's hold on the stream. The frame's compressor has finished writing
        // by this point.
        shared->stream.Reset();
        return S_OK;
    }

private:
    std::shared_ptr<EncoderState> shared;
};

}  // namespace

HRESULT CreateJpegEncoder(IWICBitmapEncoder** encoder) {
    if (!encoder) return E_INVALIDARG;
    *encoder = nullptr;
    std::shared_ptr<EncoderState> shared;
    try {
        // An allocation failure here throws and becomes E_OUTOFMEMORY.
        shared = std::make_shared<EncoderState>();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    auto created = MakeRuntimeObject<JpegEncoder>(std::move(shared));
    if (!created) return E_OUTOFMEMORY;
    *encoder = created.Detach();
    return S_OK;
}

}  // namespace Brindle::Runtime::Imaging
