#pragma once
// The printer's byte stream, laid out in one place for every writer of it
// (the filter's page writer and the host's raster writer):
//
//   {"copycount":N}          ASCII, no terminator; only when a page is written
//   image 1 .. image N       complete JPEG files, back to back
//   N + 1 offsets            u64 little-endian: 0, then the start of each
//                            image relative to image 1 (so 0 again first)
//   page count               i32 little-endian
//   copy count               i32 little-endian, of the last page written
//
// A job without pages is the two counts alone: 8 zero bytes.
//
// The layout holds no bytes of the images: it says what goes before the
// first one and what follows the last, and keeps the count of what came
// between. It uses nothing but the standard library, so that both sides of
// the module boundary can include it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace Brindle {

class JobStreamLayout {
public:
    // The header text fits a 20-byte buffer with its terminator.
    static constexpr std::size_t headerCapacity = 20;

    // The header that goes before the first image, or an empty text when the
    // copy count needs more than 19 characters (the page must then be
    // refused before anything of it is counted or written).
    static std::string Header(std::int32_t copies) {
        char text[headerCapacity] = {};
        const int length = std::snprintf(text, sizeof text, "{\"copycount\":%d}", copies);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) return {};
        return std::string(text, static_cast<std::size_t>(length));
    }

    // Counts an image of `length` bytes that goes out now; `copies` is the
    // count of its page.
    void AddImage(std::uint64_t length, std::int32_t copies) {
        pageOffsets.push_back(totalImageBytes);
        totalImageBytes += length;
        ++pageCount;
        copyCount = copies;
    }

    std::int32_t Pages() const { return pageCount; }
    std::int32_t Copies() const { return copyCount; }
    std::uint64_t ImageBytes() const { return totalImageBytes; }

    // The offset table (only when there are pages); its size in bytes first.
    std::uint64_t TableBytes() const { return pageCount > 0 ? std::uint64_t{8} * pageOffsets.size() : 0; }
    std::vector<unsigned char> Table() const {
        std::vector<unsigned char> table;
        if (pageCount == 0) return table;
        table.resize(8 * pageOffsets.size());
        for (std::size_t i = 0; i < pageOffsets.size(); ++i) PutLittleEndian(pageOffsets[i], 8, &table[8 * i]);
        return table;
    }

    // The last 8 bytes: the page count, then the copy count.
    std::vector<unsigned char> Counts() const {
        std::vector<unsigned char> counts(8);
        PutLittleEndian(static_cast<std::uint32_t>(pageCount), 4, &counts[0]);
        PutLittleEndian(static_cast<std::uint32_t>(copyCount), 4, &counts[4]);
        return counts;
    }

private:
    static void PutLittleEndian(std::uint64_t value, std::size_t bytes, unsigned char* to) {
        for (std::size_t i = 0; i < bytes; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
    }

    std::uint64_t totalImageBytes = 0;
    std::int32_t pageCount = 0;
    std::int32_t copyCount = 0;
    std::vector<std::uint64_t> pageOffsets{0};
};

}  // namespace Brindle
