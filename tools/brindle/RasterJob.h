#pragma once
// Jobs that arrive as pixels: CUPS raster (what cups-filters makes of PDF,
// text and the rest), PWG raster and Apple raster (URF) from IPP clients.
// Each page is encoded straight into the printer's stream, one JPEG at the
// highest quality at the page's own size and resolution, laid out as every
// other job's stream is (JobStreamLayout).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/com/Status.h"

namespace Brindle::Cli {

// The most pixels a raster page may have along either edge: JPEG's own
// limit, and far past any paper the printer takes at any resolution.
inline constexpr unsigned maxRasterEdge = 65500;

// Writes the printer's stream from pages of 8-bit pixels, encoding each row
// as it arrives, so that a page never lies whole in memory. The stream goes
// to a descriptor that stays the caller's, who sends it on only once the
// job is whole; it is held to the job's output limit
// (BRINDLE_OUTPUT_LIMIT_MB) as the filter's is.
class RasterStreamWriter {
public:
    explicit RasterStreamWriter(int descriptor);
    ~RasterStreamWriter();
    RasterStreamWriter(const RasterStreamWriter&) = delete;
    RasterStreamWriter& operator=(const RasterStreamWriter&) = delete;

    // components: 3 for rows of R, G, B bytes, 1 for grey (0 is black).
    Runtime::Status StartPage(unsigned width, unsigned height, unsigned dpiX, unsigned dpiY, int components,
                              int copies);
    // `count` rows, `stride` bytes apart.
    Runtime::Status WriteRows(const std::uint8_t* rows, std::size_t stride, unsigned count);
    // Every row of the page must have been written.
    Runtime::Status EndPage();
    // The offset table and the counts; a job without pages is the counts.
    Runtime::Status Finish();

    int Pages() const;

    struct State;

private:
    std::unique_ptr<State> state;
};

// Whether the bytes begin a CUPS, PWG or Apple raster stream (by their sync
// word; 8 bytes tell).
bool IsRasterStream(std::string_view head);

// Reads a CUPS, PWG or Apple raster stream (libcups tells them apart by
// their first bytes) from `head`, the bytes already read from it, then from
// `input`, and writes each page through `writer` with
// `copies` as its copy count, calling pageDone after each. A page the
// printer cannot take (other than 8 bits per colour, grey or RGB, colours
// chunked), a header past maxRasterEdge or a stream that ends inside a page
// fails with its reason; `stop` is asked between rows.
Runtime::Status PrintRaster(int input, std::string head, RasterStreamWriter& writer, int copies, const std::function<bool()>& stop,
                            const std::function<void(unsigned page)>& pageDone);

}  // namespace Brindle::Cli
