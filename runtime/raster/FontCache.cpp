#include "raster/FontCache.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <iterator>

#include "raster/FontObfuscation.h"

namespace Brindle::Runtime::Raster {

// FreeType's library object; every face made from it holds it alive.
struct FontCache::Library {
    FT_Library handle = nullptr;
    ~Library() {
        if (handle) FT_Done_FreeType(handle);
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

[[noreturn]] void Fail(HRESULT status, const std::string& reason) { throw DrawFailure{status, reason}; }

std::string Lowered(const std::string& text) {
    std::string lowered = text;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lowered;
}

std::uint32_t BigEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at]) << 24 | static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The face's table directory, checked against the font's bytes before
// FreeType reads it: a collection whose offset for the face (or whose table
// directory there) lies past the data is refused here, and the refusal is
// kept by the cache, so that a font of gigabytes costs no more than its
// header for every glyph run that names it.
void CheckFaceDirectory(const std::vector<std::uint8_t>& bytes, int faceIndex, const std::string& partName) {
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
}

// FreeType's outline walk, gathered as steps in font units. Quadratic
// curves become the cubic curves that cairo draws.
struct OutlineSink {
    GlyphOutline outline;
    Xpsom::Point last;

    static Xpsom::Point At(const FT_Vector* v) { return {static_cast<double>(v->x), static_cast<double>(v->y)}; }
    static OutlineSink& Of(void* user) { return *static_cast<OutlineSink*>(user); }

    static int Move(const FT_Vector* to, void* user) {
        OutlineSink& sink = Of(user);
        sink.last = At(to);
        sink.outline.steps.push_back(GlyphOutline::Step::Move);
        sink.outline.points.push_back(sink.last);
        return 0;
    }
    static int Line(const FT_Vector* to, void* user) {
        OutlineSink& sink = Of(user);
        sink.last = At(to);
        sink.outline.steps.push_back(GlyphOutline::Step::Line);
        sink.outline.points.push_back(sink.last);
        return 0;
    }
    static int Conic(const FT_Vector* control, const FT_Vector* to, void* user) {
        OutlineSink& sink = Of(user);
        const Xpsom::Point c = At(control);
        const Xpsom::Point end = At(to);
        const Xpsom::Point c1{sink.last.x + 2.0 / 3 * (c.x - sink.last.x), sink.last.y + 2.0 / 3 * (c.y - sink.last.y)};
        const Xpsom::Point c2{end.x + 2.0 / 3 * (c.x - end.x), end.y + 2.0 / 3 * (c.y - end.y)};
        sink.outline.steps.push_back(GlyphOutline::Step::Cubic);
        sink.outline.points.insert(sink.outline.points.end(), {c1, c2, end});
        sink.last = end;
        return 0;
    }
    static int Cubic(const FT_Vector* control1, const FT_Vector* control2, const FT_Vector* to, void* user) {
        OutlineSink& sink = Of(user);
        sink.last = At(to);
        sink.outline.steps.push_back(GlyphOutline::Step::Cubic);
        sink.outline.points.insert(sink.outline.points.end(), {At(control1), At(control2), sink.last});
        return 0;
    }
};

}  // namespace

FontFace::FontFace(std::shared_ptr<const FontFile> file, FT_FaceRec_* face) : file_(std::move(file)), face_(face) {
    if (face_->units_per_EM > 0) unitsPerEm_ = face_->units_per_EM;
    ascender_ = face_->ascender;
    lineHeight_ = face_->ascender - face_->descender;
    if (lineHeight_ <= 0) lineHeight_ = unitsPerEm_;
    hasVertical_ = FT_HAS_VERTICAL(face_);
    // FreeType has picked a Unicode cmap where there is one; a font with
    // only a symbol cmap is read through that, and one with neither through
    // whatever cmap it has.
    if (!face_->charmap || face_->charmap->encoding != FT_ENCODING_UNICODE) {
        if (FT_Select_Charmap(face_, FT_ENCODING_MS_SYMBOL) == 0)
            symbolCmap_ = true;
        else if (!face_->charmap && face_->num_charmaps > 0)
            FT_Set_Charmap(face_, face_->charmaps[0]);
    }
}

FontFace::~FontFace() { FT_Done_Face(face_); }

std::uint32_t FontFace::GlyphForCharacter(char32_t character) const {
    std::lock_guard lock(mutex_);
    FT_UInt glyph = FT_Get_Char_Index(face_, character);
    if (glyph == 0 && symbolCmap_ && character <= 0xFF) glyph = FT_Get_Char_Index(face_, 0xF000 + character);
    return glyph;
}

double FontFace::Advance(std::uint32_t glyph) const {
    std::lock_guard lock(mutex_);
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &advance) != 0) return 0;
    return static_cast<double>(advance);
}

double FontFace::VerticalAdvance(std::uint32_t glyph) const {
    if (!hasVertical_) return lineHeight_;
    std::lock_guard lock(mutex_);
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_VERTICAL_LAYOUT, &advance) != 0)
        return lineHeight_;
    return static_cast<double>(advance);
}

std::shared_ptr<const GlyphOutline> FontFace::Outline(std::uint32_t glyph, bool embolden) const {
    const std::uint64_t key = (static_cast<std::uint64_t>(glyph) << 1) | (embolden ? 1 : 0);
    std::lock_guard lock(mutex_);
    if (auto found = outlines_.find(key); found != outlines_.end()) return found->second;

    OutlineSink sink;
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
        face_->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_Outline* outline = &face_->glyph->outline;
        if (embolden) {
            // FreeType widens the outline by the whole strength and keeps
            // its left and bottom edges; moving it back by half keeps the
            // strokes' centres in place.
            const FT_Pos strength = static_cast<FT_Pos>(unitsPerEm_ * 0.02 + 0.5);
            FT_Outline_EmboldenXY(outline, strength, strength);
            FT_Outline_Translate(outline, -strength / 2, -strength / 2);
        }
        const FT_Outline_Funcs walk{&OutlineSink::Move, &OutlineSink::Line, &OutlineSink::Conic, &OutlineSink::Cubic,
                                    0, 0};
        if (FT_Outline_Decompose(outline, &walk, &sink) != 0) sink.outline = {};
    }
    auto made = std::make_shared<const GlyphOutline>(std::move(sink.outline));
    outlines_.emplace(key, made);
    return made;
}

bool FontFace::FillCoverage(const GlyphOutline& outline, const double toPixels[6], int width, int height, int stride,
                            std::uint8_t* coverage) const {
    if (outline.points.empty()) return true;
    // FreeType's y points up from the bitmap's last row: the buffer's y is
    // turned over.
    const auto place = [&](const Xpsom::Point& p) {
        return Xpsom::Point{toPixels[0] * p.x + toPixels[2] * p.y + toPixels[4],
                            height - (toPixels[1] * p.x + toPixels[3] * p.y + toPixels[5])};
    };
    std::vector<FT_Vector> points;
    std::vector<short> contourEnds;
    points.reserve(outline.points.size() * 2);
    const auto add = [&](const Xpsom::Point& p) {  // in 26.6 fixed point
        points.push_back({static_cast<FT_Pos>(std::lround(p.x * 64)), static_cast<FT_Pos>(std::lround(p.y * 64))});
    };
    // Curves go to FreeType as lines at most 1/50 pixel from the curve:
    // its own flattening is coarser and not symmetric under mirroring.
    constexpr double tolerance = 0.02;
    std::size_t point = 0;
    Xpsom::Point last;
    for (const GlyphOutline::Step step : outline.steps) {
        if (step == GlyphOutline::Step::Cubic) {
            const Xpsom::Point a = last, b = place(outline.points[point]), c = place(outline.points[point + 1]),
                               d = place(outline.points[point + 2]);
            point += 3;
            // n uniform pieces stray at most 3/4 M / n^2 from the curve, M
            // the larger second difference of its control points.
            const double bend = std::max(std::hypot(a.x - 2 * b.x + c.x, a.y - 2 * b.y + c.y),
                                         std::hypot(b.x - 2 * c.x + d.x, b.y - 2 * c.y + d.y));
            const int pieces = std::clamp(static_cast<int>(std::ceil(std::sqrt(0.75 * bend / tolerance))), 1, 64);
            for (int i = 1; i < pieces; ++i) {
                const double t = static_cast<double>(i) / pieces, u = 1 - t;
                const double wa = u * u * u, wb = 3 * u * u * t, wc = 3 * u * t * t, wd = t * t * t;
                add({wa * a.x + wb * b.x + wc * c.x + wd * d.x, wa * a.y + wb * b.y + wc * c.y + wd * d.y});
            }
            add(d);
            last = d;
            continue;
        }
        if (step == GlyphOutline::Step::Move && !points.empty())
            contourEnds.push_back(static_cast<short>(points.size() - 1));
        last = place(outline.points[point++]);
        add(last);
        if (points.size() > 32767) return false;
    }
    if (points.size() > 32767 || contourEnds.size() >= 32767) return false;
    contourEnds.push_back(static_cast<short>(points.size() - 1));
    std::vector<char> tags(points.size(), FT_CURVE_TAG_ON);

    FT_Outline placed{};
    placed.n_contours = static_cast<short>(contourEnds.size());
    placed.n_points = static_cast<short>(points.size());
    placed.points = points.data();
    placed.tags = tags.data();
    placed.contours = contourEnds.data();
    placed.flags = FT_OUTLINE_NONE;
    FT_Bitmap target{};
    target.rows = static_cast<unsigned>(height);
    target.width = static_cast<unsigned>(width);
    target.pitch = stride;
    target.buffer = coverage;
    target.num_grays = 256;
    target.pixel_mode = FT_PIXEL_MODE_GRAY;
    std::lock_guard lock(mutex_);
    return FT_Outline_Get_Bitmap(face_->glyph->library, &placed, &target) == 0;
}

FontCache::FontCache(std::shared_ptr<MemoryBudget> budget)
    : budget_(budget), library_(std::make_shared<Library>()), glyphs_(std::move(budget)) {
    if (FT_Init_FreeType(&library_->handle) != 0) {
        library_->handle = nullptr;
        throw std::bad_alloc();
    }
}

FontCache::~FontCache() = default;

std::shared_ptr<const FontFile> FontCache::File(const Xpsom::FontReference& font) {
    if (auto found = byResource_.find(font.font.Get()); found != byResource_.end()) return found->second.second;

    ComPtr<IStream> stream;
    HRESULT status = font.font->GetStream(&stream);
    if (FAILED(status) || !stream)
        Fail(FAILED(status) ? status : E_POINTER, "the font " + font.partName + " has no stream");
    XPS_FONT_EMBEDDING embedding = XPS_FONT_EMBEDDING_NORMAL;
    status = font.font->GetEmbeddingOption(&embedding);
    if (FAILED(status)) Fail(status, "the font " + font.partName + " has no embedding kind");

    auto file = std::make_shared<FontFile>();
    file->library = library_;
    file->bytes = ReadWholeStream(stream.Get(), "the font " + font.partName, budget_.get(), &file->memory);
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
    std::vector<std::shared_ptr<const FontFile>>& named = files_[key];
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
    for (auto it = byResource_.begin(); it != byResource_.end();) {
        it->first->AddRef();
        it = it->first->Release() <= 1 ? byResource_.erase(it) : std::next(it);
    }
    if (byResource_.size() >= 256) byResource_.clear();
    byResource_.emplace(font.font.Get(), std::make_pair(font.font, shared));
    return shared;
}

std::shared_ptr<const FontFace> FontCache::Face(const Xpsom::FontReference& font) {
    std::lock_guard lock(mutex_);
    if (!font.font) Fail(E_POINTER, "the glyphs name no font");
    // Within a package a part name stands for one font, read one way.
    XPS_FONT_EMBEDDING embedding = XPS_FONT_EMBEDDING_NORMAL;
    if (FAILED(font.font->GetEmbeddingOption(&embedding))) embedding = XPS_FONT_EMBEDDING_NORMAL;
    const auto failureKey = std::make_pair(Lowered(font.partName) + '\n' + std::to_string(embedding), font.faceIndex);
    if (const auto failed = failures_.find(failureKey); failed != failures_.end()) throw failed->second;
    try {
        return LoadFace(font);
    } catch (const DrawFailure& failure) {
        // Only faults of the font itself are kept: a stop request, or a
        // budget that may have room once this page's images have gone,
        // are asked again.
        if (failure.status == FontUnreadable || failure.status == XPS_E_INVALID_OBFUSCATED_FONT_URI)
            failures_.emplace(failureKey, failure);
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
    if (auto found = faces_.find(faceKey); found != faces_.end()) return found->second;

    CheckFaceDirectory(file->bytes, font.faceIndex, font.partName);
    FT_Face face = nullptr;
    const FT_Error error = FT_New_Memory_Face(library_->handle, file->bytes.data(),
                                              static_cast<FT_Long>(file->bytes.size()), font.faceIndex, &face);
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
    faces_.emplace(faceKey, made);
    return made;
}

}  // namespace Brindle::Runtime::Raster
