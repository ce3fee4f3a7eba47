#pragma once
// Reads a filter's output stream and checks it whole: the copy-count header,
// every image a complete JPEG file that decodes, the offset table against the
// image lengths, the page count and the copy count. The reader never reads
// outside the bytes it is given, whatever they hold.
//
// Decoding goes through the runtime's imaging service, so the calling thread
// must be in an apartment.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/Types.h"

namespace Brindle::Cli {

struct StreamPage {
    std::uint64_t offset = 0;  // of the image's first byte in the stream
    std::uint64_t length = 0;
    UINT width = 0;
    UINT height = 0;
    double dpiX = 0;
    double dpiY = 0;
};

struct StreamContents {
    std::uint64_t size = 0;
    std::uint64_t headerLength = 0;  // 0 when the job has no pages
    std::int32_t headerCopies = 0;
    std::int32_t pageCount = 0;
    std::int32_t copyCount = 0;
    std::vector<StreamPage> pages;
};

// The first fault found: the field it is in and the offset of its byte.
struct StreamFault {
    std::string field;
    std::uint64_t offset = 0;
    std::string message;
};

// True when the stream is whole; otherwise `fault` says where it is not.
bool ReadOutputStream(std::span<const std::uint8_t> stream, StreamContents& contents, StreamFault& fault);

}  // namespace Brindle::Cli
