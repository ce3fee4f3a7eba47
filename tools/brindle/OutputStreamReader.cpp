/*
 * Checks a filter's output stream from its end backwards. The last eight bytes give the page count
 * and the copy count. The offset table of page count plus one 8-byte little-endian entries stands
 * just before them. The copy-count header at byte 0 and the images fill the bytes ahead of the
 * table. Reader::Read drives every step in order: it reads the trailer, calls ReadHeader, splits
 * the image region by the table, then runs CheckJpegStructure and Decode on each image. Each check
 * stops at the first fault through Fail, which fills the caller's StreamFault and returns false.
 */
#include "OutputStreamReader.h"

#include <cstdio>
#include <string_view>

#include "platform/Com.h"
#include "platform/ComPtr.h"
#include "platform/Imaging.h"

namespace Brindle::Cli {
namespace {

using Bytes = std::span<const std::uint8_t>;

// A stream with pages must start with exactly these 13 bytes; ReadHeader compares them one at a
// time before parsing the count that follows.
constexpr std::string_view headerPrefix = "{\"copycount\":";
// At most 19 characters: the count has at most 5 (-9999 to 99999).
constexpr std::size_t longestCount = 5;

// Formats into a 256-byte buffer with snprintf, so a message longer than 255 characters is cut
// short rather than written past the buffer.
template <class... Values>
std::string Format(const char* format, Values... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Builds the value from the highest byte down, so bytes 01 02 00 00 at `at` give 0x0201 = 513; the
// caller must keep at + size within the span.
std::uint64_t LoadLittleEndian(Bytes bytes, std::uint64_t at, int size) {
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[at + i];
    return value;
}

// Holds one read's state. pageCount is set by Read once the table is split, so that
// CheckJpegStructure can tell the last image from the others.
struct Reader {
    Bytes stream;
    StreamFault& fault;
    std::size_t pageCount = 0;

    // Overwrites the whole fault and returns false, so each check ends with `return Fail(...)` and
    // the first fault found is the one kept.
    bool Fail(std::string field, std::uint64_t offset, std::string message) {
        fault = StreamFault{std::move(field), offset, std::move(message)};
        return false;
    }

    // The header text from byte 0: its length in *length.
    bool ReadHeader(std::uint64_t available, std::uint64_t* length, std::int32_t* copies) {
        // `available` is where the offset table starts, so the header can never reach into the
        // table; each byte's bound is checked before the byte is read.
        for (std::size_t i = 0; i < headerPrefix.size(); ++i) {
            if (i >= available) return Fail("header", i, "the stream ends inside the copy-count header");
            if (stream[i] != static_cast<std::uint8_t>(headerPrefix[i]))
                return Fail("header", i, Format("expected '%c' of {\"copycount\":N}, found byte 0x%02X",
                                                headerPrefix[i], stream[i]));
        }
        std::uint64_t at = headerPrefix.size();
        const std::uint64_t countStart = at;
        bool negative = false;
        if (at < available && stream[at] == '-') {
            negative = true;
            ++at;
        }
        // Example: {"copycount":-12} has the sign at 13 and digits at 14 and 15. The loop stops at
        // 16 on '}', giving length 17 and copies -12.
        std::int32_t value = 0;
        const std::uint64_t digitsStart = at;
        while (at < available && stream[at] >= '0' && stream[at] <= '9') {
            // Counts from countStart, so the sign is one of the five characters: 12345 passes but
            // -12345 fails at its fifth digit. The value therefore stays within -9999 to 99999 and
            // cannot overflow.
            if (at - countStart >= longestCount)
                return Fail("header", at, "the copy count in the header has more than 5 characters");
            value = value * 10 + (stream[at] - '0');
            ++at;
        }
        if (at == digitsStart) return Fail("header", at, "the copy count in the header has no digits");
        // A lone 0 is accepted, but 00, 07 and -0 are not, so each count has one spelling.
        // stream[digitsStart] is in range because at least one digit was read.
        if (stream[digitsStart] == '0' && (at - digitsStart > 1 || negative))
            return Fail("header", digitsStart, "the copy count in the header has a leading zero");
        if (at >= available) return Fail("header", at, "the stream ends before the header's closing '}'");
        if (stream[at] != '}') return Fail("header", at, Format("expected '}', found byte 0x%02X", stream[at]));
        *length = at + 1;
        *copies = negative ? -value : value;
        return true;
    }

    // The marker structure of one JPEG file: start of image, segments, scans
    // with their entropy-coded data, and the end of image as its last bytes.
    bool CheckJpegStructure(std::size_t index, std::uint64_t start, std::uint64_t length) {
        const std::string field = Format("image %zu", index);
        const std::uint64_t end = start + length;
        // Where an image ends is what the offset table says: a fault at the
        // end may well be the table's.
        const std::string boundary =
            index < pageCount ? Format(", where offset table entry %zu ends it", index + 1)
                              : std::string(", where the offset table begins");
        // Four bytes is the least that FF D8 followed by FF D9 can take.
        if (length < 4 || stream[start] != 0xFF || stream[start + 1] != 0xD8)
            return Fail(field, start, "does not start with a JPEG start-of-image marker (FF D8)");
        bool sawFrame = false, sawScan = false;
        std::uint64_t at = start + 2;
        for (;;) {
            if (at >= end) return Fail(field, at, "ends without an end-of-image marker (FF D9)" + boundary);
            if (stream[at] != 0xFF) return Fail(field, at, Format("expected a marker, found byte 0x%02X", stream[at]));
            while (at + 1 < end && stream[at + 1] == 0xFF) ++at;  // fill bytes
            if (at + 1 >= end) return Fail(field, at, "ends inside a marker");
            const std::uint8_t marker = stream[at + 1];
            const std::uint64_t markerAt = at;
            at += 2;
            if (marker == 0xD9) {
                if (!sawFrame || !sawScan) return Fail(field, markerAt, "ends before any frame or scan");
                // FF D9 must be the image's last two bytes; trailing bytes mean the table's end
                // for this image is off, so the message names that boundary.
                if (at != end)
                    return Fail(field, at, Format("has %llu bytes after its end-of-image marker%s",
                                                  static_cast<unsigned long long>(end - at), boundary.c_str()));
                return true;
            }
            // TEM and the restart markers D0 to D7 have no length field, so the walk moves
            // straight on to the next marker.
            if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
            if (marker == 0x00 || marker == 0xD8)
                return Fail(field, markerAt, Format("holds the marker FF %02X out of place", marker));
            if (at + 2 > end) return Fail(field, at, "ends inside a segment's length");
            // The big-endian length counts its own two bytes, so a value under 2 is impossible and
            // at + segment is where the next marker starts.
            const std::uint64_t segment = (std::uint64_t{stream[at]} << 8) | stream[at + 1];
            if (segment < 2 || at + segment > end)
                return Fail(field, at, Format("segment FF %02X of %llu bytes runs past the end of the image", marker,
                                              static_cast<unsigned long long>(segment)));
            // Start-of-frame codes run from C0 to CF, except C4, C8 and CC, which share the range
            // but are not frame headers; a frame header takes at least 8 bytes.
            const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                                 marker != 0xCC;
            if (isFrame) {
                if (segment < 8) return Fail(field, at, "frame header too short");
                sawFrame = true;
            }
            at += segment;
            // The scan's entropy-coded data has no length. The loop stops on FF followed by
            // anything but 00 or D0 to D7, and a scan that never reaches such a marker fails.
            if (marker == 0xDA) {
                if (!sawFrame) return Fail(field, markerAt, "has a scan before its frame header");
                sawScan = true;
                // Entropy-coded data runs to the next marker that is neither a
                // stuffed zero nor a restart marker.
                while (at + 1 < end &&
                       !(stream[at] == 0xFF && stream[at + 1] != 0x00 && !(stream[at + 1] >= 0xD0 && stream[at + 1] <= 0xD7)))
                    ++at;
                if (at + 1 >= end)
                    return Fail(field, end, "has scan data that runs to its end without a marker" + boundary);
            }
        }
    }

    bool Decode(IWICImagingFactory* factory, std::size_t index, StreamPage& page) {
        const std::string field = Format("image %zu", index);
        // IStream::Write takes a 32-bit ULONG count, so longer images are refused before the cast.
        if (page.length > 0xFFFFFFFFu) return Fail(field, page.offset, "is longer than a JPEG file can be here (4 GiB)");
        ComPtr<IStream> memory;
        // The image is copied into a memory stream, then rewound so the decoder starts reading at
        // byte 0.
        HRESULT status = CreateStreamOnHGlobal(nullptr, TRUE, &memory);
        ULONG written = 0;
        if (SUCCEEDED(status))
            status = memory->Write(stream.data() + page.offset, static_cast<ULONG>(page.length), &written);
        if (SUCCEEDED(status)) status = memory->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
        ComPtr<IWICBitmapDecoder> decoder;
        ComPtr<IWICBitmapFrameDecode> frame;
        if (SUCCEEDED(status))
            status = factory->CreateDecoderFromStream(memory.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
        if (SUCCEEDED(status)) status = decoder->GetFrame(0, &frame);
        GUID format{};
        // Writes the size and resolution straight into the page, which is how StreamContents gets
        // them.
        if (SUCCEEDED(status)) status = frame->GetSize(&page.width, &page.height);
        if (SUCCEEDED(status)) status = frame->GetResolution(&page.dpiX, &page.dpiY);
        if (SUCCEEDED(status)) status = frame->GetPixelFormat(&format);
        if (FAILED(status))
            return Fail(field, page.offset, Format("is not a decodable JPEG file (0x%08X)", static_cast<unsigned>(status)));
        // Every row, one at a time, so that damage anywhere is found.
        const UINT pixelBytes = format == GUID_WICPixelFormat8bppGray ? 1 : 3;
        // One row of width × pixelBytes bytes, reused for each row and passed to CopyPixels as
        // both stride and buffer size.
        std::vector<BYTE> row(std::size_t{page.width} * pixelBytes);
        for (UINT y = 0; y < page.height; ++y) {
            const WICRect rect{0, static_cast<INT>(y), static_cast<INT>(page.width), 1};
            status = frame->CopyPixels(&rect, static_cast<UINT>(row.size()), static_cast<UINT>(row.size()), row.data());
            if (FAILED(status))
                return Fail(field, page.offset, Format("does not decode: row %u of %u is damaged or missing (0x%08X)", y,
                                                       page.height, static_cast<unsigned>(status)));
        }
        return true;
    }

    bool Read(StreamContents& contents) {
        const std::uint64_t size = stream.size();
        // Reset first, so a failed read leaves only the values parsed before the fault.
        contents = StreamContents{};
        contents.size = size;
        if (size < 8)
            return Fail("trailer", 0, Format("the stream has %llu bytes, fewer than the 8 of the page count and the copy count",
                                             static_cast<unsigned long long>(size)));
        const std::uint64_t pageCountAt = size - 8, copyCountAt = size - 4;
        // A stored page count of 0x80000000 or more reads as negative here and is refused below.
        contents.pageCount = static_cast<std::int32_t>(LoadLittleEndian(stream, pageCountAt, 4));
        contents.copyCount = static_cast<std::int32_t>(LoadLittleEndian(stream, copyCountAt, 4));
        const std::int32_t pages = contents.pageCount;
        if (pages < 0) return Fail("page count", pageCountAt, Format("is negative (%d)", pages));
        // A job without pages is only the 8-byte trailer with copy count 0; headerLength stays 0
        // and no header is read.
        if (pages == 0) {
            if (size != 8)
                return Fail("page count", pageCountAt, Format("is 0, but %llu bytes stand before the trailer",
                                                              static_cast<unsigned long long>(size - 8)));
            if (contents.copyCount != 0)
                return Fail("copy count", copyCountAt, Format("is %d in a job without pages (0 expected)", contents.copyCount));
            return true;
        }

        // The header's range (see longestCount): a count outside it is no
        // copy count the writer could have framed.
        if (contents.copyCount < -9999 || contents.copyCount > 99999)
            return Fail("copy count", copyCountAt, Format("is %d, outside -9999 to 99999", contents.copyCount));

        // The table of N + 1 entries ends where the page count begins; the
        // header and at least one byte per image stand before it.
        const std::uint64_t entries = std::uint64_t(pages) + 1;
        // Dividing avoids overflow in 8 × entries. Example: pages = 2 and size = 1000 give
        // pageCountAt 992 and 3 entries, with the table at 968.
        if (pageCountAt / 8 < entries)
            return Fail("page count", pageCountAt, Format("is %d, but the %llu bytes before it cannot hold its offset table",
                                                          pages, static_cast<unsigned long long>(pageCountAt)));
        const std::uint64_t tableAt = pageCountAt - 8 * entries;
        std::int32_t headerCopies = 0;
        // ReadHeader is bounded by tableAt, so headerLength ≤ tableAt and imagesLength cannot
        // wrap.
        if (!ReadHeader(tableAt, &contents.headerLength, &headerCopies)) return false;
        contents.headerCopies = headerCopies;
        const std::uint64_t imagesAt = contents.headerLength;
        const std::uint64_t imagesLength = tableAt - imagesAt;

        std::vector<std::uint64_t> offsets(entries);
        for (std::uint64_t k = 0; k < entries; ++k) offsets[k] = LoadLittleEndian(stream, tableAt + 8 * k, 8);
        if (offsets[0] != 0)
            return Fail("offset table entry 0", tableAt, Format("is %llu, not 0", static_cast<unsigned long long>(offsets[0])));
        // Entry k is image k's offset from imagesAt, and image k ends where entry k + 1 begins;
        // the last image ends at the table. Offsets that strictly increase give each image at
        // least one byte and keep it inside the image region.
        for (std::uint64_t k = 1; k < entries; ++k) {
            const std::uint64_t next = k + 1 < entries ? offsets[k + 1] : imagesLength;
            if (k == 1 && offsets[1] != 0)
                return Fail("offset table entry 1", tableAt + 8, Format("is %llu, but image 1 starts at 0",
                                                                        static_cast<unsigned long long>(offsets[1])));
            if (offsets[k] >= next) {
                // An empty or reversed image is blamed on the entry that ends it. For the last
                // image the blame falls on the table's start, since that is where it ends.
                const std::uint64_t entryAt = k + 1 < entries ? tableAt + 8 * (k + 1) : tableAt;
                const std::string field = k + 1 < entries ? Format("offset table entry %llu", static_cast<unsigned long long>(k + 1))
                                                          : std::string("offset table");
                return Fail(field, entryAt,
                            Format("image %llu would start at %llu and end at %llu: the offsets do not match the images",
                                   static_cast<unsigned long long>(k), static_cast<unsigned long long>(offsets[k]),
                                   static_cast<unsigned long long>(next)));
            }
            StreamPage page;
            page.offset = imagesAt + offsets[k];
            page.length = next - offsets[k];
            contents.pages.push_back(page);
        }

        pageCount = contents.pages.size();
        ComPtr<IWICImagingFactory> factory;
        // Needs COM initialised on the calling thread; without the factory, the fault is reported
        // against the first image.
        const HRESULT created = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                                 IID_IWICImagingFactory, factory.AsOut());
        if (FAILED(created))
            return Fail("image 1", imagesAt, Format("cannot be decoded: no imaging service (0x%08X)", static_cast<unsigned>(created)));
        for (std::size_t i = 0; i < contents.pages.size(); ++i) {
            StreamPage& page = contents.pages[i];
            // Each image's marker structure is checked before it is decoded, and the first image
            // that fails either step ends the read.
            if (!CheckJpegStructure(i + 1, page.offset, page.length)) return false;
            if (!Decode(factory.Get(), i + 1, page)) return false;
        }
        return true;
    }
};

}  // namespace

bool ReadOutputStream(std::span<const std::uint8_t> stream, StreamContents& contents, StreamFault& fault) {
    // Binds the caller's fault by reference, so each Fail inside the reader writes straight into
    // it.
    Reader reader{stream, fault};
    return reader.Read(contents);
}

}  // namespace Brindle::Cli
