/*
 * Builds a one-page XPS package around a JPEG or PNG photo. It reads the photo's pixel size and
 * resolution and places the photo on a page given in microns. It then writes a FixedPage whose
 * ImageBrush draws the photo, and packs every part into a ZIP of stored items. StoredZip keeps the
 * headers and small parts in memory but only counts the photo's bytes. The finished archive is
 * therefore the package's head, then the photo's own bytes, then its tail. PhotoFormatOf and
 * ParseScaling turn a file's first bytes and a keyword into the choices MakePhotoJob takes.
 */
#include "PhotoJob.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "platform/Imaging.h"
#include "runtime/raster/images/DecodedImage.h"
#include "runtime/raster/images/Jpeg.h"

namespace Brindle::Cli {
namespace {

constexpr double UnitsPerMicron = 96.0 / 25400;

// A photo's size in page units at its own resolution.
struct PhotoSize {
    double width = 0;
    double height = 0;
};

// The caller must keep at + 4 within the bytes; PngSize's length checks do so.
std::uint32_t BigEndian32(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A PNG's size from IHDR and its resolution from a pHYs chunk in metres
// before the image data, under the decoder's rule for resolutions.
Runtime::Status PngSize(std::string_view png, PhotoSize* size) {
    // Signature, then IHDR: length, type, width, height.
    if (png.size() < 33 || png.substr(12, 4) != "IHDR")
        return Runtime::Status(WINCODEC_ERR_BADHEADER, "the photo is a PNG file without its header");
    // After the 8-byte signature come IHDR's length and type, then the width at 16 and the height
    // at 20. The 33-byte minimum covers the signature and the whole 25-byte IHDR chunk.
    const std::uint32_t width = BigEndian32(png, 16), height = BigEndian32(png, 20);
    if (width == 0 || height == 0) return Runtime::Status(WINCODEC_ERR_BADHEADER, "the photo declares no pixels");
    double dpiX = 0, dpiY = 0;
    // Each chunk is 12 bytes of length, type and CRC plus its data. The length test is written as
    // a subtraction, so at + 12 + length cannot overflow.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = BigEndian32(png, at);
        const std::string_view type = png.substr(at + 4, 4);
        if (type == "IDAT" || type == "IEND" || length > png.size() - at - 12) break;
        // A 9-byte pHYs holds x and y pixels per unit and a unit byte, where 1 means metres. 3780
        // pixels per metre × 0.0254 gives about 96 dpi.
        if (type == "pHYs" && length == 9 && png[at + 16] == 1) {
            dpiX = BigEndian32(png, at + 8) * 0.0254;
            dpiY = BigEndian32(png, at + 12) * 0.0254;
        }
        at += 12 + length;
    }
    const Runtime::Raster::Resolution resolution = Runtime::Raster::SettleResolution(dpiX, dpiY);
    *size = {width * 96.0 / resolution.x, height * 96.0 / resolution.y};
    return S_OK;
}

// ReadJpegHeader reports a bad header by throwing Runtime::Failure, which is turned back into a
// status here.
Runtime::Status JpegSize(std::string_view jpeg, PhotoSize* size) {
    try {
        const auto header = Runtime::Raster::ReadJpegHeader(
            std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()), "the photo");
        *size = {header.width * 96.0 / header.dpiX, header.height * 96.0 / header.dpiY};
        return S_OK;
    } catch (const Runtime::Failure& failure) {
        return failure.GetStatus();
    }
}

// A ZIP archive of stored items, as an XPS package may be. The last item's
// data may stay where it is (AddLast): the archive is then Head(), that
// data, and Finish()'s directory, and the data is never copied here.
class StoredZip {
public:
    // Appends the local header, the name and then the data, in the order a reader expects them.
    void Add(const std::string& name, std::string_view data) {
        Local(name, data);
        bytes.append(data);
    }
    // Records only the data's size, so the directory offset allows for bytes this class never
    // holds. Adding an item after this would put its header where the photo's data belongs, so
    // this must be the last item.
    void AddLast(const std::string& name, std::string_view data) {
        Local(name, data);
        outside = data.size();
    }
    const std::string& Head() const { return bytes; }
    // The central directory and its end record.
    std::string Finish() {
        // The directory follows the head and the data kept outside it.
        const auto directory = static_cast<std::uint32_t>(bytes.size() + outside);
        std::string tail;
        for (const Entry& entry : entries) {
            Header(tail, 0x02014b50, entry, true);
            tail.append(entry.name);
        }
        const auto length = static_cast<std::uint32_t>(tail.size());
        Put(tail, 0x06054b50, 4);
        Put(tail, 0, 4);  // this disk, the directory's disk
        // Written twice: the entries on this disk and the total, which match in a single-disk
        // archive.
        Put(tail, entries.size(), 2);
        Put(tail, entries.size(), 2);
        Put(tail, length, 4);
        Put(tail, directory, 4);
        Put(tail, 0, 2);  // no comment
        return tail;
    }
    // ZIP's 32-bit sizes and offsets.
    static constexpr std::uint64_t Largest = 0xFFFFFFFFu - 0xFFFFu;

private:
    struct Entry {
        std::string name;
        std::uint32_t crc;
        std::uint32_t size;
        std::uint32_t offset;
    };
    // An entry's offset is where its local header starts in `bytes`, taken before the header is
    // appended.
    void Local(const std::string& name, std::string_view data) {
        const std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        Entry entry{name, crc, static_cast<std::uint32_t>(data.size()), static_cast<std::uint32_t>(bytes.size())};
        Header(bytes, 0x04034b50, entry, false);
        bytes.append(name);
        entries.push_back(entry);
    }
    // Writes the low `count` bytes of value, least significant first, as ZIP fields are
    // little-endian.
    static void Put(std::string& into, std::uint64_t value, int count) {
        for (int i = 0; i < count; ++i) into.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    }
    // Local and central headers share their middle fields; the central one adds a made-by field
    // before them and comment, disk, attribute and offset fields after. The two size fields match
    // because items are stored.
    static void Header(std::string& into, std::uint32_t signature, const Entry& entry, bool central) {
        Put(into, signature, 4);
        if (central) Put(into, 20, 2);  // made by
        Put(into, 20, 2);               // needed to extract
        Put(into, 0, 2);                // flags
        Put(into, 0, 2);                // stored
        Put(into, 0, 4);                // time and date
        Put(into, entry.crc, 4);
        Put(into, entry.size, 4);
        Put(into, entry.size, 4);
        Put(into, entry.name.size(), 2);
        Put(into, 0, 2);  // no extra field
        if (central) {
            Put(into, 0, 2);  // no comment
            Put(into, 0, 2);  // disk
            Put(into, 0, 2);  // internal attributes
            Put(into, 0, 4);  // external attributes
            Put(into, entry.offset, 4);
        }
    }
    std::string bytes;
    std::size_t outside = 0;
    std::vector<Entry> entries;
};

// Four decimal places for every coordinate written into the page markup.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

}  // namespace

// A JPEG starts with its start-of-image marker followed by another marker; a PNG starts with its
// fixed 8-byte signature. A head that is too short matches neither.
std::optional<PhotoFormat> PhotoFormatOf(std::string_view head) {
    if (head.starts_with("\xFF\xD8\xFF")) return PhotoFormat::Jpeg;
    if (head.starts_with("\x89PNG\r\n\x1A\n")) return PhotoFormat::Png;
    return std::nullopt;
}

std::optional<Scaling> ParseScaling(std::string_view keyword) {
    if (keyword == "auto") return Scaling::Auto;
    if (keyword == "auto-fit") return Scaling::AutoFit;
    if (keyword == "fit") return Scaling::Fit;
    if (keyword == "fill") return Scaling::Fill;
    if (keyword == "none") return Scaling::None;
    return std::nullopt;
}

PhotoPlacement PlacePhoto(double photoWidth, double photoHeight, double pageWidth, double pageHeight,
                          Scaling scaling) {
    PhotoPlacement placement;
    // Turned when photo and page differ in orientation; a square photo is never turned.
    placement.turned = (photoWidth > photoHeight) != (pageWidth > pageHeight) && photoWidth != photoHeight;
    // The photo's extent along the page's axes.
    const double across = placement.turned ? photoHeight : photoWidth;
    const double down = placement.turned ? photoWidth : photoHeight;
    const double fit = std::min(pageWidth / across, pageHeight / down);
    const double fill = std::max(pageWidth / across, pageHeight / down);
    const bool larger = across > pageWidth || down > pageHeight;
    const double shapes = (across / down) / (pageWidth / pageHeight);
    double scale = 1;
    switch (scaling) {
    case Scaling::Fit: scale = fit; break;
    case Scaling::Fill: scale = fill; break;
    case Scaling::None: scale = 1; break;
    case Scaling::AutoFit: scale = larger ? fit : 1; break;
    // Auto fills when the photo's shape is within 10% of the page's, otherwise acts like AutoFit.
    // Example: an 800×600 photo on an 1100×800 page has shapes 0.97, so it scales by 1.375 to
    // 1100×825 and y becomes -12.5.
    case Scaling::Auto: scale = shapes > 1 / 1.1 && shapes < 1.1 ? fill : larger ? fit : 1; break;
    }
    const double drawnAcross = across * scale, drawnDown = down * scale;
    // Centred on the page. An offset goes negative when the drawn photo is larger than the page,
    // as with fill.
    placement.x = (pageWidth - drawnAcross) / 2;
    placement.y = (pageHeight - drawnDown) / 2;
    // Width and height stay along the photo's own axes; the transform turns them onto the page.
    placement.width = photoWidth * scale;
    placement.height = photoHeight * scale;
    return placement;
}

Runtime::Status MakePhotoJob(std::string_view photo, PhotoFormat format, long long widthMicrons,
                             long long heightMicrons, Scaling scaling, PhotoPackage* package) {
    if (photo.size() > StoredZip::Largest)
        return Runtime::Status(WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "the photo is larger than 4 GB");
    PhotoSize size;
    // A size that cannot be read returns its status before any part is built.
    BRINDLE_RETURN_IF_FAILED(format == PhotoFormat::Jpeg ? JpegSize(photo, &size) : PngSize(photo, &size));
    const double pageWidth = widthMicrons * UnitsPerMicron, pageHeight = heightMicrons * UnitsPerMicron;
    const PhotoPlacement place = PlacePhoto(size.width, size.height, pageWidth, pageHeight, scaling);

    const char* extension = format == PhotoFormat::Jpeg ? "jpg" : "png";
    const std::string image = std::string("/Documents/1/Resources/photo.") + extension;
    // Turned a quarter clockwise about the drawn box's corner, then moved
    // onto the page: (u, v) goes to (x + height - v, y + u).
    const std::string transform =
        place.turned ? " Transform=\"0,1,-1,0," + Number(place.x + place.height) + "," + Number(place.y) + "\"" : "";
    // When turned, the viewport sits at the origin and the transform places it. Example: a
    // 1200×800 photo on an 800×1100 page scales to 1100×733.33 with x 33.33 and y 0, so the corner
    // (1100, 733.33) lands at (33.33, 1100).
    const std::string viewport = place.turned ? "0,0," + Number(place.width) + "," + Number(place.height)
                                              : Number(place.x) + "," + Number(place.y) + "," +
                                                    Number(place.width) + "," + Number(place.height);
    const std::string w = Number(pageWidth), h = Number(pageHeight);
    // One path covers the whole page and is filled by the brush; Viewbox 0,0,1,1 relative to the
    // bounding box selects the whole image.
    const std::string page =
        "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"" + w + "\" Height=\"" + h +
        "\" xml:lang=\"und\"><Path Data=\"M 0,0 L " + w + ",0 " + w + "," + h + " 0," + h +
        " Z\"><Path.Fill><ImageBrush ImageSource=\"" + image +
        "\" Viewbox=\"0,0,1,1\" ViewboxUnits=\"RelativeToBoundingBox\" Viewport=\"" + viewport +
        "\" ViewportUnits=\"Absolute\" TileMode=\"None\"" + transform + "/></Path.Fill></Path></FixedPage>";

    StoredZip zip;
    // Extension defaults give every part its content type, including the photo through jpg or png.
    zip.Add("[Content_Types].xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
            "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
            "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
            "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>"
            "<Default Extension=\"png\" ContentType=\"image/png\"/></Types>");
    zip.Add("_rels/.rels",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
            "Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" "
            "Target=\"/FixedDocumentSequence.fdseq\" Id=\"R0\"/></Relationships>");
    zip.Add("FixedDocumentSequence.fdseq",
            "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><DocumentReference "
            "Source=\"/Documents/1/FixedDocument.fdoc\"/></FixedDocumentSequence>");
    zip.Add("Documents/1/FixedDocument.fdoc",
            "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\"><PageContent "
            "Source=\"/Documents/1/Pages/1.fpage\"/></FixedDocument>");
    zip.Add("Documents/1/Pages/1.fpage", page);
    zip.Add("Documents/1/Pages/_rels/1.fpage.rels",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
            "Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" Target=\"" + image +
            "\" Id=\"R1\"/></Relationships>");
    // Part names in the ZIP have no leading slash. The photo goes in last, through AddLast, after
    // every other part.
    zip.AddLast(image.substr(1), photo);
    package->tail = zip.Finish();
    package->head = zip.Head();
    return S_OK;
}

}  // namespace Brindle::Cli
