#pragma once
// The last stage of the filter: encodes each page bitmap as one JPEG image
// and frames the job's output stream:
//
//   {"copycount":N}          ASCII, no terminator; only when a page is written
//   image 1 .. image N       complete JPEG files, back to back
//   N + 1 offsets            u64 little-endian: 0, then the start of each
//                            image relative to image 1 (so 0 again first)
//   page count               i32 little-endian
//   copy count               i32 little-endian, of the last page written
//
// A job without pages is the two counts alone: 8 zero bytes.

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/ComPtr.h"
#include "platform/Imaging.h"
#include "platform/Owners.h"
#include "platform/Pipeline.h"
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
    void Append(HGLOBAL image, ULONG length, std::string_view header);

    ComPtr<IWICImagingFactory> imagingFactory;
    IPrintWriteStream* outputStream;
    std::uint64_t totalImageBytes = 0;
    std::int32_t pageCount = 0;
    std::int32_t copyCount = 0;
    std::vector<std::uint64_t> pageOffsets{0};
    // The image of the last page written, and its length in bytes.
    GlobalMemoryOwner lastImage;
    ULONG lastImageLength = 0;
};

}  // namespace Brindle
