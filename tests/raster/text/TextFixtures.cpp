/*
 * Builds font bytes, font resources and glyph runs for the text tests, working directly on
 * big-endian sfnt data. Font bytes come from files or are built in memory: MakeCollection wraps
 * several fonts in a ttcf header and WithSymbolCmap appends a replacement cmap, and both rewrite
 * offsets in the 16-byte table records that start at byte 12. MakeFont copies bytes into an
 * in-memory COM stream and wraps it as a font resource, and ResourceBytes reads that stream back
 * from its start. MakeRun joins a font reference with indices that ParseIndices reads from
 * markup-style text.
 */
#include "raster/text/TextFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/Com.h"
#include "runtime/opc/PartName.h"
#include "runtime/xpsom/PartResources.h"

namespace Brindle::Testing {
namespace {

// Reads a big-endian value, as all sfnt fields are stored; the caller must ensure at + 3 is inside
// the buffer.
std::uint32_t Read32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint16_t Read16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }
// Overwrites four bytes in place, most significant first, so the buffer must already reach at + 4.
void Write32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
void Append16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void Append32(Bytes& b, std::uint32_t v) {
    Append16(b, static_cast<std::uint16_t>(v >> 16));
    Append16(b, static_cast<std::uint16_t>(v));
}

}  // namespace

Bytes ReadFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // EXPECT_TRUE only records the failure, so an unopened file still falls through and yields an
    // empty buffer.
    EXPECT_TRUE(file) << path;
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

std::shared_ptr<Runtime::Xpsom::FontReference> MakeFont(const Bytes& bytes, const std::string& partName,
                                                        XPS_FONT_EMBEDDING embedding, int faceIndex) {
    ComPtr<IStream> stream;
    // TRUE makes the stream free its memory when released, so the bytes written here live as long
    // as the stream's references.
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ULONG written = 0;
    // An empty font is allowed: the stream is then left empty.
    if (!bytes.empty()) {
        EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written), S_OK);
    }
    ComPtr<IOpcPartUri> name;
    // Each char is widened to one UTF-16 unit, so only ASCII part names carry over unchanged.
    EXPECT_EQ(Runtime::Opc::MakePartName(std::u16string(partName.begin(), partName.end()), &name), S_OK);
    auto font = std::make_shared<Runtime::Xpsom::FontReference>();
    font->partName = partName;
    font->faceIndex = faceIndex;
    EXPECT_EQ(Runtime::Xpsom::MakeFontResource(stream.Get(), embedding, name.Get(), &font->font), S_OK);
    return font;
}

Bytes ResourceBytes(const Runtime::Xpsom::FontReference& font) {
    ComPtr<IStream> stream;
    EXPECT_EQ(font.font->GetStream(&stream), S_OK);
    // Rewinds first, because the stream position may be anywhere after earlier use.
    stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
    Bytes bytes;
    std::uint8_t buffer[4096];
    // Reads in 4 KiB chunks until a read fails or returns zero bytes, so a short final chunk is
    // still kept.
    for (ULONG read = 0; SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0;)
        bytes.insert(bytes.end(), buffer, buffer + read);
    return bytes;
}

std::vector<Runtime::Xpsom::GlyphIndex> ParseIndices(const std::string& text) {
    std::vector<Runtime::Xpsom::GlyphIndex> indices;
    std::stringstream entries(text);
    std::string entryText;
    // Entries are split on ';', so a trailing ';' adds nothing, but ";;" adds an entry with every
    // field left at its default.
    while (std::getline(entries, entryText, ';')) {
        Runtime::Xpsom::GlyphIndex entry;
        // An optional "(c:g)" prefix gives the cluster map; "(2)" sets only clusterCodeUnits,
        // because without a colon substr takes the whole text and clusterGlyphs is left unset.
        if (!entryText.empty() && entryText[0] == '(') {
            const std::size_t close = entryText.find(')');
            const std::string map = entryText.substr(1, close - 1);
            const std::size_t colon = map.find(':');
            entry.clusterCodeUnits = std::stoi(map.substr(0, colon));
            if (colon != std::string::npos) entry.clusterGlyphs = std::stoi(map.substr(colon + 1));
            entryText = entryText.substr(close + 1);
        }
        std::vector<std::string> fields;
        std::stringstream fieldStream(entryText);
        for (std::string field; std::getline(fieldStream, field, ',');) fields.push_back(field);
        // Pads missing fields with empty strings and drops any past the fourth, so "12" sets only
        // index and ",,1" sets only uOffset; an empty field keeps the GlyphIndex default.
        fields.resize(4);
        // The stoul and stod calls throw on text that is not a number.
        if (!fields[0].empty()) entry.index = static_cast<std::uint32_t>(std::stoul(fields[0]));
        if (!fields[1].empty()) entry.advance = std::stod(fields[1]);
        if (!fields[2].empty()) entry.uOffset = std::stod(fields[2]);
        if (!fields[3].empty()) entry.vOffset = std::stod(fields[3]);
        indices.push_back(entry);
    }
    return indices;
}

Runtime::Xpsom::Glyphs MakeRun(std::shared_ptr<Runtime::Xpsom::FontReference> font, const std::u16string& text,
                               const std::string& indices, double em, double x, double y) {
    Runtime::Xpsom::Glyphs run;
    run.font = std::move(font);
    run.unicodeString = text;
    run.indices = ParseIndices(indices);
    run.fontRenderingEmSize = em;
    run.originX = x;
    run.originY = y;
    run.fill = std::make_shared<const Runtime::Xpsom::Brush>(Runtime::Xpsom::SolidColorBrush{});
    return run;
}

Bytes MakeCollection(const std::vector<Bytes>& fonts) {
    // TTC header: tag, version 1.0, font count, then one 32-bit offset per font, filled in as each
    // font is placed.
    Bytes collection{'t', 't', 'c', 'f'};
    Append32(collection, 0x00010000);
    Append32(collection, static_cast<std::uint32_t>(fonts.size()));
    const std::size_t offsetsAt = collection.size();
    collection.resize(collection.size() + 4 * fonts.size());
    for (std::size_t f = 0; f < fonts.size(); ++f) {
        while (collection.size() % 4) collection.push_back(0);
        const std::size_t base = collection.size();
        // Records where this font starts, counted from the beginning of the collection.
        Write32(collection, offsetsAt + 4 * f, static_cast<std::uint32_t>(base));
        collection.insert(collection.end(), fonts[f].begin(), fonts[f].end());
        // numTables sits at byte 4 of each font's offset table.
        const std::uint16_t tables = Read16(fonts[f], 4);
        for (std::uint16_t t = 0; t < tables; ++t) {
            const std::size_t record = base + 12 + 16u * t;
            // Table offsets in a collection count from the file start, so each one is moved by
            // base; with two fonts the first starts at 20, and its table at 0x100 moves to 0x114.
            Write32(collection, record + 8, static_cast<std::uint32_t>(Read32(collection, record + 8) + base));
        }
    }
    return collection;
}

Bytes WithSymbolCmap(const Bytes& font, char16_t firstCode, char16_t lastCode, std::uint16_t firstGlyph) {
    Bytes cmap;
    // cmap header of 4 bytes plus one 8-byte encoding record, so the subtable starts at offset 12.
    Append16(cmap, 0);   // version
    Append16(cmap, 1);   // one subtable
    Append16(cmap, 3);   // Windows
    Append16(cmap, 0);   // symbol
    Append32(cmap, 12);  // its offset
    // Format 4 with two segments: the codes, and the closing 0xFFFF.
    const std::uint16_t first = static_cast<std::uint16_t>(0xF000 + firstCode);
    const std::uint16_t last = static_cast<std::uint16_t>(0xF000 + lastCode);
    Append16(cmap, 4);
    // A 14-byte format 4 header plus endCode, reservedPad, startCode, idDelta and idRangeOffset
    // for two segments gives 14 + 4 + 2 + 4 + 4 + 4 = 32 bytes.
    Append16(cmap, 16 + 2 * 8);  // length
    Append16(cmap, 0);           // language
    Append16(cmap, 4);           // segCountX2
    // For two segments searchRange is 2 * 2 = 4, entrySelector is log2(2) = 1 and rangeShift is 4
    // - 4 = 0.
    Append16(cmap, 4);           // searchRange
    Append16(cmap, 1);           // entrySelector
    Append16(cmap, 0);           // rangeShift
    Append16(cmap, last);
    Append16(cmap, 0xFFFF);
    Append16(cmap, 0);  // reservedPad
    Append16(cmap, first);
    Append16(cmap, 0xFFFF);
    // Glyphs come from code + idDelta modulo 65536; with firstCode 0x20 and firstGlyph 3, first is
    // 0xF020, the delta wraps to 0x0FE3, and code 0xF021 gives 0x10004, that is glyph 4.
    Append16(cmap, static_cast<std::uint16_t>(firstGlyph - first));
    // A delta of 1 maps the closing 0xFFFF segment to glyph 0.
    Append16(cmap, 1);
    Append16(cmap, 0);
    Append16(cmap, 0);

    Bytes patched = font;
    while (patched.size() % 4) patched.push_back(0);
    const std::uint32_t at = static_cast<std::uint32_t>(patched.size());
    patched.insert(patched.end(), cmap.begin(), cmap.end());
    const std::uint16_t tables = Read16(font, 4);
    for (std::uint16_t t = 0; t < tables; ++t) {
        const std::size_t record = 12 + 16u * t;
        // Only the record tagged "cmap" is redirected, to the new offset and length; fonts without
        // a cmap record come back padded but otherwise unchanged.
        if (std::string(patched.begin() + record, patched.begin() + record + 4) != "cmap") continue;
        Write32(patched, record + 8, at);
        Write32(patched, record + 12, static_cast<std::uint32_t>(cmap.size()));
    }
    return patched;
}

}  // namespace Brindle::Testing
