/*
 * Turns printed pages and reference renders into one layout, Rgb with three bytes per pixel and
 * rows packed, so that two pictures of equal size can be compared byte for byte. Reference PNGs
 * come in through libpng's simplified API, and printed JPEG pages through the project's
 * DecodeJpeg. BoxReduce, NearlyWhite and SideBySide shrink, check and lay out those buffers for
 * inspection. WriteFittingPrinter lays down the test printer's folder, which the Ghostscript test
 * writes in SetUp before pointing BRINDLE_CONFIG_DIR at it.
 */
#include "fidelity/PageImages.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/ImagingHelpers.h"

namespace Brindle::Testing {

bool ReadPng(const std::filesystem::path& path, Rgb& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // The header read fills width and height. The format is set after it, so that finish_read
    // converts any PNG to 8-bit RGB.
    if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
    png.format = PNG_FORMAT_RGB;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    // With RGB and a packed stride this is width * height * 3; for a 1200 x 1800 page that is
    // 6,480,000 bytes.
    image.bytes.resize(PNG_IMAGE_SIZE(png));
    png_color white{255, 255, 255};
    // A stride of 0 means packed rows. White is the background that alpha is composed onto. On
    // false, width and height may already be set, so callers should ignore the image.
    if (!png_image_finish_read(&png, &white, image.bytes.data(), 0, nullptr)) {
        png_image_free(&png);
        return false;
    }
    return true;
}

bool WritePng(const std::filesystem::path& path, const Rgb& image) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    // Stride 0 again: bytes must hold exactly width * height * 3 packed samples.
    return png_image_write_to_file(&png, path.c_str(), 0, image.bytes.data(), 0, nullptr) != 0;
}

bool ReadPage(const std::filesystem::path& path, Rgb& image) {
    std::ifstream file(path, std::ios::binary);
    // The whole file is read into memory; a file that cannot be opened gives empty data to the
    // decoder.
    const Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const DecodedImage decoded = DecodeJpeg(data);
    if (decoded.status != S_OK) return false;
    image.width = static_cast<int>(decoded.width);
    image.height = static_cast<int>(decoded.height);
    const std::size_t pixels = std::size_t(decoded.width) * decoded.height;
    // One byte per pixel is taken as grey and copied to all three channels. Otherwise the decoded
    // order is B, G, R and is reversed, so a pixel decoded as (10, 20, 30) becomes R 30, G 20, B
    // 10.
    const bool grey = decoded.pixels.size() == pixels;
    image.bytes.resize(pixels * 3);
    for (std::size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            image.bytes[i * 3 + c] = grey ? decoded.pixels[i] : decoded.pixels[i * 3 + (2 - c)];  // from B, G, R
    return true;
}

// Only the top-left width * factor by height * factor pixels are read, and the caller must keep
// them inside the image.
Rgb BoxReduce(const Rgb& image, int width, int height, int factor) {
    Rgb reduced{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3)};
    const int area = factor * factor;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx)
                        sum += image.bytes[(std::size_t(y * factor + dy) * image.width + x * factor + dx) * 3 + c];
                // Adding half the area rounds to nearest. With factor 2 and samples 1, 2, 2, 2 the
                // sum is 7, and (7 + 2) / 4 gives 2 instead of the truncated 1.
                reduced.bytes[(std::size_t(y) * width + x) * 3 + c] = static_cast<std::uint8_t>((sum + area / 2) / area);
            }
    return reduced;
}

bool NearlyWhite(const Rgb& image) {
    // An empty image also counts as white, since all_of over no bytes is true.
    return std::all_of(image.bytes.begin(), image.bytes.end(), [](std::uint8_t v) { return v >= 250; });
}

Rgb SideBySide(const Rgb& page, const Rgb& reference) {
    const int w = reference.width;
    const int h = reference.height;
    // The strip is three reference widths wide; the page must be at least as large as the
    // reference.
    Rgb strip{w * 3, h, std::vector<std::uint8_t>(std::size_t(w) * 3 * h * 3)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const std::size_t from = (std::size_t(y) * w + x) * 3 + c;
                const std::size_t row = std::size_t(y) * w * 3;
                const int a = page.bytes[from];
                const int b = reference.bytes[from];
                strip.bytes[(row + x) * 3 + c] = page.bytes[from];
                strip.bytes[(row + w + x) * 3 + c] = reference.bytes[from];
                // Each channel's difference panel shows 255 (white) where the two agree, 175 for a
                // difference of 10, and 0 (black) from a difference of 32 upward.
                strip.bytes[(row + 2 * w + x) * 3 + c] = static_cast<std::uint8_t>(255 - std::min(255, 8 * std::abs(a - b)));
            }
    return strip;
}

namespace {

std::string FittingPrinterCapabilities() {
    const std::string value = "<psf:Value xsi:type=\"xsd:integer\">";
    // The capabilities offer one 4 x 6 medium, given in micrometres (101600 = 4 x 25400), portrait
    // only, 300 x 300 dpi, and copies fixed at 1.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<psf:PrintCapabilities"
           " xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\""
           " xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
           " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" version=\"1\">"
           "<psf:Feature name=\"psk:PageMediaSize\"><psf:Option name=\"psk:NorthAmerica4x6\">"
           "<psf:ScoredProperty name=\"psk:MediaSizeWidth\">" + value + "101600</psf:Value></psf:ScoredProperty>"
           "<psf:ScoredProperty name=\"psk:MediaSizeHeight\">" + value + "152400</psf:Value></psf:ScoredProperty>"
           "</psf:Option></psf:Feature>"
           "<psf:Feature name=\"psk:PageOrientation\"><psf:Option name=\"psk:Portrait\"/></psf:Feature>"
           "<psf:Feature name=\"psk:PageResolution\"><psf:Option>"
           "<psf:ScoredProperty name=\"psk:ResolutionX\">" + value + "300</psf:Value></psf:ScoredProperty>"
           "<psf:ScoredProperty name=\"psk:ResolutionY\">" + value + "300</psf:Value></psf:ScoredProperty>"
           "</psf:Option></psf:Feature>"
           "<psf:ParameterDef name=\"psk:JobCopiesAllDocuments\">"
           "<psf:Property name=\"psf:DataType\"><psf:Value xsi:type=\"xsd:QName\">xsd:integer</psf:Value></psf:Property>"
           "<psf:Property name=\"psf:MinValue\">" + value + "1</psf:Value></psf:Property>"
           "<psf:Property name=\"psf:MaxValue\">" + value + "1</psf:Value></psf:Property>"
           "<psf:Property name=\"psf:DefaultValue\">" + value + "1</psf:Value></psf:Property>"
           "</psf:ParameterDef></psf:PrintCapabilities>";
}

}  // namespace

void WriteFittingPrinter(const std::filesystem::path& config) {
    const std::filesystem::path printer = config / "printers" / FittingPrinterName;
    std::filesystem::create_directories(printer);
    std::ofstream(printer / "capabilities.xml") << FittingPrinterCapabilities();
    // Default copy_file options throw when ticket.xml already exists, so each config folder can be
    // written only once; the Ghostscript test removes its work folder first.
    std::filesystem::copy_file(BRINDLE_SOURCE_DIR "/data/BuiltInPrinterTicket.xml", printer / "ticket.xml");
}

}  // namespace Brindle::Testing
