// brindle-photo-job: writes photo print jobs as XPS packages with the
// project's package writer.
//
//   brindle-photo-job job OUT.xps PAGES PHOTO.jpg...
//       PAGES pages, each a full-bleed 4 x 6 in image brush of its own image
//       part (page i holds the bytes of PHOTO number i modulo their count,
//       under a part name of its own, so that no cache can reuse a decode).
//   brindle-photo-job sample OUT.xps
//       The bundled sample: one 4 x 6 in photo page, its JPEG painted and
//       encoded here with an embedded sRGB profile, and a caption in an
//       embedded, obfuscated DejaVu Sans.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/raster/text/FontObfuscation.h"
#include "support/XpsPackageWriter.h"

#include <jpeglib.h>
#include <lcms2.h>

namespace {

using Brindle::Testing::XpsPackageWriter;

// An empty print ticket, set on the document sequence, on the document and on the sample's page.
constexpr const char* Ticket =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<psf:PrintTicket xmlns:psf=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemaframework\" "
    "xmlns:psk=\"http://schemas.microsoft.com/windows/2003/08/printing/printschemakeywords\" version=\"1\"/>\n";
// Read for the sample's caption; ReadFile throws if it is missing, so the sample is not written.
constexpr const char* DejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Reads the whole file as bytes; throws runtime_error naming the path when it cannot be opened.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct JpegSize {
    unsigned width = 0;
    unsigned height = 0;
    // 96 dpi unless the JFIF header gives a density in dots per inch.
    double dpiX = 96;
    double dpiY = 96;
};

// Reads only the header; with libjpeg's standard error handler a bad file ends the process rather
// than throwing. The density is taken only with a JFIF marker, units 1 and both densities
// non-zero.
JpegSize SizeOf(const std::string& jpeg) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&info, TRUE);
    JpegSize size{info.image_width, info.image_height};
    if (info.saw_JFIF_marker && info.density_unit == 1 && info.X_density && info.Y_density) {
        size.dpiX = info.X_density;
        size.dpiY = info.Y_density;
    }
    jpeg_destroy_decompress(&info);
    return size;
}

std::string Number(double value) {
    char text[32];
    // Four significant digits, e.g. 1066.666 becomes 1067 and 0.5 stays 0.5.
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// A page covered edge to edge by the image (cropped to the page's shape
// when their shapes differ, as a photo lab fills a print).
std::string PhotoPage(const std::string& imagePart, const JpegSize& size, const std::string& extra = "") {
    // Image size in 1/96-inch units; a 1200 x 1800 image at 300 dpi is 384 x 576, exactly the 4 x
    // 6 in page.
    const double width = size.width * 96.0 / size.dpiX, height = size.height * 96.0 / size.dpiY;
    // Taking the larger ratio fills the page in both directions and crops the image along the
    // other.
    const double scale = std::max(384 / width, 576 / height);
    // The part of the image that fits the page, centred by the viewbox offsets; e.g. 1000 x 1000
    // at 96 dpi gives scale 0.576, shows 666.7 x 1000 and starts at x 166.7.
    const double shownWidth = 384 / scale, shownHeight = 576 / scale;
    const std::string viewbox = Number((width - shownWidth) / 2) + "," + Number((height - shownHeight) / 2) + "," +
                                Number(shownWidth) + "," + Number(shownHeight);
    // The path covers the whole 384 x 576 page; extra markup, such as the sample's caption, comes
    // after it and so is drawn on top.
    return XpsPackageWriter::PageMarkup(
        "<Path Data=\"M 0,0 L 384,0 384,576 0,576 Z\"><Path.Fill><ImageBrush ImageSource=\"" + imagePart +
        "\" Viewbox=\"" + viewbox + "\" ViewboxUnits=\"Absolute\" Viewport=\"0,0,384,576\" "
        "ViewportUnits=\"Absolute\" TileMode=\"None\"/></Path.Fill></Path>" + extra);
}

// Every job starts with the same ticket on the sequence and on its single document.
XpsPackageWriter NewJob() {
    XpsPackageWriter package;
    package.SetPrintTicket(XpsPackageWriter::sequenceName, Ticket);
    package.SetPrintTicket(package.AddDocument(), Ticket);
    return package;
}

int WriteJob(const std::string& out, int pages, const std::vector<std::string>& photos) {
    XpsPackageWriter package = NewJob();
    std::vector<std::string> bytes;
    std::vector<JpegSize> sizes;
    for (const std::string& photo : photos) {
        bytes.push_back(ReadFile(photo));
        sizes.push_back(SizeOf(bytes.back()));
    }
    for (int page = 0; page < pages; ++page) {
        // Photos are used in turn, e.g. 5 pages from 2 photos use photos 0, 1, 0, 1, 0; main
        // passes at least one photo, so the modulo never divides by zero.
        const std::size_t which = static_cast<std::size_t>(page) % photos.size();
        // Numbered from 1 by page, so a repeated photo still gets a part name of its own.
        const std::string part = "/Documents/1/Resources/Images/Photo" + std::to_string(page + 1) + ".jpg";
        package.AddPart(part, "image/jpeg", bytes[which]);
        const std::string pageName = package.AddPage(PhotoPage(part, sizes[which]));
        package.AddRelationship(pageName, Brindle::Testing::requiredResourceType, part);
    }
    package.WriteFile(out);
    return 0;
}

// A landscape painted in code: a sky that darkens upwards, a low sun,
// two rolling hills and a little texture, 1200 x 1800 pixels (4 x 6 in at
// 300 dpi).
std::vector<unsigned char> PaintLandscape(int width, int height) {
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    // A fixed seed, so every run paints the same pixels.
    unsigned seed = 7;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // u runs across and v down from 0 at the top; the sky's red and green grow with v.
            const double u = double(x) / width, v = double(y) / height;
            double r = 70 + 170 * v, g = 120 + 110 * v, b = 210 - 20 * v;  // sky
            // Distance from the sun in widths, so that it is round.
            const double sun = std::hypot(u - 0.7, (v - 0.3) * height / width);
            // Within 0.09 widths the sun is one colour; from 0.09 to 0.2 a glow fades from full at
            // the sun's edge to nothing at 0.2.
            if (sun < 0.09) r = 255, g = 214, b = 120;
            else if (sun < 0.2) {
                const double glow = (0.2 - sun) / 0.11;
                r += (255 - r) * glow * 0.6, g += (200 - g) * glow * 0.5, b *= 1 - glow * 0.3;
            }
            // Hill lines as fractions of the height: the far hill below 0.58 ± 0.05, the near one
            // below 0.72 ± 0.06; the near hill is tested first, so it covers the far one.
            const double far = 0.58 + 0.05 * std::sin(u * 7 + 1);
            const double near = 0.72 + 0.06 * std::sin(u * 4 - 0.5);
            // A linear congruential step; bits 16 to 19 give 0 to 15, so grain runs from -4.8 to
            // 4.2.
            seed = seed * 1103515245u + 12345u;
            const double grain = (static_cast<int>((seed >> 16) & 15) - 8) * 0.6;
            // The near hill's green grows towards the bottom; the far hill takes half the grain.
            if (v > near) r = 40 + grain, g = 70 + (v - near) * 60 + grain, b = 36 + grain;
            else if (v > far) r = 76 + grain * 0.5, g = 122 + grain * 0.5, b = 61 + grain * 0.5;
            unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(std::clamp(r, 0.0, 255.0));
            p[1] = static_cast<unsigned char>(std::clamp(g, 0.0, 255.0));
            p[2] = static_cast<unsigned char>(std::clamp(b, 0.0, 255.0));
        }
    return rgb;
}

std::string SrgbProfile() {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    // The first call with a null buffer only reports the size; the second saves into a buffer of
    // that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::string bytes(size, '\0');
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// Quality 88 with scaled baseline tables and a 300 dpi JFIF density; the profile goes after
// jpeg_start_compress and before the first scanline, where libjpeg accepts markers.
std::string EncodePhoto(int width, int height, const std::vector<unsigned char>& rgb, const std::string& profile) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 88, TRUE);
    info.density_unit = 1;
    info.X_density = info.Y_density = 300;
    jpeg_start_compress(&info, TRUE);
    jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET*>(profile.data()),
                           static_cast<unsigned>(profile.size()));
    while (info.next_scanline < info.image_height) {
        // The row starts at next_scanline x width x 3; libjpeg takes non-const sample pointers,
        // hence the cast.
        auto* row = const_cast<JSAMPLE*>(rgb.data() + std::size_t{info.next_scanline} * width * 3);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // jpeg_mem_dest allocated the buffer with malloc, so it is copied into the string and released
    // with free.
    std::string out(reinterpret_cast<char*>(buffer), size);
    std::free(buffer);
    return out;
}

int WriteSample(const std::string& out) {
    XpsPackageWriter package = NewJob();
    const std::string image = "/Documents/1/Resources/Images/Landscape.jpg";
    package.AddPart(image, "image/jpeg", EncodePhoto(1200, 1800, PaintLandscape(1200, 1800), SrgbProfile()));

    // The font part is named after a GUID, whose bytes obfuscate its header.
    const std::string font = "/Documents/1/Resources/Fonts/{6C1F0B3A-52D4-4E8B-9A17-3D2E5F08C4B1}.odttf";
    std::string fontBytes = ReadFile(DejaVuSans);
    // The key is made from the part's name, so the name must parse as a GUID or the sample is not
    // written.
    const auto key = Brindle::Runtime::Raster::MakeFontObfuscationKey(font);
    if (!key) throw std::runtime_error("the font part's name is not a GUID");
    // XORs the font's header bytes in place with that key before the bytes are stored as the font
    // part.
    Brindle::Runtime::Raster::XorFontHeader(
        {reinterpret_cast<std::uint8_t*>(fontBytes.data()), fontBytes.size()}, *key);
    package.AddPart(font, "application/vnd.ms-package.obfuscated-opentype", fontBytes);

    // A white caption near the bottom left of the 384 x 576 page, with its origin at 24, 548.
    const std::string caption = "<Glyphs Fill=\"#FFFFFFFF\" FontUri=\"" + font +
                                "\" FontRenderingEmSize=\"16\" OriginX=\"24\" OriginY=\"548\" "
                                "UnicodeString=\"Evening over the hills\"/>";
    // A 1200 x 1800 image at 300 dpi fills the page exactly, so the viewbox shows the whole image
    // without cropping.
    const std::string page = package.AddPage(PhotoPage(image, {1200, 1800, 300, 300}, caption));
    package.SetPrintTicket(page, Ticket);
    package.AddRelationship(page, Brindle::Testing::requiredResourceType, image);
    package.AddRelationship(page, Brindle::Testing::requiredResourceType, font);
    package.WriteFile(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // sample takes one output path; job takes an output path, a positive page count and at
        // least one photo. Anything else prints usage and returns 2, and a thrown error prints its
        // message and returns 1.
        const std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() == 2 && args[0] == "sample") return WriteSample(args[1]);
        if (args.size() >= 4 && args[0] == "job") {
            // atoi gives 0 for text that is not a number, which falls through to the usage
            // message.
            const int pages = std::atoi(args[2].c_str());
            if (pages > 0) return WriteJob(args[1], pages, {args.begin() + 3, args.end()});
        }
        std::cerr << "usage: brindle-photo-job job OUT.xps PAGES PHOTO.jpg...\n"
                     "       brindle-photo-job sample OUT.xps\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "brindle-photo-job: " << error.what() << "\n";
        return 1;
    }
}
