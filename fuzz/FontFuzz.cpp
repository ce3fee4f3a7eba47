// Any bytes as a page's font, and one line of Glyphs drawn with it at a
// low resolution. The first byte picks how the font is embedded and which
// of a few glyph runs is drawn (plain, obfuscated, simulated bold and
// italic, sideways right-to-left with explicit indices); the rest is the
// font part. A font that cannot be used must fail the page with a status,
// never crash or hang.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"

namespace {

using namespace Brindle;

struct Variant {
    const char* partName;
    XPS_FONT_EMBEDDING embedding;
    const char* attributes;
};

// An obfuscated font is named by the GUID its key comes from.
constexpr const char* obfuscatedName = "/Resources/0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9.odttf";

const Variant variants[] = {
    {"/Resources/font.ttf", XPS_FONT_EMBEDDING_NORMAL, "UnicodeString=\"Brindle \xC3\x84\xC3\xA9 fi 12\""},
    {obfuscatedName, XPS_FONT_EMBEDDING_OBFUSCATED, "UnicodeString=\"Hamburgefonts\""},
    {"/Resources/font.ttf", XPS_FONT_EMBEDDING_RESTRICTED,
     "UnicodeString=\"Wavy AV\" StyleSimulations=\"BoldItalicSimulation\""},
    {"/Resources/font.ttf", XPS_FONT_EMBEDDING_NORMAL,
     "UnicodeString=\"abc def\" IsSideways=\"true\" BidiLevel=\"1\" Indices=\"(1:2)3,40;;7,,5,-5;65535;(2:1)0\""},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Fuzz::EnterApartment();
    if (size == 0) return 0;
    const Variant& variant = variants[data[0] % std::size(variants)];
    const std::string_view font(reinterpret_cast<const char*>(data + 1), size - 1);

    ComPtr<IXpsOMPartResources> resources;
    if (FAILED(Fuzz::Factory()->CreatePartResources(&resources))) return 0;
    if (!Fuzz::AddFont(resources.Get(), variant.partName, font, variant.embedding)) return 0;
    const std::string markup = std::string(
        "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" Width=\"192\" Height=\"48\">"
        "<Glyphs Fill=\"#000000\" FontRenderingEmSize=\"24\" OriginX=\"4\" OriginY=\"32\" FontUri=\"") +
        variant.partName + "\" " + variant.attributes + "/></FixedPage>";
    const ComPtr<IXpsOMPage> page = Fuzz::ParsePage(markup, resources.Get());
    // 96 x 24 pixels: the whole line at 48 dpi.
    if (page) Fuzz::DrawPage(page.Get(), 48, 96, 24);
    return 0;
}
