// Fonts of a job: plain, obfuscated and collections, each read once.

#include <gtest/gtest.h>

#include <algorithm>

#include "raster/text/TextFixtures.h"

namespace Brindle::Testing {
namespace {

using Runtime::Failure;
using Runtime::Raster::FontCache;
using Runtime::Raster::MakeFontObfuscationKey;

struct KeyCase {
    const char* partName;
    bool valid;
};

class FontObfuscationKeyFromName : public testing::TestWithParam<KeyCase> {};

// The digits of 0B1D3C70-2E5A-4B8F-9C41-0A7E5D2F8B13 two to a byte, last
// byte first: the order in which fonts of real documents decode.
const Runtime::Raster::FontObfuscationKey expectedKey{0x13, 0x8B, 0x2F, 0x5D, 0x7E, 0x0A, 0x41, 0x9C,
                                                      0x8F, 0x4B, 0x5A, 0x2E, 0x70, 0x3C, 0x1D, 0x0B};

TEST_P(FontObfuscationKeyFromName, TakesTheGuidDigitsLastByteFirst) {
    const auto key = MakeFontObfuscationKey(GetParam().partName);
    ASSERT_EQ(key.has_value(), GetParam().valid) << GetParam().partName;
    if (key) {
        EXPECT_EQ(*key, expectedKey) << GetParam().partName;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, FontObfuscationKeyFromName,
    testing::Values(KeyCase{"/Resources/0B1D3C70-2E5A-4B8F-9C41-0A7E5D2F8B13.odttf", true},
                    KeyCase{"/Resources/0b1d3c70-2e5a-4b8f-9c41-0a7e5d2f8b13.ODTTF", true},
                    KeyCase{"/Resources/0B1D3C702E5A4B8F9C410A7E5D2F8B13.odttf", true},
                    KeyCase{"/Resources/{0B1D3C70-2E5A-4B8F-9C41-0A7E5D2F8B13}.odttf", true},
                    KeyCase{"/Documents/1/Resources/Fonts/0B1D3C70-2E5A-4B8F-9C41-0A7E5D2F8B13.ttf", true},
                    KeyCase{"/Resources/0B1D3C70-2E5A-4B8F-9C41-0A7E5D2F8B13", true},
                    KeyCase{"/Resources/Arial.odttf", false},
                    KeyCase{"/Resources/0B1D3C70-2E5A-4B8F-9C41-0A7E5D2F8B1.odttf", false},
                    KeyCase{"/Resources/0B1D3C70-2E5A-4B8F-9C41-0A7E5D2F8B130.odttf", false},
                    KeyCase{"/Resources/0B1D3C70-2E5A-4B8F-9C41-0A7E5D2F8B1G.odttf", false},
                    KeyCase{"/0B1D3C70-2E5A-4B8F-9C41-0A7E5D2F8B13/font.odttf", false}));

TEST(Fonts, APlainFontLoadsWithItsMetrics) {
    FontCache cache;
    const auto face = cache.Face(*MakeFont(ReadFileBytes(dejaVuSans), "/Resources/Sans.ttf"));
    EXPECT_EQ(face->UnitsPerEm(), 2048);
    EXPECT_FALSE(face->HasSymbolCmap());
    const std::uint32_t a = face->GlyphForCharacter(U'A');
    EXPECT_NE(a, 0u);
    EXPECT_EQ(face->GlyphForCharacter(U'\uE123'), 0u);  // not in the font: the missing glyph
    EXPECT_GT(face->Advance(a), 0);
    EXPECT_FALSE(face->Outline(a, false)->steps.empty());
    EXPECT_TRUE(face->Outline(face->GlyphForCharacter(U' '), false)->steps.empty());
}

TEST(Fonts, AnOpenTypeFontWithCffOutlinesLoadsWithCubicOutlines) {
    FontCache cache;
    const auto face = cache.Face(*MakeFont(ReadFileBytes(cantarell), "/Resources/Cantarell.otf"));
    const std::uint32_t a = face->GlyphForCharacter(U'a');
    ASSERT_NE(a, 0u);
    EXPECT_GT(face->Advance(a), 0);
    const auto outline = face->Outline(a, false);
    EXPECT_NE(std::find(outline->steps.begin(), outline->steps.end(), Runtime::Raster::GlyphOutline::Step::Cubic),
              outline->steps.end());
}

// Obfuscation follows the resource's embedding kind, never the extension,
// and the resource's own bytes stay as they were.
TEST(Fonts, ObfuscatedFontsAreDecodedFromACopyByTheirEmbeddingKind) {
    const Bytes plain = ReadFileBytes(dejaVuSans);
    Bytes obfuscated = plain;
    Runtime::Raster::XorFontHeader(obfuscated, expectedKey);
    ASSERT_NE(obfuscated, plain);
    const std::string guidName = "/Resources/0B1D3C70-2E5A-4B8F-9C41-0A7E5D2F8B13.ttf";

    for (XPS_FONT_EMBEDDING embedding : {XPS_FONT_EMBEDDING_OBFUSCATED, XPS_FONT_EMBEDDING_RESTRICTED}) {
        FontCache cache;
        const auto font = MakeFont(obfuscated, guidName, embedding);
        EXPECT_NE(cache.Face(*font)->GlyphForCharacter(U'A'), 0u) << embedding;
        EXPECT_EQ(ResourceBytes(*font), obfuscated) << embedding;
    }
    // The same bytes with a plain embedding kind are read as they are.
    FontCache cache;
    EXPECT_THROW(cache.Face(*MakeFont(obfuscated, guidName, XPS_FONT_EMBEDDING_RESTRICTED_UNOBFUSCATED)), Runtime::Failure);
    EXPECT_NO_THROW(cache.Face(*MakeFont(plain, "/Resources/0B1D3C70-2E5A-4B8F-9C41-0A7E5D2F8B13.odttf")));
}

TEST(Fonts, AnObfuscatedFontWithoutAGuidNameFailsWithTheObfuscatedFontStatus) {
    FontCache cache;
    try {
        cache.Face(*MakeFont(ReadFileBytes(dejaVuSans), "/Resources/Sans.odttf", XPS_FONT_EMBEDDING_OBFUSCATED));
        FAIL() << "no failure";
    } catch (const Runtime::Failure& failure) {
        EXPECT_EQ(failure.Code(), MakeHresult(0x8052000F));
        EXPECT_NE(failure.Reason().find("/Resources/Sans.odttf"), std::string::npos) << failure.Reason();
    }
}

// A Type 1 font, which FreeType would read, is no font a job may use: it
// is refused before FreeType sees it, as a font FreeType cannot read is.
TEST(Fonts, AFontFreeTypeCannotReadOrThatIsNotOpenTypeFailsNamingThePart) {
    FontCache cache;
    const Bytes broken = {'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'};
    const std::pair<Bytes, std::string> cases[] = {
        {broken, "/Resources/Broken.ttf"}, {Bytes{}, "/Resources/Empty.ttf"}, {ReadFileBytes(type1Dingbats), "/Resources/Type1.ttf"}};
    for (const auto& [bytes, partName] : cases) {
        try {
            cache.Face(*MakeFont(bytes, partName));
            ADD_FAILURE() << partName << ": no failure";
        } catch (const Runtime::Failure& failure) {
            EXPECT_EQ(failure.Code(), Runtime::Raster::FontUnreadable);
            EXPECT_NE(failure.Reason().find(partName), std::string::npos) << failure.Reason();
        }
    }
}

// A collection header of `faces` offsets, the first `offset`, padded to
// `size` bytes.
Bytes Collection(std::uint32_t faces, std::uint32_t offset, std::size_t size) {
    Bytes bytes(size, 0);
    const auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (24 - 8 * i));
    };
    put(0, 0x74746366);  // 'ttcf'
    put(4, 0x00010000);
    put(8, faces);
    put(12, offset);
    return bytes;
}

TEST(Fonts, ACollectionWhoseOffsetsLiePastItsDataIsRefusedBeforeFreeTypeReadsIt) {
    const struct {
        const char* name;
        Bytes bytes;
        int face;
        const char* said;
    } cases[] = {
        {"an offset at the font's end", Collection(1, 4096, 4096), 0, "past its end"},
        {"an offset past it", Collection(1, 0xFFFFFFF0u, 4096), 0, "past its end"},
        {"more faces than the header can hold", Collection(0x40000000u, 16, 4096), 0, "more faces"},
        {"a face the collection lacks", Collection(1, 16, 4096), 1, "has 1 faces"},
        {"a table directory running past the end", [] {
             Bytes bytes = Collection(1, 4080, 4096);
             bytes[4080 + 5] = 0xFF;  // 255 tables from 16 bytes before the end
             return bytes;
         }(), 0, "runs past its end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FontCache cache;
        const auto font = MakeFont(c.bytes, "/Resources/Huge.ttc");
        font->faceIndex = c.face;
        try {
            cache.Face(*font);
            ADD_FAILURE() << "no failure";
        } catch (const Runtime::Failure& failure) {
            EXPECT_EQ(failure.Code(), Runtime::Raster::FontUnreadable);
            EXPECT_NE(failure.Reason().find(c.said), std::string::npos) << failure.Reason();
            EXPECT_NE(failure.Reason().find("/Resources/Huge.ttc"), std::string::npos) << failure.Reason();
        }
    }
}

TEST(Fonts, AFontThatFailedFailsAgainForTheJobWithoutBeingReadAgain) {
    FontCache cache;
    EXPECT_THROW(cache.Face(*MakeFont(Collection(1, 4096, 4096), "/Resources/Font.ttc")), Runtime::Failure);
    // Within a package the name is the same part: whatever the resource
    // object, the first answer stands and the bytes are not read.
    EXPECT_THROW(cache.Face(*MakeFont(ReadFileBytes(dejaVuSans), "/resources/font.TTC")), Runtime::Failure);
    EXPECT_NO_THROW(cache.Face(*MakeFont(ReadFileBytes(dejaVuSans), "/Resources/Other.ttf")));
}

// The font's bytes and what FreeType allocates for its library and the
// face (a few tens of kilobytes here), all given back with the cache.
TEST(Fonts, FontBytesAndFreeTypesMemoryCountAgainstTheJobsMemoryBudgetWhileHeld) {
    const Bytes sans = ReadFileBytes(dejaVuSans);
    const auto budget = Runtime::Raster::MakeMemoryBudget(sans.size() * 3 / 2);
    {
        FontCache cache(budget);
        const std::uint64_t library = budget->Used();
        EXPECT_GT(library, 0u);
        cache.Face(*MakeFont(sans, "/Resources/Sans.ttf"));
        EXPECT_GT(budget->Used(), library + sans.size());
        try {
            cache.Face(*MakeFont(sans, "/Resources/Second.ttf"));
            ADD_FAILURE() << "no failure";
        } catch (const Runtime::Failure& failure) {
            EXPECT_EQ(failure.Code(), E_OUTOFMEMORY);
            EXPECT_NE(failure.Reason().find("/Resources/Second.ttf"), std::string::npos) << failure.Reason();
            EXPECT_NE(failure.Reason().find("BRINDLE_MEMORY_MB"), std::string::npos) << failure.Reason();
        }
    }
    EXPECT_EQ(budget->Used(), 0u);
}

// Room for the font's bytes but not for FreeType's face: out of memory,
// naming the font, and asked again (not kept as a broken font) once there
// is room.
TEST(Fonts, AFaceWithoutRoomInTheBudgetEndsOutOfMemoryNamingTheFont) {
    const Bytes sans = ReadFileBytes(dejaVuSans);
    auto budget = Runtime::Raster::MakeMemoryBudget(1 << 20);
    FontCache cache(budget);
    auto filler = budget->Reserve(budget->Limit() - budget->Used() - sans.size() - 64, "filler");
    const auto font = MakeFont(sans, "/Resources/Sans.ttf");
    try {
        cache.Face(*font);
        ADD_FAILURE() << "no failure";
    } catch (const Runtime::Failure& failure) {
        EXPECT_EQ(failure.Code(), E_OUTOFMEMORY);
        EXPECT_NE(failure.Reason().find("FreeType's face of the font /Resources/Sans.ttf needs "), std::string::npos)
            << failure.Reason();
    }
    filler = {};
    EXPECT_NO_THROW(cache.Face(*font));
}

// Every page brings its own resource objects; the face is the job's.
TEST(Fonts, FacesAreSharedByPartNameAndContent) {
    FontCache cache;
    const Bytes sans = ReadFileBytes(dejaVuSans);
    const auto first = cache.Face(*MakeFont(sans, "/Resources/Font.ttf"));
    EXPECT_EQ(cache.Face(*MakeFont(sans, "/Resources/Font.ttf")), first);
    EXPECT_EQ(cache.Face(*MakeFont(sans, "/resources/font.TTF")), first);
    EXPECT_NE(cache.Face(*MakeFont(sans, "/Resources/Other.ttf")), first);
    EXPECT_NE(cache.Face(*MakeFont(ReadFileBytes(dejaVuSansMono), "/Resources/Font.ttf")), first);
}

ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

// The stream of a page's font is often a copy of the whole font: the cache
// lets it go once the page has.
TEST(Fonts, APagesFontResourceIsReleasedOnceThePageReleasesIt) {
    FontCache cache;
    const Bytes sans = ReadFileBytes(dejaVuSans);
    auto page1 = MakeFont(sans, "/Resources/Font.ttf");
    ComPtr<IStream> stream;
    ASSERT_EQ(page1->font->GetStream(&stream), S_OK);
    const auto face = cache.Face(*page1);
    EXPECT_EQ(References(stream.Get()), 2u);  // ours and the resource's
    page1.reset();
    EXPECT_EQ(cache.Face(*MakeFont(sans, "/Resources/Font.ttf")), face);
    EXPECT_EQ(References(stream.Get()), 1u);
}

TEST(Fonts, FontUriFragmentPicksTheFaceOfACollection) {
    const Bytes collection = MakeCollection({ReadFileBytes(dejaVuSans), ReadFileBytes(dejaVuSansMono)});
    FontCache cache;
    const auto sans = cache.Face(*MakeFont(collection, "/Resources/Pair.ttc", XPS_FONT_EMBEDDING_NORMAL, 0));
    const auto mono = cache.Face(*MakeFont(collection, "/Resources/Pair.ttc", XPS_FONT_EMBEDDING_NORMAL, 1));
    // DejaVu Sans Mono gives every glyph the same advance; Sans gives 'i' a narrow one.
    EXPECT_EQ(mono->Advance(mono->GlyphForCharacter(U'i')), mono->Advance(mono->GlyphForCharacter(U'W')));
    EXPECT_LT(sans->Advance(sans->GlyphForCharacter(U'i')), sans->Advance(sans->GlyphForCharacter(U'W')));
    EXPECT_THROW(cache.Face(*MakeFont(collection, "/Resources/Pair.ttc", XPS_FONT_EMBEDDING_NORMAL, 2)), Runtime::Failure);
}

TEST(Fonts, ASymbolCmapTakesCodesAtF000) {
    FontCache cache;
    const Bytes sans = ReadFileBytes(dejaVuSans);
    const std::uint32_t a = cache.Face(*MakeFont(sans, "/Resources/Sans.ttf"))->GlyphForCharacter(U'A');
    const auto symbol = cache.Face(*MakeFont(WithSymbolCmap(sans, u'A', u'C', static_cast<std::uint16_t>(a)),
                                             "/Resources/Symbol.ttf"));
    EXPECT_TRUE(symbol->HasSymbolCmap());
    EXPECT_EQ(symbol->GlyphForCharacter(U'A'), a);
    EXPECT_EQ(symbol->GlyphForCharacter(U'C'), a + 2);
    EXPECT_EQ(symbol->GlyphForCharacter(U'\uF042'), a + 1);
    EXPECT_EQ(symbol->GlyphForCharacter(U'D'), 0u);
}

}  // namespace
}  // namespace Brindle::Testing
