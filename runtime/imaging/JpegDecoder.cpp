/*
 * Provides a WIC bitmap decoder for JPEG. CreateJpegDecoder reads the whole stream into memory and
 * opens it. One DecodedFile, holding the bytes, the decompressor and the image info, is shared by
 * the decoder and every frame it hands out. Frames answer size, format and resolution from the
 * stored info and decode pixels on demand through the shared decompressor, whose mutex makes
 * CopyPixels calls from different frames take turns.
 */
#include "imaging/JpegDecoder.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "com/RuntimeObject.h"
#include "imaging/Bitmap.h"
#include "imaging/JpegCodec.h"

namespace Brindle::Runtime::Imaging {
namespace {

// The decompressor keeps a pointer into bytes, so the vector must not change after Open. The
// shared pointer keeps both alive while any decoder or frame holds it.
struct DecodedFile {
    std::vector<std::uint8_t> bytes;
    Jpeg::Decompressor decompressor;
    Jpeg::ImageInfo info;
    std::mutex mutex;  // one decoding at a time
};

class JpegFrameDecode final : public RuntimeObject<Chained<IWICBitmapFrameDecode, IWICBitmapSource>> {
public:
    explicit JpegFrameDecode(std::shared_ptr<DecodedFile> file) : file(std::move(file)) {}

    HRESULT GetSize(UINT* width, UINT* height) override {
        if (!width || !height) return E_INVALIDARG;
        *width = file->info.width;
        *height = file->info.height;
        return S_OK;
    }

    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override {
        if (!format) return E_INVALIDARG;
        *format = file->info.components == 1 ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
        return S_OK;
    }

    HRESULT GetResolution(double* x, double* y) override {
        if (!x || !y) return E_INVALIDARG;
        *x = file->info.dpiX;
        *y = file->info.dpiY;
        return S_OK;
    }

    // Whole rows are decoded; a rectangle narrower than the image is cut
    // out of them.
    HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override {
        WICRect area;
        HRESULT status = ResolveRect(rect, file->info.width, file->info.height, &area);
        if (FAILED(status)) return status;
        if (!buffer) return E_INVALIDARG;
        // An empty rectangle copies nothing and succeeds before the buffer size is checked.
        if (area.Width == 0 || area.Height == 0) return S_OK;
        const std::size_t pixelBytes = static_cast<std::size_t>(file->info.components);
        const std::size_t rowBytes = pixelBytes * static_cast<UINT>(area.Width);
        // The last row needs only rowBytes, not a whole stride. Example: 10 rows of 300 bytes at
        // stride 320 need 320 * 9 + 300 = 3180 bytes. The product is computed in 64 bits so it
        // cannot wrap.
        if (stride < rowBytes || std::uint64_t{stride} * (area.Height - 1) + rowBytes > bufferSize) return E_INVALIDARG;
        // Held across the whole copy, because all frames share the decompressor's row position.
        std::lock_guard lock(file->mutex);
        // A full-width request decodes straight into the caller's buffer.
        if (static_cast<UINT>(area.Width) == file->info.width)
            return file->decompressor.ReadRows(static_cast<UINT>(area.Y), static_cast<UINT>(area.Height), buffer, stride);
        std::vector<std::uint8_t> row;
        try {
            row.resize(pixelBytes * file->info.width);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // A narrow rectangle decodes each row whole into row, then copies area.Width pixels
        // starting at area.X. The rows follow in order, so the decompressor keeps moving forward
        // without restarting.
        for (INT y = 0; y < area.Height; ++y) {
            status = file->decompressor.ReadRows(static_cast<UINT>(area.Y + y), 1, row.data(), row.size());
            if (FAILED(status)) return status;
            std::copy_n(row.data() + pixelBytes * static_cast<UINT>(area.X), rowBytes, buffer + std::size_t{stride} * y);
        }
        return S_OK;
    }

private:
    std::shared_ptr<DecodedFile> file;
};

class JpegDecoder final : public RuntimeObject<IWICBitmapDecoder> {
public:
    explicit JpegDecoder(std::shared_ptr<DecodedFile> file) : file(std::move(file)) {}

    HRESULT GetFrameCount(UINT* count) override {
        if (!count) return E_INVALIDARG;
        *count = 1;
        return S_OK;
    }

    HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
        if (!frame) return E_INVALIDARG;
        *frame = nullptr;
        if (index != 0) return E_INVALIDARG;
        // Each call makes a new frame that shares the same file.
        auto created = MakeRuntimeObject<JpegFrameDecode>(file);
        if (!created) return E_OUTOFMEMORY;
        *frame = created.Detach();
        return S_OK;
    }

private:
    std::shared_ptr<DecodedFile> file;
};

}  // namespace

HRESULT CreateJpegDecoder(IStream* stream, IWICBitmapDecoder** decoder) {
    if (!stream || !decoder) return E_INVALIDARG;
    *decoder = nullptr;
    try {
        auto file = std::make_shared<DecodedFile>();
        // The stream is read in 64 KiB pieces on the stack and appended until a read returns no
        // bytes.
        std::uint8_t chunk[64 * 1024];
        for (;;) {
            ULONG read = 0;
            const HRESULT status = stream->Read(chunk, sizeof chunk, &read);
            if (FAILED(status)) return status;
            if (read == 0) break;
            file->bytes.insert(file->bytes.end(), chunk, chunk + read);
        }
        // Open reads only the headers. The byte vector is complete from here on, and the
        // decompressor keeps pointing into it.
        const HRESULT status = file->decompressor.Open(file->bytes.data(), file->bytes.size(), &file->info);
        if (FAILED(status)) return status;
        auto created = MakeRuntimeObject<JpegDecoder>(std::move(file));
        if (!created) return E_OUTOFMEMORY;
        *decoder = created.Detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace Brindle::Runtime::Imaging
