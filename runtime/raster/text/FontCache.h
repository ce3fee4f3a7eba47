#pragma once
// The fonts of one job, read with FreeType from the bytes of their font
// resources. A face is loaded once per part name and content and shared by
// every page that draws with it; its outlines are read once per glyph.
// Nothing is ever taken from the fonts installed on the machine.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "com/Status.h"
#include "raster/RenderContext.h"
#include "raster/text/FontFace.h"
#include "raster/text/GlyphCache.h"
#include "xpsom/Elements.h"

namespace Brindle::Runtime::Raster {

// The status of a page whose font FreeType cannot read.
inline constexpr HRESULT FontUnreadable = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);

class FontCache {
public:
    // The bytes of every font read count against `budget` while the cache
    // holds them (none: no bound).
    explicit FontCache(std::shared_ptr<MemoryBudget> budget = nullptr);
    ~FontCache();
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    // The face that the reference names. Throws a Failure, naming the
    // part, when the font cannot be read.
    std::shared_ptr<const FontFace> Face(const Xpsom::FontReference& font);

    // The coverage of the job's glyphs, held against the same budget.
    GlyphCache& Glyphs() { return glyphs_; }

private:
    struct Library;
    std::shared_ptr<const FontFile> File(const Xpsom::FontReference& font);
    std::shared_ptr<const FontFace> LoadFace(const Xpsom::FontReference& font);

    std::mutex mutex_;
    std::shared_ptr<MemoryBudget> budget_;
    // Fonts that failed, by lowered part name, embedding kind and face: asked again (by
    // every glyph run of every page), they fail again at once, without
    // their bytes being read or FreeType seeing them a second time.
    std::map<std::pair<std::string, int>, Status> failures_;
    std::shared_ptr<Library> library_;
    // Resources already read, each held so that its address stays its own
    // while its page may still draw with it; a page's resources are new
    // objects, so this only spares re-reading a font for every run.
    std::unordered_map<IXpsOMFontResource*, std::pair<ComPtr<IXpsOMFontResource>, std::shared_ptr<const FontFile>>>
        byResource_;
    // Files by lowered part name (and whether obfuscated), each name's
    // files told apart by their bytes.
    std::unordered_map<std::string, std::vector<std::shared_ptr<const FontFile>>> files_;
    std::map<std::pair<const FontFile*, int>, std::shared_ptr<const FontFace>> faces_;
    // Keyed by the faces above, which live as long as the cache: declared
    // after them, it goes first.
    GlyphCache glyphs_;
};

std::shared_ptr<FontCache> MakeFontCache(std::shared_ptr<MemoryBudget> budget = nullptr);

}  // namespace Brindle::Runtime::Raster
