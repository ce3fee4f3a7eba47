#include "render/JpegJobWriter.h"

#include <string>
#include <string_view>
#include <vector>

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

HRESULT ULongLongToULong(ULONGLONG value, ULONG* result) {
    if (value > 0xFFFFFFFFu) {
        *result = 0xFFFFFFFFu;
        return INTSAFE_E_ARITHMETIC_OVERFLOW;
    }
    *result = static_cast<ULONG>(value);
    return S_OK;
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
    const std::string header = JobStreamLayout::Header(settings.copies);
    if (layout.Pages() == 0 && header.empty()) ThrowStatus(E_INVALIDARG);

    // The last page's image goes before this one is encoded: the job holds
    // one at a time.
    ForgetLastImage();
    ULONG length = 0;
    GlobalMemoryOwner image = Encode(bitmap.Get(), &length);
    Append(image.Get(), length, header, settings.copies);
    lastImage = std::move(image);
    lastImageLength = length;

    Trace(PageCount, layout.Pages());
    Trace(CopyCount, layout.Copies());
    Trace(WritePageDone);
}

bool JpegJobWriter::WriteLastImageAgain(const PageSettings& settings) {
    if (!lastImage) return false;
    Trace(WriteAgainEntered);
    // A kept image was written as a page before: the header is out.
    Append(lastImage.Get(), lastImageLength, {}, settings.copies);
    Trace(PageCount, layout.Pages());
    Trace(CopyCount, layout.Copies());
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
void JpegJobWriter::Append(HGLOBAL image, ULONG length, std::string_view header, std::int32_t copies) {
    layout.AddImage(length, copies);

    ULONG written = 0;
    if (layout.Pages() == 1)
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
    if (layout.Pages() > 0) {
        const std::uint64_t tableBytes = layout.TableBytes();
        ULONG tableLength = 0;
        ThrowIfFailedTracingFailure(ULongLongToULong(tableBytes, &tableLength), TableLengthFailed);
        Trace(TableLength, tableBytes);
        const std::vector<unsigned char> table = layout.Table();
        ThrowIfFailedTracingFailure(outputStream->WriteBytes(table.data(), tableLength, &written), TableWriteFailed);
    }

    // The page count, then the copy count: four bytes each.
    const std::vector<unsigned char> counts = layout.Counts();
    HRESULT status = outputStream->WriteBytes(counts.data(), 4, &written);
    Trace(PageCountWritten, std::int32_t{4});
    ThrowIfFailedTracingFailure(status, PageCountWriteFailed);

    status = outputStream->WriteBytes(counts.data() + 4, 4, &written);
    Trace(CopyCountWritten, std::int32_t{4});
    ThrowIfFailedTracingFailure(status, CopyCountWriteFailed);
}

}  // namespace Brindle
