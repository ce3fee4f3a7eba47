#include "raster/text/FontCache.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_MODULE_H

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "raster/text/FontObfuscation.h"

namespace Brindle::Runtime::Raster {

// FreeType's library object; every face made from it holds it alive.
// Everything FreeType allocates for it and its faces (a face's tables and
// glyph loader, a few tens of kilobytes to megabytes for large fonts) is
// held against the job's budget while it lives: a job that names one font
// under many part names gets a face for each.
struct FontCache::Library {
    FT_Library handle = nullptr;
    FT_MemoryRec_ memory{};
    std::shared_ptr<MemoryBudget> budget;
    // The size of the last allocation the budget refused, for the reason
    // given when FreeType then fails.
    std::atomic<std::uint64_t> refused{0};

    explicit Library(std::shared_ptr<MemoryBudget> budget) : budget(std::move(budget)) {
        memory.user = this;
        memory.alloc = &Allocate;
        memory.free = &Free;
        memory.realloc = &Reallocate;
        if (FT_New_Library(&memory, &handle) != 0) {
            handle = nullptr;
            throw std::bad_alloc();
        }
        FT_Add_Default_Modules(handle);
        FT_Set_Default_Properties(handle);
    }
    ~Library() {
        if (handle) FT_Done_Library(handle);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

private:
    // Each block starts with its size, so that freeing it gives back what
    // was taken; the header keeps the block aligned as malloc's are.
    static constexpr std::size_t Header = alignof(std::max_align_t);

    static Library& Of(FT_Memory memory) { return *static_cast<Library*>(memory->user); }

    bool Take(std::uint64_t bytes) {
        if (!budget || budget->TryTake(bytes)) return true;
        refused = bytes;
        return false;
    }
    void Give(std::uint64_t bytes) {
        if (budget) budget->Give(bytes);
    }

    static void* Allocate(FT_Memory memory, long size) {
        Library& library = Of(memory);
        if (size <= 0) return nullptr;
        const std::uint64_t bytes = static_cast<std::uint64_t>(size) + Header;
        if (!library.Take(bytes)) return nullptr;
        auto* block = static_cast<std::byte*>(std::malloc(bytes));
        if (!block) {
            library.Give(bytes);
            return nullptr;
        }
        std::memcpy(block, &bytes, sizeof bytes);
        return block + Header;
    }

    static void Free(FT_Memory memory, void* pointer) {
        if (!pointer) return;
        std::byte* block = static_cast<std::byte*>(pointer) - Header;
        std::uint64_t bytes = 0;
        std::memcpy(&bytes, block, sizeof bytes);
        Of(memory).Give(bytes);
        std::free(block);
    }

    static void* Reallocate(FT_Memory memory, long, long size, void* pointer) {
        if (!pointer) return Allocate(memory, size);
        Library& library = Of(memory);
        if (size <= 0) return nullptr;
        std::byte* block = static_cast<std::byte*>(pointer) - Header;
        std::uint64_t before = 0;
        std::memcpy(&before, block, sizeof before);
        const std::uint64_t after = static_cast<std::uint64_t>(size) + Header;
        if (after > before && !library.Take(after - before)) return nullptr;
        auto* moved = static_cast<std::byte*>(std::realloc(block, after));
        if (!moved) {
            if (after > before) library.Give(after - before);
            return nullptr;
        }
        if (after < before) library.Give(before - after);
        std::memcpy(moved, &after, sizeof after);
        return moved + Header;
    }
};

// A font's bytes, de-obfuscated where they need it. FreeType reads faces
// from them in place, so they live as long as any face does.
struct FontFile {
    std::shared_ptr<const void> library;
    std::vector<std::uint8_t> bytes;
    MemoryBudget::Reservation memory;  // the bytes, against the job's budget
};

namespace {


std::string Lowered(const std::string& text) {
    std::string lowered = text;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

// The sfnt versions of the fonts a job may use: TrueType outlines (as
// OpenType and as Apple write it) and CFF outlines ('OTTO').
constexpr std::uint32_t TrueTypeOutlines = 0x00010000;
constexpr std::uint32_t AppleTrueTypeOutlines = 0x74727565;  // 'true'
constexpr std::uint32_t CffOutlines = 0x4F54544F;            // 'OTTO'

std::uint32_t BigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The face's table directory, checked against the font's bytes before
// FreeType reads it: a collection whose offset for the face (or whose table
// directory there) lies past the data is refused here, and the refusal is
// kept by the cache, so that a font of gigabytes costs no more than its
// header for every glyph run that names it. A job's fonts are OpenType
// fonts, with TrueType or CFF outlines: anything else (a Type 1 or other
// PostScript font, a bitmap font) is refused here, so that no other of
// FreeType's font readers sees job data. Returns the face's sfnt version.
std::uint32_t CheckFaceDirectory(const std::vector<std::uint8_t>& bytes, int faceIndex, const std::string& partName) {
    const auto fail = [&](const std::string& why) {
        Fail(FontUnreadable, "the font " + partName +
                                 (faceIndex ? " (face " + std::to_string(faceIndex) + ")" : std::string()) +
                                 " cannot be read: " + why);
    };
    if (bytes.size() < 12) fail("it is shorter than a font header");
    std::uint64_t directory = 0;
    if (BigEndian32(bytes, 0) == 0x74746366) {  // 'ttcf': a collection, its faces' offsets from byte 12
        const std::uint64_t faces = BigEndian32(bytes, 8);
        if (faces > (bytes.size() - 12) / 4) fail("its collection header lists more faces than the font holds");
        if (static_cast<std::uint64_t>(faceIndex) >= faces)
            fail("the collection has " + std::to_string(faces) + " faces");
        directory = BigEndian32(bytes, 12 + 4 * static_cast<std::size_t>(faceIndex));
    } else if (faceIndex != 0) {
        fail("it is no collection");
    }
    // The table directory: a 12-byte header and 16 bytes per table.
    if (directory > bytes.size() || bytes.size() - directory < 12) fail("the face's table directory is past its end");
    const std::uint64_t tables = static_cast<std::uint64_t>(bytes[directory + 4]) << 8 | bytes[directory + 5];
    if (tables * 16 > bytes.size() - directory - 12) fail("the face's table directory runs past its end");
    const std::uint32_t version = BigEndian32(bytes, static_cast<std::size_t>(directory));
    if (version != TrueTypeOutlines && version != AppleTrueTypeOutlines && version != CffOutlines)
        fail("it is not an OpenType font (with TrueType or CFF outlines)");
    return version;
}

}  // namespace


FontCache::FontCache(std::shared_ptr<MemoryBudget> budget)
    : budget(budget), library(std::make_shared<Library>(budget)), glyphs(std::move(budget)) {}

FontCache::~FontCache() = default;

std::shared_ptr<const FontFile> FontCache::File(const Xpsom::FontReference& font) {
    if (auto found = byResource.find(font.font.Get()); found != byResource.end()) return found->second.second;

    ComPtr<IStream> stream;
    HRESULT status = font.font->GetStream(&stream);
    if (FAILED(status) || !stream)
        Fail(FAILED(status) ? status : E_POINTER, "the font " + font.partName + " has no stream");
    XPS_FONT_EMBEDDING embedding = XPS_FONT_EMBEDDING_NORMAL;
    status = font.font->GetEmbeddingOption(&embedding);
    if (FAILED(status)) Fail(status, "the font " + font.partName + " has no embedding kind");

    auto file = std::make_shared<FontFile>();
    file->library = library;
    file->bytes = ReadWholeStream(stream.Get(), "the font " + font.partName, budget.get(), &file->memory);
    // Obfuscation is what the resource says it is, whatever the extension.
    if (embedding == XPS_FONT_EMBEDDING_OBFUSCATED || embedding == XPS_FONT_EMBEDDING_RESTRICTED) {
        const std::optional<FontObfuscationKey> key = MakeFontObfuscationKey(font.partName);
        if (!key)
            Fail(XPS_E_INVALID_OBFUSCATED_FONT_URI, "the obfuscated font " + font.partName + " is not named by a GUID");
        XorFontHeader(file->bytes, *key);
    }

    // Within a package a part name stands for one font; comparing the
    // bytes as well makes sure a name never brings another font's face,
    // at the cost of a memcmp (cheaper than hashing every page's copy).
    const std::string key = Lowered(font.partName) + (embedding == XPS_FONT_EMBEDDING_NORMAL ? "" : "\nobfuscated");
    std::vector<std::shared_ptr<const FontFile>>& named = files[key];
    std::shared_ptr<const FontFile> shared;
    for (const std::shared_ptr<const FontFile>& known : named) {
        if (known->bytes == file->bytes) {
            shared = known;
            break;
        }
    }
    if (!shared) {
        shared = std::move(file);
        named.push_back(shared);
    }
    // A resource that nobody but this cache holds any more belongs to a
    // page already drawn: letting it go frees its stream, often a copy of
    // the whole font. The count that Release returns is exact here.
    for (auto it = byResource.begin(); it != byResource.end();) {
        it->first->AddRef();
        it = it->first->Release() <= 1 ? byResource.erase(it) : std::next(it);
    }
    if (byResource.size() >= 256) byResource.clear();
    byResource.emplace(font.font.Get(), std::make_pair(font.font, shared));
    return shared;
}

std::shared_ptr<const FontFace> FontCache::Face(const Xpsom::FontReference& font) {
    std::lock_guard lock(mutex);
    if (!font.font) Fail(E_POINTER, "the glyphs name no font");
    // Within a package a part name stands for one font, read one way.
    XPS_FONT_EMBEDDING embedding = XPS_FONT_EMBEDDING_NORMAL;
    if (FAILED(font.font->GetEmbeddingOption(&embedding))) embedding = XPS_FONT_EMBEDDING_NORMAL;
    const auto failureKey = std::make_pair(Lowered(font.partName) + '\n' + std::to_string(embedding), font.faceIndex);
    if (const auto failed = failures.find(failureKey); failed != failures.end()) Fail(failed->second);
    try {
        return LoadFace(font);
    } catch (const Failure& failure) {
        // Only faults of the font itself are kept: a stop request, or a
        // budget that may have room once this page's images have gone,
        // are asked again.
        if (failure.Code() == FontUnreadable || failure.Code() == XPS_E_INVALID_OBFUSCATED_FONT_URI)
            failures.emplace(failureKey, failure.GetStatus());
        throw;
    }
}

std::shared_ptr<const FontFace> FontCache::LoadFace(const Xpsom::FontReference& font) {
    // FreeType reads a negative index as a question and the high half as a
    // named instance: neither is a face of a collection.
    if (font.faceIndex < 0 || font.faceIndex > 0xFFFF)
        Fail(FontUnreadable, "the font " + font.partName + " has no face " + std::to_string(font.faceIndex));
    std::shared_ptr<const FontFile> file = File(font);
    const auto faceKey = std::make_pair(file.get(), font.faceIndex);
    if (auto found = faces.find(faceKey); found != faces.end()) return found->second;

    const std::uint32_t version = CheckFaceDirectory(file->bytes, font.faceIndex, font.partName);
    // Read by the one FreeType driver for its outlines, never by trying
    // each driver in turn.
    FT_Open_Args source{};
    source.flags = FT_OPEN_MEMORY | FT_OPEN_DRIVER;
    source.memory_base = file->bytes.data();
    source.memory_size = static_cast<FT_Long>(file->bytes.size());
    source.driver = FT_Get_Module(library->handle, version == CffOutlines ? "cff" : "truetype");
    FT_Face face = nullptr;
    library->refused = 0;
    const FT_Error error =
        source.driver ? FT_Open_Face(library->handle, &source, font.faceIndex, &face) : FT_Err_Missing_Module;
    if (error == FT_Err_Out_Of_Memory && budget && library->refused > 0)
        budget->Refuse(library->refused, "FreeType's face of the font " + font.partName);
    if (error != 0 || !face) {
        Fail(FontUnreadable, "the font " + font.partName +
                                 (font.faceIndex ? " (face " + std::to_string(font.faceIndex) + ")" : std::string()) +
                                 " cannot be read: FreeType error " + std::to_string(error));
    }
    if (!FT_IS_SCALABLE(face)) {
        FT_Done_Face(face);
        Fail(FontUnreadable, "the font " + font.partName + " has no outlines");
    }
    auto made = std::make_shared<const FontFace>(std::move(file), face);
    faces.emplace(faceKey, made);
    return made;
}

std::shared_ptr<FontCache> MakeFontCache(std::shared_ptr<MemoryBudget> budget) {
    return std::make_shared<FontCache>(std::move(budget));
}

}  // namespace Brindle::Runtime::Raster
