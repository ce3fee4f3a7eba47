/*
 * Assembles XPS packages as zip bytes, with control over how each item is stored. XpsPackageWriter
 * keeps parts, relationships and per-part zip options in the order added. Only in Bytes does it
 * generate the sequence and document markup, the relationship parts and the content types, apply
 * removals and piece splitting, and hand each item to ZipWriter. ZipWriter writes each local
 * header, the data and an optional data descriptor, then the central directory and the end
 * records, with zip64 fields for items that ask for them. Declared sizes and CRCs are written in
 * place of the real ones.
 */
#include "support/XpsPackageWriter.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

#include <zlib.h>

namespace Brindle::Testing {
namespace {

// Computes the table-driven CRC-32 that zip stores, building the table once on first use. An empty
// string gives 0.
std::uint32_t Crc32(const std::string& data) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> values{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            values[i] = c;
        }
        return values;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) crc = table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Deflate data compressed by zlib, for parts that must be small in the
// package however large they are read (repetitive markup, one-colour images).
std::string DeflateCompressed(const std::string& data) {
    z_stream stream{};
    // Uses level 1, and -15 window bits for raw deflate with no zlib header or trailer, as zip
    // items hold it.
    if (deflateInit2(&stream, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound gives the most output deflate can need, so the buffer never grows and total_out
    // indexes it directly.
    std::string out(deflateBound(&stream, data.size()), '\0');
    // zlib counts in 32 bits: the input goes in pieces.
    std::size_t given = 0;
    int status = Z_OK;
    do {
        // For example, 3 GiB of input goes in as three 1 GiB pieces, and only the last is sent
        // with Z_FINISH. Empty input still makes one Z_FINISH pass.
        const std::size_t piece = std::min<std::size_t>(data.size() - given, 1u << 30);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + given));
        stream.avail_in = static_cast<uInt>(piece);
        given += piece;
        const int flush = given == data.size() ? Z_FINISH : Z_NO_FLUSH;
        // Repeats while deflate returns Z_OK and either input remains or the stream is finishing.
        // Z_STREAM_END or an error ends both loops.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data() + stream.total_out);
            stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - stream.total_out, 1u << 30));
            status = deflate(&stream, flush);
        } while (status == Z_OK && (stream.avail_in > 0 || flush == Z_FINISH));
    } while (given < data.size() && status == Z_OK);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Any status other than Z_STREAM_END means the stream never finished.
    if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

// Deflate data made of stored blocks: valid for any inflater, and enough to
// send an item through the decompressing path.
std::string DeflateStored(const std::string& data) {
    std::string out;
    std::size_t offset = 0;
    do {
        // For example, 70000 bytes make a block of 65535 and a last block of 4465. Empty data
        // makes one empty last block, because the loop body runs once.
        const std::size_t length = std::min<std::size_t>(65535, data.size() - offset);
        const bool last = offset + length >= data.size();
        // The header byte's low bit marks the last block, the type bits stay zero for stored, and
        // the rest is padding. Then come the length and its ones' complement, each two bytes
        // little-endian.
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<char>(length & 0xFF));
        out.push_back(static_cast<char>(length >> 8));
        out.push_back(static_cast<char>(~length & 0xFF));
        out.push_back(static_cast<char>((~length >> 8) & 0xFF));
        out.append(data, offset, length);
        offset += length;
    } while (offset < data.size());
    return out;
}

// Writes the lowest `bytes` bytes of value, little-endian; higher bits are dropped.
void Put(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string RelationshipsName(const std::string& source) {
    // /Documents/1/FixedDocument.fdoc gives /Documents/1/_rels/FixedDocument.fdoc.rels.
    if (source == "/") return "/_rels/.rels";
    const std::size_t slash = source.rfind('/');
    return source.substr(0, slash) + "/_rels/" + source.substr(slash + 1) + ".rels";
}

// Escapes only &, < and the double quote, which is enough for text inside double-quoted
// attributes.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '"') out += "&quot;";
        else out.push_back(c);
    }
    return out;
}

}  // namespace

void ZipWriter::Add(const std::string& itemName, const std::string& data, const ZipItemOptions& options) {
    // Items are only stored here; Bytes lays them out in this order.
    items.push_back({itemName, data, options});
}

std::string ZipWriter::Bytes() const {
    std::string out;
    std::string directory;
    bool anyZip64 = false;
    for (const Item& item : items) {
        const ZipItemOptions& options = item.options;
        // Data goes in as given when not deflating, or when it is marked already deflated.
        // Otherwise it is compressed with zlib or wrapped in stored blocks.
        const std::string stored = !options.deflate || options.alreadyDeflated ? item.data
                                   : options.compress                          ? DeflateCompressed(item.data)
                                                                               : DeflateStored(item.data);
        // Size and CRC are taken from the data as given, unless the options declare others, which
        // are written instead.
        const std::uint64_t size = options.declaredSize.value_or(item.data.size());
        const std::uint32_t crc = options.declaredCrc ? *options.declaredCrc : Crc32(item.data);
        const std::uint64_t offset = out.size();
        const bool zip64 = options.zip64;
        anyZip64 = anyZip64 || zip64;
        // Bit 3 moves the CRC and sizes to a descriptor after the data, so the local header holds
        // zeros for them.
        const std::uint16_t flags = options.dataDescriptor ? 0x0008 : 0;
        const std::uint16_t method = options.deflate ? 8 : 0;
        const std::uint16_t version = zip64 ? 45 : 20;

        std::string localExtra;
        // The zip64 extra field (id 1, 16 bytes) holds the uncompressed size and then the
        // compressed size. Both are zero when a descriptor follows.
        if (zip64) {
            Put(localExtra, 0x0001, 2);
            Put(localExtra, 16, 2);
            Put(localExtra, options.dataDescriptor ? 0 : size, 8);
            Put(localExtra, options.dataDescriptor ? 0 : stored.size(), 8);
        }
        Put(out, 0x04034b50, 4);
        Put(out, version, 2);
        Put(out, flags, 2);
        Put(out, method, 2);
        Put(out, 0, 2);       // time
        Put(out, 0x21, 2);    // date: 1980-01-01
        Put(out, options.dataDescriptor ? 0 : crc, 4);
        // A zip64 item puts 0xFFFFFFFF in both 32-bit size fields and keeps the real sizes in the
        // extra field.
        Put(out, zip64 ? 0xFFFFFFFFu : options.dataDescriptor ? 0 : stored.size(), 4);
        Put(out, zip64 ? 0xFFFFFFFFu : options.dataDescriptor ? 0 : size, 4);
        Put(out, item.name.size(), 2);
        Put(out, localExtra.size(), 2);
        out += item.name;
        out += localExtra;
        out += stored;
        // The descriptor uses 8-byte sizes for zip64 items and 4-byte sizes otherwise.
        if (options.dataDescriptor) {
            Put(out, 0x08074b50, 4);
            Put(out, crc, 4);
            Put(out, stored.size(), zip64 ? 8 : 4);
            Put(out, size, zip64 ? 8 : 4);
        }

        std::string centralExtra;
        // The central extra field also holds the local header's offset, hence 24 bytes.
        if (zip64) {
            Put(centralExtra, 0x0001, 2);
            Put(centralExtra, 24, 2);
            Put(centralExtra, size, 8);
            Put(centralExtra, stored.size(), 8);
            Put(centralExtra, offset, 8);
        }
        Put(directory, 0x02014b50, 4);
        Put(directory, version, 2);
        Put(directory, version, 2);
        Put(directory, flags, 2);
        Put(directory, method, 2);
        Put(directory, 0, 2);
        Put(directory, 0x21, 2);
        Put(directory, crc, 4);
        Put(directory, zip64 ? 0xFFFFFFFFu : stored.size(), 4);
        Put(directory, zip64 ? 0xFFFFFFFFu : size, 4);
        Put(directory, item.name.size(), 2);
        Put(directory, centralExtra.size(), 2);
        Put(directory, 0, 2);  // comment
        Put(directory, 0, 2);  // disk
        Put(directory, 0, 2);  // internal attributes
        Put(directory, 0, 4);  // external attributes
        // For zip64 items, the offset also moves to the extra field.
        Put(directory, zip64 ? 0xFFFFFFFFu : offset, 4);
        directory += item.name;
        directory += centralExtra;
    }
    const std::uint64_t directoryOffset = out.size();
    out += directory;
    // If any item is zip64, a zip64 end record and its locator come before the ordinary end
    // record. 44 is the record's size after its first 12 bytes.
    if (anyZip64) {
        const std::uint64_t recordOffset = out.size();
        Put(out, 0x06064b50, 4);
        Put(out, 44, 8);
        Put(out, 45, 2);
        Put(out, 45, 2);
        Put(out, 0, 4);
        Put(out, 0, 4);
        Put(out, items.size(), 8);
        Put(out, items.size(), 8);
        Put(out, directory.size(), 8);
        Put(out, directoryOffset, 8);
        Put(out, 0x07064b50, 4);
        Put(out, 0, 4);
        Put(out, recordOffset, 8);
        Put(out, 1, 4);
    }
    // Writes the ordinary end record: disk numbers, entry counts, directory size and offset, and
    // an empty comment.
    Put(out, 0x06054b50, 4);
    Put(out, 0, 2);
    Put(out, 0, 2);
    Put(out, items.size(), 2);
    Put(out, items.size(), 2);
    Put(out, directory.size(), 4);
    Put(out, directoryOffset, 4);
    Put(out, 0, 2);
    return out;
}

XpsPackageWriter::XpsPackageWriter() {
    // The sequence part exists from the start, with empty data and no content type, and the root
    // relationship points at it.
    parts.push_back({sequenceName, "", "", std::nullopt});
    AddRelationship("/", fixedRepresentationType, sequenceName);
}

XpsPackageWriter::Part* XpsPackageWriter::Find(const std::string& name) {
    for (Part& part : parts)
        if (part.name == name) return &part;
    return nullptr;
}

std::string XpsPackageWriter::AddDocument() {
    // Documents are numbered from 1 in the order added, so the second call gives
    // /Documents/2/FixedDocument.fdoc. Bytes generates its markup from the page list opened here.
    const std::string name = "/Documents/" + std::to_string(documents.size() + 1) + "/FixedDocument.fdoc";
    documents.push_back(name);
    pages.emplace_back();
    parts.push_back({name, "", "", std::nullopt});
    return name;
}

std::string XpsPackageWriter::AddPage(const std::string& markup) {
    // Pages go to the latest document, which is created if there is none yet. The third page of
    // document 1 is /Documents/1/Pages/3.fpage.
    if (documents.empty()) AddDocument();
    const std::string name = "/Documents/" + std::to_string(documents.size()) + "/Pages/" +
                             std::to_string(pages.back().size() + 1) + ".fpage";
    pages.back().push_back(name);
    // A page gets no content type; the fpage extension default covers it.
    parts.push_back({name, "", markup, std::nullopt});
    return name;
}

void XpsPackageWriter::AddPart(const std::string& name, const std::string& contentType, const std::string& data) {
    parts.push_back({name, contentType, data, std::nullopt});
}

void XpsPackageWriter::AddRelationship(const std::string& source, const std::string& type, const std::string& target) {
    relationships[source].emplace_back(type, target);
}

std::string XpsPackageWriter::SetPrintTicket(const std::string& partName, const std::string& ticket) {
    // The stem is the part's file name up to its first dot, and the part count keeps names
    // distinct. With four parts present, the ticket for /Documents/1/Pages/2.fpage is
    // /Metadata/4_2_PT.xml.
    std::string stem = partName.substr(partName.rfind('/') + 1);
    stem = stem.substr(0, stem.find('.'));
    const std::string name = "/Metadata/" + std::to_string(parts.size()) + "_" + stem + "_PT.xml";
    AddPart(name, "application/vnd.ms-printing.printticket+xml", ticket);
    AddRelationship(partName, printTicketType, name);
    return name;
}

void XpsPackageWriter::ReplacePart(const std::string& name, const std::string& data) {
    Part* part = Find(name);
    // Only parts added to this writer can be found; generated relationship and content-types items
    // cannot be replaced here.
    if (!part) throw std::invalid_argument("no part " + name);
    part->data = data;
    // A replaced sequence or document is written as given.
    replaced.push_back(name);
}

// Only records the name. Bytes then leaves out any item of that name, generated ones included, but
// a removed part still gets its content-type override.
void XpsPackageWriter::RemovePart(const std::string& name) { removed.push_back(name); }

// Options apply to added parts only; generated items use defaultOptions.
void XpsPackageWriter::SetItemOptions(const std::string& name, const ZipItemOptions& options) {
    Part* part = Find(name);
    if (!part) throw std::invalid_argument("no part " + name);
    part->options = options;
}

// With no entry left, no relationships part is written for that source. Passing "/" drops the
// package's root relationships.
void XpsPackageWriter::ClearRelationships(const std::string& source) { relationships.erase(source); }

void XpsPackageWriter::AddRawItem(const std::string& itemName, const std::string& data, const ZipItemOptions& options) {
    // Raw items keep their names as given and are written after all other items.
    rawItems.push_back({itemName, {data, options}});
}

std::string XpsPackageWriter::SequenceMarkup() const {
    std::string markup = "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\">\n";
    // Writes one DocumentReference per added document, by absolute name, in the order added.
    for (const std::string& document : documents) markup += "  <DocumentReference Source=\"" + document + "\"/>\n";
    return markup + "</FixedDocumentSequence>\n";
}

std::string XpsPackageWriter::DocumentMarkup(std::size_t document) const {
    std::string markup = "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">\n";
    // Pages are named relative to their document, as producers write them.
    for (const std::string& page : pages[document])
        markup += "  <PageContent Source=\"Pages/" + page.substr(page.rfind('/') + 1) + "\"/>\n";
    return markup + "</FixedDocument>\n";
}

std::string XpsPackageWriter::Bytes() const {
    auto isRemoved = [&](const std::string& name) {
        return std::find(removed.begin(), removed.end(), name) != removed.end();
    };
    auto isReplaced = [&](const std::string& name) {
        return std::find(replaced.begin(), replaced.end(), name) != replaced.end();
    };

    // Parts come first in the order added, then one relationships part per source, then the
    // content types last.
    std::vector<Part> all;
    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">\n"
        "  <Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>\n"
        "  <Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>\n"
        "  <Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>\n"
        "  <Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>\n";
    for (const Part& part : parts) {
        Part copy = part;
        // Generated markup replaces the sequence's and each document's data, unless ReplacePart
        // has set it.
        if (!isReplaced(part.name)) {
            if (part.name == sequenceName) copy.data = SequenceMarkup();
            for (std::size_t i = 0; i < documents.size(); ++i)
                if (part.name == documents[i]) copy.data = DocumentMarkup(i);
        }
        // Only parts with a content type of their own get an override; the rest rely on the
        // extension defaults above.
        if (!part.contentType.empty())
            types += "  <Override PartName=\"" + Escape(part.name) + "\" ContentType=\"" + Escape(part.contentType) +
                     "\"/>\n";
        all.push_back(std::move(copy));
    }
    types += "</Types>\n";
    for (const auto& [source, list] : relationships) {
        std::string markup = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">\n";
        // Ids restart at R0 for each source.
        int id = 0;
        for (const auto& [type, target] : list)
            markup += "  <Relationship Id=\"R" + std::to_string(id++) + "\" Type=\"" + Escape(type) + "\" Target=\"" +
                      Escape(target) + "\"/>\n";
        all.push_back({RelationshipsName(source), "", markup + "</Relationships>\n", std::nullopt});
    }
    all.push_back({"/[Content_Types].xml", "", types, std::nullopt});

    ZipWriter zip;
    std::vector<std::pair<std::string, std::pair<std::string, ZipItemOptions>>> deferred;
    for (const Part& part : all) {
        if (isRemoved(part.name)) continue;
        const ZipItemOptions options = part.options.value_or(defaultOptions);
        // Zip item names drop the leading slash of part names.
        const std::string item = part.name.substr(1);
        if (options.pieces <= 1) {
            zip.Add(item, part.data, options);
            continue;
        }
        // The first piece stands where the part would; the others follow
        // at the end, interleaved with the pieces of other parts.
        const std::size_t count = static_cast<std::size_t>(options.pieces);
        // Each piece gets the size divided by the count, rounded up. 10 bytes in 3 pieces gives 4,
        // 4 and 2; 2 bytes in 3 pieces gives 1, 1 and an empty last piece.
        const std::size_t share = (part.data.size() + count - 1) / count;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name =
                item + "/[" + std::to_string(i) + "]" + (i + 1 == count ? ".last.piece" : ".piece");
            const std::string data = i * share < part.data.size() ? part.data.substr(i * share, share) : "";
            if (i == 0) zip.Add(name, data, options);
            else deferred.push_back({name, {data, options}});
        }
    }
    // Round robin over the deferred pieces: their numbers interleave.
    std::stable_sort(deferred.begin(), deferred.end(), [](const auto& a, const auto& b) {
        // The index is read after the last '[', so a bracket in the item name, as in
        // [Content_Types].xml, is passed over. The stable sort keeps parts in order within each
        // index.
        auto number = [](const std::string& name) { return std::stoi(name.substr(name.rfind('[') + 1)); };
        return number(a.first) < number(b.first);
    });
    for (const auto& [name, item] : deferred) zip.Add(name, item.first, item.second);
    for (const auto& [name, item] : rawItems) zip.Add(name, item.first, item.second);
    return zip.Bytes();
}

void XpsPackageWriter::WriteFile(const std::string& path) const {
    // A failure to open or to write leaves the stream failed, so the final check throws.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const std::string bytes = Bytes();
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
}

std::string XpsPackageWriter::EmptyPageMarkup(int width, int height) { return PageMarkup("", width, height); }

// Width and height are written as integers, and the body is inserted verbatim.
std::string XpsPackageWriter::PageMarkup(const std::string& body, int width, int height) {
    return "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"" + std::to_string(width) +
           "\" Height=\"" + std::to_string(height) + "\" xml:lang=\"en-US\">\n" + body + "</FixedPage>\n";
}

std::string XpsPackageWriter::Utf16(const std::string& ascii) {
    // Writes a byte-order mark, then each byte followed by a zero. This is right for ASCII only,
    // and MarkupOf reverses it.
    std::string out = "\xFF\xFE";
    std::string text = ascii;
    const std::size_t declaration = text.find("encoding=\"UTF-8\"");
    // Only the first UTF-8 declaration (16 characters) is renamed, so the markup claims the
    // encoding it now has.
    if (declaration != std::string::npos) text.replace(declaration, 16, "encoding=\"UTF-16\"");
    for (char c : text) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

}  // namespace Brindle::Testing
