/*
 * Keeps pixels in one owned buffer and gives access in two ways: CopyPixels copies a checked
 * rectangle into the caller's buffer, and Lock returns a BitmapLock that points straight into the
 * buffer. CreateMemoryBitmap sizes and fills that buffer and refuses anything past 32-bit sizes.
 * The bitmap's mutex guards the resolution, a reader count and a writer flag. Each BitmapLock
 * gives its claim back through Unlock when destroyed, so any number of read locks, or a single
 * write lock, can be out at once. ResolveRect checks every rectangle that either path takes.
 */
#include "imaging/Bitmap.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "com/RuntimeObject.h"
#include "imaging/PixelFormats.h"

namespace Brindle::Runtime::Imaging {
namespace {

// Bitmaps above this many bytes are refused: the stride and the buffer
// sizes of the interface are 32-bit.
constexpr std::uint64_t largestBitmap = 0xFFFFFFFFu;

class MemoryBitmap;

class BitmapLock final : public RuntimeObject<IWICBitmapLock> {
public:
    BitmapLock(MemoryBitmap* bitmap, const WICRect& rect, bool write);
    ~BitmapLock() override;

    HRESULT GetSize(UINT* width, UINT* height) override;
    HRESULT GetStride(UINT* stride) override;
    HRESULT GetDataPointer(UINT* bufferSize, BYTE** data) override;
    HRESULT GetPixelFormat(WICPixelFormatGUID* format) override;

private:
    // Its destructor reaches Unlock through this pointer.
    ComPtr<MemoryBitmap> bitmap;
    WICRect rect;
    // Records which claim was taken, so the destructor releases that same one.
    bool write;
};

class MemoryBitmap final : public RuntimeObject<Chained<IWICBitmap, IWICBitmapSource>> {
public:
    MemoryBitmap(UINT width, UINT height, const PixelFormat& format, std::unique_ptr<BYTE[]> pixels, UINT stride)
        : width(width), height(height), format(format), pixels(std::move(pixels)), stride(stride) {}

    HRESULT GetSize(UINT* w, UINT* h) override {
        if (!w || !h) return E_INVALIDARG;
        *w = width;
        *h = height;
        return S_OK;
    }

    HRESULT GetPixelFormat(WICPixelFormatGUID* pixelFormat) override {
        if (!pixelFormat) return E_INVALIDARG;
        *pixelFormat = format.guid;
        return S_OK;
    }

    HRESULT GetResolution(double* x, double* y) override {
        if (!x || !y) return E_INVALIDARG;
        std::lock_guard lock(mutex);
        *x = dpiX;
        *y = dpiY;
        return S_OK;
    }

    HRESULT CopyPixels(const WICRect* rect, UINT bufferStride, UINT bufferSize, BYTE* buffer) override {
        WICRect area;
        const HRESULT status = ResolveRect(rect, width, height, &area);
        if (FAILED(status)) return status;
        if (!buffer) return E_INVALIDARG;
        // Computed in 64 bits so that a wide rectangle of a wide format cannot wrap.
        const std::uint64_t rowBytes = std::uint64_t{static_cast<UINT>(area.Width)} * format.bytesPerPixel;
        if (area.Height == 0 || area.Width == 0) return S_OK;
        // Only the last row needs rowBytes rather than a full stride. For example, 10 pixels of 4
        // bytes make 40 row bytes, and 3 rows at a buffer stride of 48 need 48*2+40 = 136 bytes.
        if (bufferStride < rowBytes ||
            std::uint64_t{bufferStride} * (area.Height - 1) + rowBytes > bufferSize)
            return E_INVALIDARG;
        const BYTE* from = Address(area.X, area.Y);
        for (INT row = 0; row < area.Height; ++row)
            std::memcpy(buffer + std::size_t{bufferStride} * row, from + std::size_t{stride} * row, rowBytes);
        return S_OK;
    }

    HRESULT Lock(const WICRect* rect, DWORD flags, IWICBitmapLock** lock) override {
        if (!lock) return E_INVALIDARG;
        *lock = nullptr;
        WICRect area;
        const HRESULT status = ResolveRect(rect, width, height, &area);
        if (FAILED(status)) return status;
        // Flags must be read, write or both, and both counts as a write.
        if ((flags & ~DWORD{WICBitmapLockRead | WICBitmapLockWrite}) != 0 || flags == 0) return E_INVALIDARG;
        const bool write = (flags & WICBitmapLockWrite) != 0;
        {
            std::lock_guard guard(mutex);
            // A writer shuts out every other lock, while readers shut out only a writer.
            if (writer || (write && readers > 0)) return WINCODEC_ERR_ALREADYLOCKED;
            if (write) writer = true;
            else ++readers;
        }
        auto created = MakeRuntimeObject<BitmapLock>(this, area, write);
        // The claim just taken is given back, or the bitmap would stay locked with no lock object
        // to release it.
        if (!created) {
            Unlock(write);
            return E_OUTOFMEMORY;
        }
        *lock = created.Detach();
        return S_OK;
    }

    HRESULT SetResolution(double x, double y) override {
        if (!(std::isfinite(x) && std::isfinite(y) && x > 0 && y > 0)) return E_INVALIDARG;
        std::lock_guard lock(mutex);
        dpiX = x;
        dpiY = y;
        return S_OK;
    }

    // Called only from a BitmapLock's destructor, with the kind of claim that lock took.
    void Unlock(bool write) {
        std::lock_guard guard(mutex);
        if (write) writer = false;
        else --readers;
    }

    // Coordinates must be ones that ResolveRect accepted. For example, with a stride of 40 and 3
    // bytes per pixel, (2,1) lies at 40+6 = 46 bytes.
    BYTE* Address(INT x, INT y) const {
        return pixels.get() + std::size_t{stride} * static_cast<UINT>(y) + std::size_t{static_cast<UINT>(x)} * format.bytesPerPixel;
    }

    // These fields are public so that BitmapLock can read them. They are const, so they are read
    // without the mutex.
    const UINT width;
    const UINT height;
    const PixelFormat format;
    const std::unique_ptr<BYTE[]> pixels;
    const UINT stride;

private:
    std::mutex mutex;
    double dpiX = 96.0;
    double dpiY = 96.0;
    // readers counts the open read locks, and writer is set while the one write lock is out.
    int readers = 0;
    bool writer = false;
};

BitmapLock::BitmapLock(MemoryBitmap* bitmap, const WICRect& rect, bool write)
    : bitmap(bitmap), rect(rect), write(write) {}

BitmapLock::~BitmapLock() { bitmap->Unlock(write); }

HRESULT BitmapLock::GetSize(UINT* width, UINT* height) {
    if (!width || !height) return E_INVALIDARG;
    *width = static_cast<UINT>(rect.Width);
    *height = static_cast<UINT>(rect.Height);
    return S_OK;
}

HRESULT BitmapLock::GetStride(UINT* stride) {
    if (!stride) return E_INVALIDARG;
    *stride = bitmap->stride;
    return S_OK;
}

HRESULT BitmapLock::GetDataPointer(UINT* bufferSize, BYTE** data) {
    if (!bufferSize || !data) return E_INVALIDARG;
    // The size runs to the last pixel of the last row rather than a full stride, matching the
    // check in CopyPixels.
    const std::uint64_t rowBytes = std::uint64_t{static_cast<UINT>(rect.Width)} * bitmap->format.bytesPerPixel;
    *bufferSize = rect.Height == 0 ? 0 : static_cast<UINT>(std::uint64_t{bitmap->stride} * (rect.Height - 1) + rowBytes);
    *data = bitmap->Address(rect.X, rect.Y);
    return S_OK;
}

HRESULT BitmapLock::GetPixelFormat(WICPixelFormatGUID* format) {
    if (!format) return E_INVALIDARG;
    *format = bitmap->format.guid;
    return S_OK;
}

}  // namespace

// Sums are taken in 64 bits so that X+Width cannot wrap. For a width of 100, X 90 with Width 20
// gives 110 and is refused. A zero width or height is accepted.
HRESULT ResolveRect(const WICRect* rect, UINT width, UINT height, WICRect* resolved) {
    if (!rect) {
        *resolved = WICRect{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
        return S_OK;
    }
    if (rect->X < 0 || rect->Y < 0 || rect->Width < 0 || rect->Height < 0 ||
        std::uint64_t{static_cast<UINT>(rect->X)} + static_cast<UINT>(rect->Width) > width ||
        std::uint64_t{static_cast<UINT>(rect->Y)} + static_cast<UINT>(rect->Height) > height)
        return E_INVALIDARG;
    *resolved = *rect;
    return S_OK;
}

HRESULT CreateMemoryBitmap(UINT width, UINT height, const GUID& formatGuid, IWICBitmap** bitmap, BYTE fill) {
    if (!bitmap) return E_INVALIDARG;
    *bitmap = nullptr;
    const PixelFormat* format = FindPixelFormat(formatGuid);
    if (!format) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    // INT rectangles must be able to name every pixel.
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return E_INVALIDARG;
    // Rounds each row up to a multiple of 4 bytes. For example, 5 pixels of 3 bytes make 15 bytes,
    // rounded to 16.
    const std::uint64_t stride = (std::uint64_t{width} * format->bytesPerPixel + 3) & ~std::uint64_t{3};
    // The product is 64-bit, so the check holds before the narrowing to UINT below.
    if (stride * height > largestBitmap) return E_OUTOFMEMORY;
    std::unique_ptr<BYTE[]> pixels(new (std::nothrow) BYTE[stride * height]);
    if (!pixels) return E_OUTOFMEMORY;
    std::memset(pixels.get(), fill, stride * height);
    auto created = MakeRuntimeObject<MemoryBitmap>(width, height, *format, std::move(pixels), static_cast<UINT>(stride));
    if (!created) return E_OUTOFMEMORY;
    *bitmap = created.Detach();
    return S_OK;
}

}  // namespace Brindle::Runtime::Imaging
