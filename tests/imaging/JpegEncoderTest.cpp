// The imaging service's JPEG encoder: the file it writes, its options and
// the order of its operations.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/Com.h"
#include "platform/Imaging.h"
#include "support/ImagingHelpers.h"

namespace Brindle::Testing {
namespace {

// The body of the first marker segment of a kind, or empty.
Bytes Segment(const Bytes& file, std::uint8_t marker) {
    // Walks segments from just after the two-byte start-of-image marker; each is FF, a marker byte
    // and a big-endian length that counts itself but not the marker. It stops at a byte other than
    // FF, at start of scan (DA), or when fewer than four bytes remain.
    for (std::size_t at = 2; at + 4 <= file.size();) {
        if (file[at] != 0xFF) break;
        const std::size_t length = (file[at + 2] << 8) | file[at + 3];
        // The body skips the marker and the two length bytes, so it is length - 2 bytes long, e.g.
        // a segment of length 16 gives a 14-byte body.
        if (file[at + 1] == marker) return Bytes(file.begin() + at + 4, file.begin() + at + 2 + length);
        if (file[at + 1] == 0xDA) break;
        at += 2 + length;
    }
    return {};
}

// Each test gets a fresh memory stream and JPEG encoder; frame and options stay null until a test
// or StartFrame creates them.
class JpegEncoderTest : public ::testing::Test {
protected:
    ApartmentScope apartment;
    ComPtr<IWICImagingFactory> factory = MakeImagingFactory();
    ComPtr<IStream> stream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;

    void SetUp() override {
        ASSERT_TRUE(factory);
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
        ASSERT_EQ(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder), S_OK);
    }

    // Runs encoder Initialize, CreateNewFrame and frame Initialize in the order the encoder
    // requires; options is null until CreateNewFrame fills it, so WriteQuality needs this first.
    void StartFrame() {
        ASSERT_EQ(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), S_OK);
        ASSERT_EQ(encoder->CreateNewFrame(&frame, &options), S_OK);
        ASSERT_EQ(frame->Initialize(options.Get()), S_OK);
    }

    // Writes one ImageQuality option; the number always goes in fltVal whatever type is claimed,
    // so a VT_I4 call tests only that the claimed type is refused.
    HRESULT WriteQuality(VARTYPE type, float value) {
        PROPBAG2 option{};
        option.pstrName = const_cast<LPWSTR>(u"ImageQuality");
        VARIANT variant;
        VariantInit(&variant);
        variant.vt = type;
        variant.fltVal = value;
        return options->Write(1, &option, &variant);
    }
};

TEST_F(JpegEncoderTest, OnlyJpegIsMade) {
    ComPtr<IWICBitmapEncoder> other;
    const GUID png{0x1B7CFAF4, 0x713F, 0x473C, {0xBB, 0xCD, 0x61, 0x37, 0x42, 0x5F, 0xAE, 0xAF}};
    // Any container other than JPEG is refused and the out pointer is left empty.
    EXPECT_EQ(factory->CreateEncoder(png, nullptr, &other), WINCODEC_ERR_COMPONENTNOTFOUND);
    EXPECT_FALSE(other);
}

TEST_F(JpegEncoderTest, OperationsOutOfOrderAreWrongState) {
    ComPtr<IWICBitmap> bitmap = MakePhotoBitmap(8, 8);
    WICRect rect{0, 0, 8, 8};
    EXPECT_EQ(encoder->CreateNewFrame(&frame, &options), WINCODEC_ERR_WRONGSTATE);  // before Initialize
    EXPECT_EQ(encoder->Commit(), WINCODEC_ERR_WRONGSTATE);
    ASSERT_EQ(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), S_OK);
    EXPECT_EQ(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), WINCODEC_ERR_WRONGSTATE);
    ASSERT_EQ(encoder->CreateNewFrame(&frame, &options), S_OK);
    ComPtr<IWICBitmapFrameEncode> second;
    EXPECT_EQ(encoder->CreateNewFrame(&second, nullptr), WINCODEC_ERR_WRONGSTATE);  // one frame per file
    EXPECT_EQ(frame->SetSize(8, 8), WINCODEC_ERR_WRONGSTATE);                       // before the frame's Initialize
    EXPECT_EQ(frame->WriteSource(bitmap.Get(), &rect), WINCODEC_ERR_WRONGSTATE);
    ASSERT_EQ(frame->Initialize(options.Get()), S_OK);
    EXPECT_EQ(frame->Commit(), WINCODEC_ERR_WRONGSTATE);                            // before the size
    EXPECT_EQ(frame->WriteSource(bitmap.Get(), &rect), WINCODEC_ERR_WRONGSTATE);    // before the size
    // Height 16 with an 8-row bitmap needs two WriteSource calls to complete the frame, which sets
    // up the rows-missing and too-many-rows checks below.
    ASSERT_EQ(frame->SetSize(8, 16), S_OK);
    ASSERT_EQ(frame->WriteSource(bitmap.Get(), &rect), S_OK);
    EXPECT_EQ(frame->Commit(), WINCODEC_ERR_WRONGSTATE);                            // rows missing
    EXPECT_EQ(encoder->Commit(), WINCODEC_ERR_WRONGSTATE);                          // frame not committed
    EXPECT_EQ(frame->SetSize(8, 8), WINCODEC_ERR_WRONGSTATE);                       // rows already written
    ASSERT_EQ(frame->WriteSource(bitmap.Get(), &rect), S_OK);
    // A third 8-row write would exceed the 16 rows set by SetSize.
    EXPECT_EQ(frame->WriteSource(bitmap.Get(), &rect), WINCODEC_ERR_CODECTOOMANYSCANLINES);
    ASSERT_EQ(frame->Commit(), S_OK);
    ASSERT_EQ(encoder->Commit(), S_OK);
    // A committed encoder cannot be committed again.
    EXPECT_EQ(encoder->Commit(), WINCODEC_ERR_WRONGSTATE);
}

TEST_F(JpegEncoderTest, QualityIsAFloatFromZeroToOne) {
    ASSERT_NO_FATAL_FAILURE(StartFrame());
    // NaN must be refused along with values outside 0 to 1, although it fails every comparison.
    for (float value : {1.5f, -0.1f, NAN}) EXPECT_EQ(WriteQuality(VT_R4, value), WINCODEC_ERR_VALUEOUTOFRANGE);
    // A value in range but stored under the wrong type is E_INVALIDARG, not a range error.
    EXPECT_EQ(WriteQuality(VT_I4, 1.0f), E_INVALIDARG);
    EXPECT_EQ(WriteQuality(VT_R4, 0.0f), S_OK);
    EXPECT_EQ(WriteQuality(VT_R4, 1.0f), S_OK);
    // An option name the encoder does not know is refused by name, even with an empty variant.
    PROPBAG2 unknown{};
    unknown.pstrName = const_cast<LPWSTR>(u"Progressive");
    VARIANT value;
    VariantInit(&value);
    EXPECT_EQ(options->Write(1, &unknown, &value), WINCODEC_ERR_PROPERTYNOTFOUND);
}

TEST_F(JpegEncoderTest, PixelFormatSettlesOnWhatTheEncoderWrites) {
    const struct {
        GUID offered;
        GUID settled;
    } cases[] = {
        {GUID_WICPixelFormat32bppPBGRA, GUID_WICPixelFormat24bppBGR},
        {GUID_WICPixelFormat32bppBGRA, GUID_WICPixelFormat24bppBGR},
        {GUID_WICPixelFormat32bppBGR, GUID_WICPixelFormat24bppBGR},
        {GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat24bppBGR},
        {GUID_WICPixelFormat8bppGray, GUID_WICPixelFormat8bppGray},
    };
    ASSERT_NO_FATAL_FAILURE(StartFrame());
    for (const auto& c : cases) {
        // SetPixelFormat writes back the format the encoder will use: colour formats settle on
        // packed 24-bit BGR, dropping alpha or padding, while grey stays 8-bit.
        GUID format = c.offered;
        EXPECT_EQ(frame->SetPixelFormat(&format), S_OK);
        EXPECT_EQ(format, c.settled);
    }
}

TEST_F(JpegEncoderTest, QualityOneIsFullQualityWithFullChromaAndTheResolutionInDotsPerInch) {
    ComPtr<IWICBitmap> bitmap = MakePhotoBitmap(64, 48);
    // A different X and Y resolution shows that each density is written separately.
    bitmap->SetResolution(300, 150);
    const Bytes file = EncodeJpeg(bitmap.Get(), 1.0f);
    ASSERT_GT(file.size(), 4u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 2), (Bytes{0xFF, 0xD8}));
    EXPECT_EQ(Bytes(file.end() - 2, file.end()), (Bytes{0xFF, 0xD9}));

    // JFIF: "JFIF\0", version, units 1 (dots per inch), X and Y density.
    const Bytes jfif = Segment(file, 0xE0);
    ASSERT_GE(jfif.size(), 12u);
    EXPECT_EQ(Bytes(jfif.begin(), jfif.begin() + 5), (Bytes{'J', 'F', 'I', 'F', 0}));
    // Body layout: five identifier bytes, two version bytes, the units byte at 7, then big-endian
    // X density at 8 to 9 and Y density at 10 to 11.
    EXPECT_EQ(jfif[7], 1);
    EXPECT_EQ((jfif[8] << 8) | jfif[9], 300);
    EXPECT_EQ((jfif[10] << 8) | jfif[11], 150);

    // Quality 100: every quantizer step is 1.
    const Bytes tables = Segment(file, 0xDB);
    // The first byte of the segment holds the table's precision and index, so the 64 steps are at
    // indices 1 to 64.
    ASSERT_GE(tables.size(), 65u);
    for (std::size_t i = 1; i < 65; ++i) EXPECT_EQ(tables[i], 1) << i;

    // Baseline frame, three components, each sampled 1x1 (4:4:4).
    const Bytes frameHeader = Segment(file, 0xC0);
    // Precision (1), height (2), width (2), component count (1) and three bytes per component (id,
    // sampling, table): 15 in all.
    ASSERT_EQ(frameHeader.size(), 15u);
    // Height comes before width in the frame header: 48, then 64.
    EXPECT_EQ((frameHeader[1] << 8) | frameHeader[2], 48);
    EXPECT_EQ((frameHeader[3] << 8) | frameHeader[4], 64);
    // Component c's sampling byte is at 6 + 3c + 1, horizontal factor in the high nibble and
    // vertical in the low, so 0x11 is 1x1.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(frameHeader[6 + 3 * c + 1], 0x11);
}

TEST_F(JpegEncoderTest, SamePixelsGiveTheSameBytes) {
    ComPtr<IWICBitmap> bitmap = MakePhotoBitmap(120, 90);
    const Bytes first = EncodeJpeg(bitmap.Get());
    EXPECT_FALSE(first.empty());
    // Encoding twice, and encoding a freshly painted copy of the same pixels, must give identical
    // bytes.
    EXPECT_EQ(EncodeJpeg(bitmap.Get()), first);
    EXPECT_EQ(EncodeJpeg(MakePhotoBitmap(120, 90).Get()), first);
}

// 32-bit BGR rows reach the compressor without a conversion; the file must
// be the one their 24-bit copy gives.
TEST_F(JpegEncoderTest, PaddedBgrGivesTheBytesOfItsPackedCopy) {
    ComPtr<IWICBitmap> padded = MakePhotoBitmap(96, 64, GUID_WICPixelFormat32bppBGR);
    ComPtr<IWICBitmap> packed = MakePhotoBitmap(96, 64, GUID_WICPixelFormat24bppBGR);
    ASSERT_TRUE(padded && packed);
    // The two bitmaps must first hold the same pixels, so any difference in the files comes from
    // how the encoder reads the two layouts.
    ASSERT_EQ(BitmapAsBgr(padded.Get()), BitmapAsBgr(packed.Get()));
    EXPECT_EQ(EncodeJpeg(padded.Get()), EncodeJpeg(packed.Get()));
}

// 32-bit BGR bitmaps are read where they lie, or copied when they cannot be
// locked; either way, whole, in bands or as a part of a wider bitmap, the
// file is the same.
TEST_F(JpegEncoderTest, PaddedBgrReadInPlaceOrCopiedGivesTheSameFile) {
    ComPtr<IWICBitmap> bitmap = MakePhotoBitmap(96, 64, GUID_WICPixelFormat32bppBGR);
    ComPtr<IWICBitmap> wide = MakePhotoBitmap(128, 64, GUID_WICPixelFormat32bppBGR);
    ASSERT_TRUE(bitmap && wide);
    const Bytes whole = EncodeJpeg(bitmap.Get());
    ASSERT_FALSE(whole.empty());

    auto encode = [](IWICBitmap* source, INT x, const std::vector<INT>& bands) {
        // Writes 96 columns starting at x, in bands of the given row counts; every band list below
        // sums to the 64 rows.
        return EncodeJpegInBands(source, x, 96, bands);
    };
    EXPECT_EQ(encode(bitmap.Get(), 0, {64}), whole);
    // The first band of 5 rows ends inside an 8-row block.
    EXPECT_EQ(encode(bitmap.Get(), 0, {5, 35, 24}), whole);
    {
        // Locked for writing: the encoder copies the rows instead.
        ComPtr<IWICBitmapLock> held;
        ASSERT_EQ(bitmap->Lock(nullptr, WICBitmapLockWrite, &held), S_OK);
        // held keeps the write lock until the end of this scope, so the encoder cannot lock the
        // bitmap and must copy its rows.
        EXPECT_EQ(encode(bitmap.Get(), 0, {64}), whole);
    }
    // Columns 32 to 127 of the wider bitmap, and the same columns copied
    // into a bitmap of their own.
    ComPtr<IWICBitmap> part;
    ASSERT_EQ(factory->CreateBitmap(96, 64, GUID_WICPixelFormat32bppBGR, WICBitmapCacheOnLoad, &part), S_OK);
    {
        ComPtr<IWICBitmapLock> lock;
        ASSERT_EQ(part->Lock(nullptr, WICBitmapLockWrite, &lock), S_OK);
        UINT stride = 0, size = 0;
        BYTE* pixels = nullptr;
        ASSERT_EQ(lock->GetStride(&stride), S_OK);
        ASSERT_EQ(lock->GetDataPointer(&size, &pixels), S_OK);
        const WICRect columns{32, 0, 96, 64};
        // Copies columns 32 to 127 of wide into part, with part's own stride and buffer size so
        // its row padding is kept.
        ASSERT_EQ(wide->CopyPixels(&columns, stride, size, pixels), S_OK);
    }
    // The wide bitmap encoded from x = 32 in bands of 20 and 44 rows must equal the separate copy
    // encoded whole.
    EXPECT_EQ(encode(wide.Get(), 32, {20, 44}), EncodeJpeg(part.Get()));
}

// A frame started on 32-bit rows refuses rows of another layout.
TEST_F(JpegEncoderTest, RowsOfAnotherLayoutAfterPaddedBgrAreRefused) {
    StartFrame();
    ASSERT_EQ(frame->SetSize(16, 8), S_OK);
    ComPtr<IWICBitmap> padded = MakePhotoBitmap(16, 8, GUID_WICPixelFormat32bppBGR);
    ComPtr<IWICBitmap> packed = MakePhotoBitmap(16, 8, GUID_WICPixelFormat24bppBGR);
    WICRect top{0, 0, 16, 4};
    WICRect bottom{0, 4, 16, 4};
    ASSERT_EQ(frame->WriteSource(padded.Get(), &top), S_OK);
    // Packed rows are refused once the frame began with 32-bit rows, yet the same rows in 32-bit
    // are then still accepted, so the refusal leaves the frame usable.
    EXPECT_EQ(frame->WriteSource(packed.Get(), &bottom), WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT);
    EXPECT_EQ(frame->WriteSource(padded.Get(), &bottom), S_OK);
    EXPECT_EQ(frame->Commit(), S_OK);
}

TEST_F(JpegEncoderTest, EveryFormatComesBackCloseToItsPixels) {
    for (const GUID& format : {GUID_WICPixelFormat32bppPBGRA, GUID_WICPixelFormat32bppBGRA,
                               GUID_WICPixelFormat32bppBGR, GUID_WICPixelFormat24bppBGR, GUID_WICPixelFormat8bppGray}) {
        ComPtr<IWICBitmap> bitmap = MakePhotoBitmap(96, 64, format);
        ASSERT_TRUE(bitmap);
        // A round trip through the encoder and decoder; a grey decode is widened to BGR by
        // repeating each value three times before the comparison.
        const DecodedImage decoded = DecodeJpeg(EncodeJpeg(bitmap.Get()));
        ASSERT_EQ(decoded.status, S_OK);
        EXPECT_EQ(decoded.width, 96u);
        EXPECT_EQ(decoded.height, 64u);
        Bytes bgr = decoded.pixels;
        if (decoded.format == GUID_WICPixelFormat8bppGray) {
            bgr.clear();
            for (std::uint8_t v : decoded.pixels) bgr.insert(bgr.end(), {v, v, v});
        }
        EXPECT_GE(Psnr(bgr, BitmapAsBgr(bitmap.Get())), 45.0);
    }
}

TEST_F(JpegEncoderTest, AlphaIsLaidOntoWhitePaper) {
    for (const GUID& format : {GUID_WICPixelFormat32bppPBGRA, GUID_WICPixelFormat32bppBGRA}) {
        // Fully transparent pixels must come back as white, every byte 254 or above.
        ComPtr<IWICBitmap> transparent = MakePhotoBitmap(32, 32, format, 0);
        const DecodedImage clear = DecodeJpeg(EncodeJpeg(transparent.Get()));
        ASSERT_EQ(clear.status, S_OK);
        for (std::uint8_t value : clear.pixels) ASSERT_GE(value, 254);
        // Half transparent: halfway to white, never darker than the pixel.
        ComPtr<IWICBitmap> half = MakePhotoBitmap(32, 32, format, 128);
        const DecodedImage faded = DecodeJpeg(EncodeJpeg(half.Get()));
        EXPECT_GE(Psnr(faded.pixels, BitmapAsBgr(half.Get())), 45.0);
    }
}

TEST_F(JpegEncoderTest, FailingStreamIsReported) {
    // A stream that takes no bytes; the encoder holds it on the stack's
    // terms, so its references are not counted.
    struct RefusingStream : IStream {
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return 2; }
        ULONG Release() override { return 1; }
        HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
        HRESULT Write(const void*, ULONG, ULONG* written) override {
            if (written) *written = 0;
            // Every write fails as a full medium and reports zero bytes written.
            return STG_E_MEDIUMFULL;
        }
        HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
        HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
        HRESULT Commit(DWORD) override { return S_OK; }
        HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    } refusing;
    ComPtr<IWICBitmap> bitmap = MakePhotoBitmap(16, 16);
    WICRect rect{0, 0, 16, 16};
    ASSERT_EQ(encoder->Initialize(&refusing, WICBitmapEncoderNoCache), S_OK);
    ASSERT_EQ(encoder->CreateNewFrame(&frame, &options), S_OK);
    ASSERT_EQ(frame->Initialize(options.Get()), S_OK);
    ASSERT_EQ(frame->SetSize(16, 16), S_OK);
    // The failure may show at WriteSource or only at Commit, depending on when the encoder first
    // writes; either way it must be STG_E_MEDIUMFULL.
    HRESULT status = frame->WriteSource(bitmap.Get(), &rect);
    if (SUCCEEDED(status)) status = frame->Commit();
    EXPECT_EQ(status, STG_E_MEDIUMFULL);
    // After the failed frame, the encoder's Commit is still refused.
    EXPECT_EQ(encoder->Commit(), WINCODEC_ERR_WRONGSTATE);
    // Frame and encoder are released here while refusing is still alive on the stack, not later by
    // the fixture after the test body has ended.
    frame.Reset();
    encoder.Reset();
}

}  // namespace
}  // namespace Brindle::Testing
