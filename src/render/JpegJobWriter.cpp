#include "render/JpegJobWriter.h"

#include <cstdio>
#include <string_view>

#include "host/ComError.h"
#include "host/DebugMode.h"
#include "host/DiagnosticCopy.h"
#include "platform/Owners.h"
#include "render/GlobalMemoryLock.h"
#include "render/WriterEvents.h"

namespace Brindle {

using namespace WriterEvents;

namespace {

// Where every page image is copied while debug mode is on; each page
// replaces the last one's copy.
constexpr char16_t imageCopyPath[] = u"c:\\windows\\temp\\test2.jpg";

// The header text fits a 20-byte buffer with its terminator: 19 characters.
constexpr std::size_t headerCapacity = 20;

HRESULT ULongLongToULong(ULONGLONG value, ULONG* result) {
    if (value > 0xFFFFFFFFu) {
        *result = 0xFFFFFFFFu;
        return INTSAFE_E_ARITHMETIC_OVERFLOW;
    }
    *result = static_cast<ULONG>(value);
    return S_OK;
}

// The header's characters, or 0 when the count needs more than 19.
int FormatHeader(std::int32_t copies, char (&text)[headerCapacity]) {
    const int length = std::snprintf(text, sizeof text, "{\"copycount\":%d}", copies);
    return length > 0 && static_cast<std::size_t>(length) < sizeof text ? length : 0;
}

template <std::size_t N>
void PutLittleEndian(std::uint64_t value, unsigned char* to) {
    for (std::size_t i = 0; i < N; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

JpegJobWriter JpegJobWriter::Create(IPrintWriteStream* outputStream) {
    ComPtr<IWICImagingFactory> factory;
    ThrowIfFailed(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                   factory.AsOut()),
                  ImagingFactory);
    return JpegJobWriter(std::move(factory), outputStream);
}

JpegJobWriter::JpegJobWriter(ComPtr<IWICImagingFactory> imagingFactory, IPrintWriteStream* outputStream)
    : imagingFactory(std::move(imagingFactory)), outputStream(outputStream) {}

void JpegJobWriter::WritePage(ComPtr<IWICBitmap>& bitmap, const PageSettings& settings) {
    Trace(WritePageEntered);

    // The header goes out with the first page: a count that it cannot hold
    // refuses the page before anything of it is counted or written.
    char header[headerCapacity] = {};
    const int headerLength = FormatHeader(settings.copies, header);
    if (pageCount == 0 && headerLength == 0) ThrowStatus(E_INVALIDARG);

    // The last page's image goes before this one is encoded: the job holds
    // one at a time.
    ForgetLastImage();
    ULONG length = 0;
    GlobalMemoryOwner image = Encode(bitmap.Get(), &length);
    Append(image.Get(), length, std::string_view(header, static_cast<std::size_t>(headerLength)));
    lastImage = std::move(image);
    lastImageLength = length;

    Trace(PageCount, pageCount);
    copyCount = settings.copies;
    Trace(CopyCount, copyCount);
    Trace(WritePageDone);
}

bool JpegJobWriter::WriteLastImageAgain(const PageSettings& settings) {
    if (!lastImage) return false;
    Trace(WriteAgainEntered);
    // A kept image was written as a page before: the header is out.
    Append(lastImage.Get(), lastImageLength, {});
    Trace(PageCount, pageCount);
    copyCount = settings.copies;
    Trace(CopyCount, copyCount);
    Trace(WriteAgainDone);
    return true;
}

// Step 1: the bitmap as a JPEG image at its own size, resolution and pixel
// format, in a movable block of global memory; its length in bytes.
GlobalMemoryOwner JpegJobWriter::Encode(IWICBitmap* bitmap, ULONG* length) {
    GlobalMemoryOwner block(GlobalAlloc(GMEM_MOVEABLE, 0));
    if (!block) {
        Trace(NoMemoryBlock);
        ThrowStatus(E_OUTOFMEMORY);
    }
    // The stream leaves the block to its owner; the encoder's objects go
    // before the stream.
    ComPtr<IStream> memoryStream;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;

    ThrowIfFailed(CreateStreamOnHGlobal(block.Get(), FALSE, &memoryStream), MemoryStream);
    ThrowIfFailed(imagingFactory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder), Encoder);
    ThrowIfFailed(encoder->Initialize(memoryStream.Get(), WICBitmapEncoderNoCache), EncoderInitialized);

    ThrowIfFailed(encoder->CreateNewFrame(&frame, &options), Frame);
    PROPBAG2 option{};
    option.pstrName = const_cast<LPWSTR>(u"ImageQuality");
    VARIANT quality;
    VariantInit(&quality);
    quality.vt = VT_R4;
    quality.fltVal = 1.0f;
    ThrowIfFailed(options->Write(1, &option, &quality), Quality);
    ThrowIfFailed(frame->Initialize(options.Get()), FrameInitialized);

    UINT width = 0;
    UINT height = 0;
    HRESULT status = bitmap->GetSize(&width, &height);
    Trace(BitmapSize, status);
    ThrowIfFailedTracingFailure(status, BitmapSizeFailed);
    Trace(BitmapWidth, width);
    Trace(BitmapHeight, height);
    ThrowIfFailed(frame->SetSize(width, height), FrameSize);

    double dpiX = 0.0;
    double dpiY = 0.0;
    ThrowIfFailed(bitmap->GetResolution(&dpiX, &dpiY), BitmapResolution);
    status = frame->SetResolution(dpiX, dpiY);
    Trace(FrameResolution, status);
    ThrowIfFailedTracingFailure(status, FrameResolutionFailed);
    Trace(HorizontalResolution, dpiX);
    Trace(VerticalResolution, dpiY);

    // The encoder may settle on another format; whatever it chooses is taken.
    WICPixelFormatGUID format{};
    ThrowIfFailed(bitmap->GetPixelFormat(&format), BitmapPixelFormat);
    ThrowIfFailed(frame->SetPixelFormat(&format), FramePixelFormat);

    WICRect whole{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
    ThrowIfFailed(frame->WriteSource(bitmap, &whole), SourceWritten);
    ThrowIfFailed(frame->Commit(), FrameCommitted);
    ThrowIfFailed(encoder->Commit(), EncoderCommitted);

    // The stream was empty: where it stands now is the image's length.
    ULARGE_INTEGER position{};
    ThrowIfFailed(memoryStream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_CUR, &position), StreamPosition);
    ThrowIfFailed(ULongLongToULong(position.QuadPart, length), LengthNarrowed);
    return block;
}

// Step 2: the image appended to the output, after the header for the first
// page; counted before anything is written, so that a failed write below
// fails the job.
void JpegJobWriter::Append(HGLOBAL image, ULONG length, std::string_view header) {
    pageOffsets.push_back(totalImageBytes);
    totalImageBytes += length;
    ++pageCount;

    ULONG written = 0;
    if (pageCount == 1)
        ThrowIfFailed(outputStream->WriteBytes(header.data(), static_cast<ULONG>(header.size()), &written),
                      HeaderWritten);

    GlobalMemoryLock locked(image);
    Trace(ImageAddress, TraceEvents::PointerValue(locked.Pointer()));
    const std::int32_t debugMode = DebugMode.load();
    Trace(DebugModeFlag, debugMode);
    if (debugMode) WriteDiagnosticCopy(imageCopyPath, locked.Pointer(), length);

    ThrowIfFailed(outputStream->WriteBytes(locked.Pointer(), length, &written), ImageWritten);
}

void JpegJobWriter::Finish() {
    ULONG written = 0;
    if (pageCount > 0) {
        const std::uint64_t tableBytes = std::uint64_t{8} * pageOffsets.size();
        ULONG tableLength = 0;
        ThrowIfFailedTracingFailure(ULongLongToULong(tableBytes, &tableLength), TableLengthFailed);
        Trace(TableLength, tableBytes);
        std::vector<unsigned char> table(tableLength);
        for (std::size_t i = 0; i < pageOffsets.size(); ++i) PutLittleEndian<8>(pageOffsets[i], &table[8 * i]);
        ThrowIfFailedTracingFailure(outputStream->WriteBytes(table.data(), tableLength, &written), TableWriteFailed);
    }

    unsigned char count[4];
    PutLittleEndian<4>(static_cast<std::uint32_t>(pageCount), count);
    HRESULT status = outputStream->WriteBytes(count, sizeof count, &written);
    Trace(PageCountWritten, static_cast<std::int32_t>(sizeof count));
    ThrowIfFailedTracingFailure(status, PageCountWriteFailed);

    PutLittleEndian<4>(static_cast<std::uint32_t>(copyCount), count);
    status = outputStream->WriteBytes(count, sizeof count, &written);
    Trace(CopyCountWritten, static_cast<std::int32_t>(sizeof count));
    ThrowIfFailedTracingFailure(status, CopyCountWriteFailed);
}

}  // namespace Brindle
