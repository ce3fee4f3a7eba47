#pragma once
// The last stage of the filter: encodes each page bitmap as one JPEG image
// and frames the job's output stream as JobStreamLayout lays it out.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/ComPtr.h"
#include "platform/Imaging.h"
#include "platform/Owners.h"
#include "platform/Pipeline.h"
#include "render/JobStreamLayout.h"
#include "ticket/PageSettings.h"

namespace Brindle {

class JpegJobWriter {
public:
    // Creates the imaging factory; the output stream stays the caller's.
    static JpegJobWriter Create(IPrintWriteStream* outputStream);

    JpegJobWriter(ComPtr<IWICImagingFactory> imagingFactory, IPrintWriteStream* outputStream);

    // A page's steps: encode the bitmap at its own size and resolution,
    // append the image; the first page written also writes the copy-count
    // header. The image is kept until the next page is written or
    // ForgetLastImage, in a memory block held against the job's budget.
    void WritePage(ComPtr<IWICBitmap>& bitmap, const PageSettings& settings);
    // Appends the kept image once more as a page of its own, with the copy
    // count of `settings`: the bytes that encoding the same bitmap again
    // would give. False, writing nothing, when no image is kept.
    bool WriteLastImageAgain(const PageSettings& settings);
    void ForgetLastImage() { lastImage.Reset(); }
    // Writes the offset table (when there are pages), the page count and the
    // copy count.
    void Finish();

private:
    GlobalMemoryOwner Encode(IWICBitmap* bitmap, ULONG* length);
    void Append(HGLOBAL image, ULONG length, std::string_view header, std::int32_t copies);

    ComPtr<IWICImagingFactory> imagingFactory;
    IPrintWriteStream* outputStream;
    JobStreamLayout layout;
    // The image of the last page written, and its length in bytes.
    GlobalMemoryOwner lastImage;
    ULONG lastImageLength = 0;
};

}  // namespace Brindle
