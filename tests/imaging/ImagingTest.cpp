// The imaging service's bitmaps and JPEG decoder.

#include <gtest/gtest.h>

#include "platform/Com.h"
#include "platform/Imaging.h"
#include "support/ImagingHelpers.h"

namespace Brindle::Testing {
namespace {

// The apartment is declared before the factory, so it is set up first and torn down only after the
// factory is released.
class ImagingTest : public ::testing::Test {
protected:
    ApartmentScope apartment;
    ComPtr<IWICImagingFactory> factory = MakeImagingFactory();
};

TEST_F(ImagingTest, BitmapsHoldEachFormatWithItsSizeAndResolution) {
    // Each format paired with its bytes per pixel, which sizes the rows written and gives the
    // offsets checked after copying.
    const struct {
        GUID format;
        UINT bytes;
    } cases[] = {{GUID_WICPixelFormat32bppPBGRA, 4}, {GUID_WICPixelFormat32bppBGRA, 4}, {GUID_WICPixelFormat32bppBGR, 4},
                 {GUID_WICPixelFormat24bppBGR, 3},   {GUID_WICPixelFormat8bppGray, 1}};
    for (const auto& c : cases) {
        ComPtr<IWICBitmap> bitmap;
        ASSERT_EQ(factory->CreateBitmap(5, 3, c.format, WICBitmapCacheOnLoad, &bitmap), S_OK);
        UINT width = 0, height = 0;
        GUID format{};
        double x = 0, y = 0;
        bitmap->GetSize(&width, &height);
        bitmap->GetPixelFormat(&format);
        bitmap->GetResolution(&x, &y);
        EXPECT_EQ(width, 5u);
        EXPECT_EQ(height, 3u);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(x, 96.0);
        ASSERT_EQ(bitmap->SetResolution(300, 150), S_OK);
        bitmap->GetResolution(&x, &y);
        EXPECT_EQ(x, 300.0);
        EXPECT_EQ(y, 150.0);
        EXPECT_EQ(bitmap->SetResolution(0, 300), E_INVALIDARG);

        ComPtr<IWICBitmapLock> lock;
        ASSERT_EQ(bitmap->Lock(nullptr, WICBitmapLockWrite, &lock), S_OK);
        UINT stride = 0, size = 0;
        BYTE* data = nullptr;
        lock->GetStride(&stride);
        lock->GetDataPointer(&size, &data);
        // Rows may be padded, e.g. 5 pixels x 3 bytes = 15 for 24bppBGR, so with the
        // multiple-of-four rule its stride is at least 16.
        EXPECT_GE(stride, 5 * c.bytes);
        EXPECT_EQ(stride % 4, 0u);
        for (UINT row = 0; row < 3; ++row)
            for (UINT i = 0; i < 5 * c.bytes; ++i) data[row * stride + i] = static_cast<BYTE>(row * 50 + i);
        ComPtr<IWICBitmapLock> second;
        // A second lock, even for reading, is refused while the write lock is held; resetting the
        // lock releases it before CopyPixels.
        EXPECT_EQ(bitmap->Lock(nullptr, WICBitmapLockRead, &second), WINCODEC_ERR_ALREADYLOCKED);
        lock.Reset();

        // Rows 1 and 2 from column 1 on.
        WICRect rect{1, 1, 4, 2};
        Bytes copy(4 * c.bytes * 2);
        ASSERT_EQ(bitmap->CopyPixels(&rect, 4 * c.bytes, static_cast<UINT>(copy.size()), copy.data()), S_OK);
        // The rect starts at row 1, pixel 1, so the first byte is 50 + bytes; the second copied
        // row starts 4 pixels later in the buffer and holds 100 + bytes, e.g. 103 for 24bppBGR.
        EXPECT_EQ(copy[0], 50 + c.bytes);
        EXPECT_EQ(copy[4 * c.bytes], 100 + c.bytes);
        // Reaches past both edges: columns 2 to 5 of a 5-wide bitmap and rows 2 to 3 of a 3-high
        // one.
        WICRect outside{2, 2, 4, 2};
        EXPECT_EQ(bitmap->CopyPixels(&outside, 4 * c.bytes, static_cast<UINT>(copy.size()), copy.data()), E_INVALIDARG);
        // A buffer one byte short of 4 pixels x bytes x 2 rows is refused.
        EXPECT_EQ(bitmap->CopyPixels(&rect, 4 * c.bytes, static_cast<UINT>(copy.size()) - 1, copy.data()),
                  E_INVALIDARG);
    }
}

TEST_F(ImagingTest, BitmapsRefuseUnknownFormatsAndEmptySizes) {
    ComPtr<IWICBitmap> bitmap;
    EXPECT_EQ(factory->CreateBitmap(5, 5, GUID_WICPixelFormatDontCare, WICBitmapCacheOnLoad, &bitmap),
              WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    EXPECT_EQ(factory->CreateBitmap(0, 5, GUID_WICPixelFormat24bppBGR, WICBitmapCacheOnLoad, &bitmap), E_INVALIDARG);
    // 70000 x 70000 pixels at four bytes each is an allocation expected to fail as out of memory
    // rather than be refused as an invalid argument.
    EXPECT_EQ(factory->CreateBitmap(70000, 70000, GUID_WICPixelFormat32bppBGR, WICBitmapCacheOnLoad, &bitmap),
              E_OUTOFMEMORY);
}

TEST_F(ImagingTest, DecoderRefusesWhatIsNotACompleteJpeg) {
    const Bytes file = EncodeJpeg(MakePhotoBitmap(64, 64).Get());
    // Large enough that the 100-byte prefix and the 200-byte cut from the end fall in different
    // parts of the file.
    ASSERT_GT(file.size(), 600u);
    const struct {
        const char* name;
        Bytes data;
        HRESULT expected;
    } cases[] = {
        {"empty", {}, WINCODEC_ERR_COMPONENTNOTFOUND},
        {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a'}, WINCODEC_ERR_COMPONENTNOTFOUND},
        {"headers cut", Bytes(file.begin(), file.begin() + 100), WINCODEC_ERR_BADHEADER},
        {"data cut", Bytes(file.begin(), file.end() - 200), WINCODEC_ERR_BADIMAGE},
        {"no end marker", Bytes(file.begin(), file.end() - 2), WINCODEC_ERR_BADIMAGE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DecodeJpeg(c.data).status, c.expected);
    }
    EXPECT_EQ(DecodeJpeg(file).status, S_OK);
}

TEST_F(ImagingTest, DecodedRowsCanBeReadAgainAndInParts) {
    ComPtr<IWICBitmap> bitmap = MakePhotoBitmap(40, 30, GUID_WICPixelFormat24bppBGR);
    // The whole decode is the reference that each partial copy below is compared with.
    const DecodedImage whole = DecodeJpeg(EncodeJpeg(bitmap.Get()));
    ASSERT_EQ(whole.status, S_OK);
    const Bytes file = EncodeJpeg(bitmap.Get());
    ComPtr<IStream> stream;
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    ULONG written = 0;
    stream->Write(file.data(), static_cast<ULONG>(file.size()), &written);
    // Rewound after writing, otherwise the decoder would start reading at the end of the stream.
    stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    ComPtr<IWICBitmapDecoder> decoder;
    ASSERT_EQ(factory->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder), S_OK);
    ComPtr<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(decoder->GetFrame(0, &frame), S_OK);
    // A middle part, then an earlier one (decoding starts again).
    for (const WICRect rect : {WICRect{5, 20, 10, 3}, WICRect{0, 2, 40, 1}}) {
        // Packed 24-bit rows of rect.Width * 3 bytes, e.g. 10 x 3 x 3 = 90 bytes for the first
        // rect.
        Bytes part(std::size_t(rect.Width) * 3 * rect.Height);
        ASSERT_EQ(frame->CopyPixels(&rect, rect.Width * 3, static_cast<UINT>(part.size()), part.data()), S_OK);
        // Row y of the part must match row rect.Y + y of the 40-pixel-wide reference from column
        // rect.X, e.g. the first rect's row 0 starts at byte (20 x 40 + 5) x 3 = 2415.
        for (INT y = 0; y < rect.Height; ++y)
            EXPECT_TRUE(std::equal(part.begin() + y * rect.Width * 3, part.begin() + (y + 1) * rect.Width * 3,
                                   whole.pixels.begin() + ((rect.Y + y) * 40 + rect.X) * 3));
    }
}

}  // namespace
}  // namespace Brindle::Testing
