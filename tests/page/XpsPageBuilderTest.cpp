/*
 * Tests XpsPageBuilder::BuildPage, which builds an object-model page from a fixed page's markup
 * and its related parts through a factory. The PageBuilder fixture joins a fake page, a fake
 * factory that logs each call, and the real OPC factory from COM. Relate attaches parts in page
 * order, and Build turns a thrown ComError into a status. Checks fall on the factory's call log,
 * the content handed to it, the trace events under PageEvents::messageGuid, reference counts after
 * failures and the debug-mode dump. Parameterised suites cover image content-type matching and the
 * font embedding table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "host/ComError.h"
#include "page/PageEvents.h"
#include "page/PageTesting.h"
#include "page/XpsPageBuilder.h"
#include "support/FakeObjectModel.h"
#include "support/FakeParts.h"
#include "support/TraceCapture.h"

namespace Brindle {
namespace {

using namespace Testing;
using Log = std::vector<std::string>;

// A page with its markup, the real OPC factory and a fake object model.
class PageBuilder : public testing::Test {
public:
    void SetUp() override {
        // The OPC factory is a real in-process COM object, so COM is set up for each test.
        // SUCCEEDED also accepts S_FALSE, which comes back when COM was already initialised on the
        // thread.
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(CoCreateInstance(CLSID_OpcFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IOpcFactory,
                                   opcFactory.AsOut()),
                  S_OK);
        page->uri = u"/Documents/1/Pages/1.fpage";
        page->SetContent("<FixedPage/>");
    }
    void TearDown() override {
        // The factory is released while COM is still initialised.
        opcFactory.Reset();
        CoUninitialize();
    }

    // The part is returned so that a test can set the fake's failure switches after relating it.
    // The order of Relate calls is the page's part order.
    template <class Part>
    ComPtr<Part> Relate(std::u16string uri, std::string_view content = "bytes") {
        ComPtr<Part> part = MakeFake<Part>();
        part->uri = std::move(uri);
        part->SetContent(content);
        page->Relate(part);
        return part;
    }

    // The status that BuildPage ends with, and the page it built.
    HRESULT Build(ComPtr<IXpsOMPage>* built = nullptr) {
        try {
            // The page and the factory are read from the fields at each call, so cases that
            // replace them start from fresh state.
            ComPtr<IXpsOMPage> made = XpsPageBuilder::BuildPage(page.Get(), factory.Get(), opcFactory.Get());
            if (built) *built = made;
            return S_OK;
        } catch (const ComError& error) {
            return error.status;
        }
    }

    ComPtr<FakeFixedPage> page = MakeFake<FakeFixedPage>();
    ComPtr<FakeObjectModelFactory> factory = MakeFake<FakeObjectModelFactory>();
    ComPtr<IOpcFactory> opcFactory;
};

TEST_F(PageBuilder, PageWithoutRelatedPartsIsMadeFromItsMarkupAlone) {
    TraceCapture capture;
    ComPtr<IXpsOMPage> built;
    ASSERT_EQ(Build(std::addressof(built)), S_OK);
    EXPECT_EQ(factory->log,
              (Log{"resources", "page /Documents/1/Pages/1.fpage (0 fonts, 0 images, 0 profiles, 0 dictionaries)"}));
    ASSERT_EQ(factory->pages.size(), 1u);
    // The page returned is the very object the factory created.
    EXPECT_EQ(built.Get(), static_cast<IXpsOMPage*>(factory->pages[0].Get()));
    EXPECT_EQ(factory->pages[0]->markup, "<FixedPage/>");
    EXPECT_EQ(TraceCapture::Numbers(capture.Stop(), PageEvents::messageGuid),
              (std::vector<int>{10, 54, 55, 57, 59, 62, 64, 66, 67, 68, 69, 29, 30, 32, 34, 36, 38, 40, 52, 11, 13}));
}

TEST_F(PageBuilder, ImportsEachKindAndPassesOverUnknownParts) {
    auto font = Relate<FakeFontPart>(u"/Resources/Fonts/a.odttf", "font bytes");
    Relate<FakeOtherPart>(u"/Resources/other.bin");
    auto image = Relate<FakeImagePart>(u"/Resources/Images/b.png", "png bytes");
    Relate<FakeColorProfilePart>(u"/Resources/c.icc", "icc bytes");
    ASSERT_EQ(Build(), S_OK);
    // Parts are imported in page order, and FakeOtherPart leaves no line at all. The trailing
    // numbers are the font embedding and the image type chosen in the two tables below.
    EXPECT_EQ(factory->log, (Log{
                                "resources",
                                "font /Resources/Fonts/a.odttf 1",
                                "append Font /Resources/Fonts/a.odttf",
                                "image /Resources/Images/b.png 2",
                                "append Image /Resources/Images/b.png",
                                "profile /Resources/c.icc",
                                "append ColorProfile /Resources/c.icc",
                                "page /Documents/1/Pages/1.fpage (1 fonts, 1 images, 1 profiles, 0 dictionaries)",
                            }));
    EXPECT_EQ(factory->contents["/Resources/Fonts/a.odttf"], "font bytes");
    EXPECT_EQ(factory->contents["/Resources/Images/b.png"], "png bytes");
    EXPECT_EQ(factory->contents["/Resources/c.icc"], "icc bytes");
}

TEST_F(PageBuilder, DictionariesAreImportedLastInPageOrderAgainstTheFilledResources) {
    Relate<FakeDictionaryPart>(u"/Resources/first.dict");
    Relate<FakeFontPart>(u"/Resources/a.ttf");
    Relate<FakeDictionaryPart>(u"/Resources/second.dict");
    Relate<FakeImagePart>(u"/Resources/b.png");
    ASSERT_EQ(Build(), S_OK);
    // Dictionaries wait until every other part is done, then go in page order. Each is created
    // against the resources gathered so far, so the second one sees a count of 1 dictionary, the
    // first one.
    EXPECT_EQ(factory->log, (Log{
                                "resources",
                                "font /Resources/a.ttf 1",
                                "append Font /Resources/a.ttf",
                                "image /Resources/b.png 2",
                                "append Image /Resources/b.png",
                                "dictionary /Resources/first.dict (1 fonts, 1 images, 0 profiles, 0 dictionaries)",
                                "append RemoteDictionary /Resources/first.dict",
                                "dictionary /Resources/second.dict (1 fonts, 1 images, 0 profiles, 1 dictionaries)",
                                "append RemoteDictionary /Resources/second.dict",
                                "page /Documents/1/Pages/1.fpage (1 fonts, 1 images, 0 profiles, 2 dictionaries)",
                            }));
}

TEST_F(PageBuilder, DumpFileEndsWithThePagesLastImportedPart) {
    ScratchDrive drive;
    DebugModeScope debugOn(1);
    Relate<FakeDictionaryPart>(u"/Resources/last.dict", "the dictionary");
    Relate<FakeFontPart>(u"/Resources/a.ttf", "the font");
    ASSERT_EQ(Build(), S_OK);
    // The dump holds the dictionary although the font comes later in page order, because
    // dictionaries are imported last.
    EXPECT_EQ(drive.Dump(), "the dictionary");
}

// Each case gives the part's content type, the status BuildPage should end with, the image type
// expected in the log and the event that must appear exactly once.
struct ImageCase {
    const char16_t* contentType;
    HRESULT status;
    int imageType;
    int event;
};

class ImageContentTypes : public PageBuilder, public testing::WithParamInterface<ImageCase> {};

// Content types are matched as whole strings with no regard to letter case. Parameters,
// surrounding spaces, near names and the empty string are all refused with E_INVALIDARG.
TEST_P(ImageContentTypes, DecideTheImageTypeAsWholeStringsInAnyLetterCase) {
    const ImageCase& c = GetParam();
    auto image = Relate<FakeImagePart>(u"/Resources/i");
    image->contentType = c.contentType;
    TraceCapture capture;
    EXPECT_EQ(Build(), c.status);
    const auto records = capture.Stop();
    const std::vector<int> numbers = TraceCapture::Numbers(records, PageEvents::messageGuid);
    EXPECT_EQ(std::count(numbers.begin(), numbers.end(), c.event), 1);
    if (SUCCEEDED(c.status)) {
        EXPECT_EQ(factory->log.at(1), "image /Resources/i " + std::to_string(c.imageType));
    } else {
        // A refusal ends the trail with event 20 and leaves nothing past the resource creation: no
        // image is logged and no page is made.
        EXPECT_EQ(numbers.back(), 20);
        EXPECT_EQ(factory->log, (Log{"resources"}));
        EXPECT_TRUE(factory->pages.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ImageContentTypes,
    testing::Values(ImageCase{u"image/jpeg", S_OK, 1, 17}, ImageCase{u"IMAGE/JPEG", S_OK, 1, 17},
                    ImageCase{u"image/png", S_OK, 2, 18}, ImageCase{u"Image/PnG", S_OK, 2, 18},
                    ImageCase{u"image/vnd.ms-photo", S_OK, 4, 19}, ImageCase{u"IMAGE/VND.MS-PHOTO", S_OK, 4, 19},
                    ImageCase{u"image/tiff", S_OK, 3, 72}, ImageCase{u"Image/TIFF", S_OK, 3, 72},
                    ImageCase{u"image/tif", E_INVALIDARG, 0, 20}, ImageCase{u"image/jxr", E_INVALIDARG, 0, 20},
                    ImageCase{u"image/jpeg; q=1", E_INVALIDARG, 0, 20},
                    ImageCase{u" image/png", E_INVALIDARG, 0, 20}, ImageCase{u"image/png ", E_INVALIDARG, 0, 20},
                    ImageCase{u"", E_INVALIDARG, 0, 20}));

TEST_F(PageBuilder, ImageContentTypeIsTracedAsNarrowText) {
    auto image = Relate<FakeImagePart>(u"/Resources/i");
    image->contentType = u"Image/JPEG";
    TraceCapture capture;
    ASSERT_EQ(Build(), S_OK);
    const auto records = capture.Stop();
    const auto* record = TraceCapture::Find(records, PageEvents::messageGuid, 16);
    ASSERT_NE(record, nullptr);
    // The content type is traced at event 16 as NUL-terminated narrow text, so the string is read
    // up to its terminator.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->arguments.at(0).data())), "Image/JPEG");
}

// withRestrictionQuery picks FakeFont2Part, which answers the restriction query; FakeFontPart does
// not. embedding is expected both in the log and in event 27.
struct FontCase {
    const char* what;
    bool withRestrictionQuery;
    std::int32_t options;
    std::int32_t restriction;
    int embedding;
};

class FontEmbedding : public PageBuilder, public testing::WithParamInterface<FontCase> {};

TEST_P(FontEmbedding, FollowsTheOptionsAndRestrictionTable) {
    const FontCase& c = GetParam();
    if (c.withRestrictionQuery) {
        auto font = Relate<FakeFont2Part>(u"/f");
        font->options = c.options;
        font->restriction = c.restriction;
    } else {
        Relate<FakeFontPart>(u"/f")->options = c.options;
    }
    TraceCapture capture;
    ASSERT_EQ(Build(), S_OK);
    EXPECT_EQ(factory->log.at(1), "font /f " + std::to_string(c.embedding));
    const auto records = capture.Stop();
    const auto* record = TraceCapture::Find(records, PageEvents::messageGuid, 27);
    ASSERT_NE(record, nullptr);
    std::int32_t traced = 0;
    // Event 27's first argument carries the chosen embedding as a 4-byte integer.
    std::memcpy(&traced, record->arguments.at(0).data(), 4);
    EXPECT_EQ(traced, c.embedding);
}

// Read by the rows: Font_Normal always gives 1. Font_Obfusticate gives 3 when the restriction has
// 0x2 or 0x4, and 2 otherwise, including 0x8 alone and a part with no restriction query. Unknown
// options give 2. Names are built from the index because the descriptions hold spaces and commas.
INSTANTIATE_TEST_SUITE_P(
    Table, FontEmbedding,
    testing::Values(FontCase{"normal, no rights", true, Font_Normal, 0, 1},
                    FontCase{"normal whatever its rights", true, Font_Normal, 0x2 | 0x4 | 0x8, 1},
                    FontCase{"obfuscated, installable", true, Font_Obfusticate, 0, 2},
                    FontCase{"obfuscated, no embedding", true, Font_Obfusticate, 0x2, 3},
                    FontCase{"obfuscated, preview and print", true, Font_Obfusticate, 0x4, 3},
                    FontCase{"obfuscated, editable alone", true, Font_Obfusticate, 0x8, 2},
                    FontCase{"obfuscated, without the rights query", false, Font_Obfusticate, 0x2, 2},
                    FontCase{"unknown options", true, 7, 0x2, 2}),
    [](const testing::TestParamInfo<FontCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(PageBuilder, FontPropertyFailuresDoNotEndThePage) {
    auto font = Relate<FakeFont2Part>(u"/f");
    font->options = Font_Obfusticate;
    // Both reads fail, yet the page is still built.
    font->optionsFailure = MakeHresult(0x80004005);
    font->restriction = 0x2;
    font->restrictionFailure = MakeHresult(0x80004005);
    TraceCapture capture;
    ASSERT_EQ(Build(), S_OK);
    // Unread options count as a plain font.
    EXPECT_EQ(factory->log.at(1), "font /f 1");
    const auto records = capture.Stop();
    // Event 25 carries the status of the failed read.
    const auto* record = TraceCapture::Find(records, PageEvents::messageGuid, 25);
    ASSERT_NE(record, nullptr);
    HRESULT traced = 0;
    std::memcpy(&traced, record->arguments.at(0).data(), 4);
    EXPECT_EQ(traced, MakeHresult(0x80004005));
}

TEST_F(PageBuilder, FailuresEndThePageWithTheirStatusAndEvent) {
    // The same failure is injected into each named factory operation in turn. Build must end with
    // that status, and the trail must end with that operation's own failure event.
    const HRESULT failure = MakeHresult(0x80070070);
    struct Case {
        std::string operation;
        int lastEvent;
    } cases[] = {
        {"CreatePartResources", 31},
        {"GetFontResources", 33},
        {"GetImageResources", 35},
        {"GetColorProfileResources", 37},
        {"GetRemoteDictionaryResources", 39},
        {"CreateFontResource", 28},
        {"AppendFont", 45},
        {"CreateImageResource", 22},
        {"AppendImage", 47},
        {"CreateColorProfileResource", 23},
        {"AppendColorProfile", 49},
        {"CreateRemoteDictionaryResourceFromStream", 24},
        {"AppendRemoteDictionary", 51},
        {"CreatePageFromStream", 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        // Page and factory are remade for each case so that earlier cases leave no relations, log
        // lines or failure switches behind.
        page = MakeFake<FakeFixedPage>();
        page->uri = u"/p";
        auto font = Relate<FakeFontPart>(u"/f");
        auto image = Relate<FakeImagePart>(u"/i");
        auto profile = Relate<FakeColorProfilePart>(u"/c");
        auto dictionary = Relate<FakeDictionaryPart>(u"/d");
        factory = MakeFake<FakeObjectModelFactory>();
        // Failures are keyed by the factory method's name.
        factory->failures[c.operation] = failure;
        TraceCapture capture;
        EXPECT_EQ(Build(), failure);
        EXPECT_EQ(TraceCapture::Numbers(capture.Stop(), PageEvents::messageGuid).back(), c.lastEvent);
        EXPECT_TRUE(factory->pages.empty());
        // Nothing of the failed page is held on to.
        factory.Reset();
        // Once the factory is gone, the page holds only the test's reference and each part holds
        // two: the test's and the page's relation.
        EXPECT_EQ(page->References(), 1);
        EXPECT_EQ(font->References(), 2);
        EXPECT_EQ(image->References(), 2);
        EXPECT_EQ(profile->References(), 2);
        EXPECT_EQ(dictionary->References(), 2);
        page.Reset();
        // Releasing the page leaves the font and its stream with only the fakes' own references.
        EXPECT_EQ(font->References(), 1);
        EXPECT_EQ(font->stream->References(), 1);
    }
}

TEST_F(PageBuilder, FailingAppendEndsThePageBeforeLaterPartsAreImported) {
    Relate<FakeFontPart>(u"/first.ttf");
    Relate<FakeFontPart>(u"/second.ttf");
    Relate<FakeImagePart>(u"/fine.png");
    factory->failures["AppendFont"] = E_OUTOFMEMORY;
    EXPECT_EQ(Build(), E_OUTOFMEMORY);
    // The first AppendFont fails, so the second font and the image never reach the factory.
    EXPECT_EQ(factory->log, (Log{"resources", "font /first.ttf 1"}));
}

TEST_F(PageBuilder, PipelineFailuresEndThePage) {
    const HRESULT failure = MakeHresult(0x8007001F);
    struct Case {
        const char* what;
        std::function<void(PageBuilder&)> arrange;
        std::vector<int> tail;
    } cases[] = {
        {"the page's URI", [&](PageBuilder& t) { t.page->uriFailure = failure; }, {68, 69, 70}},
        {"the part iterator", [&](PageBuilder& t) { t.page->iteratorFailure = failure; }, {40, 41}},
        {"the image's properties",
         [&](PageBuilder& t) { t.Relate<FakeImagePart>(u"/i")->propertiesFailure = failure; },
         {14, 15}},
        {"a resource's stream",
         [&](PageBuilder& t) { t.Relate<FakeColorProfilePart>(u"/c")->streamFailure = failure; },
         {42, 53}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page = MakeFake<FakeFixedPage>();
        page->uri = u"/p";
        c.arrange(*this);
        TraceCapture capture;
        EXPECT_EQ(Build(), failure);
        const std::vector<int> numbers = TraceCapture::Numbers(capture.Stop(), PageEvents::messageGuid);
        ASSERT_GE(numbers.size(), c.tail.size());
        // Only the trailing events are compared: the last ones traced before the failure ended the
        // page.
        EXPECT_EQ(std::vector<int>(numbers.end() - c.tail.size(), numbers.end()), c.tail);
    }
}

// The text of the last part URI traced (event 69), without its terminator.
std::u16string LastUriTraced(const std::vector<Tracing::TraceRecord>& records) {
    // Every matching record is passed over, so the last one wins.
    const Tracing::TraceRecord* last = nullptr;
    for (const auto& record : records)
        if (record.messageGuid == PageEvents::messageGuid && record.messageNumber == PageEvents::PartUriText)
            last = &record;
    if (last == nullptr) return u"(none)";
    const auto& bytes = last->arguments.at(0);
    // Each UTF-16 unit takes 2 bytes and the terminator is dropped. For example, "NULL" traced as
    // 10 bytes gives 5 units and so 4 characters.
    return std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2 - 1);
}

// A URI that could not be read is traced as the trace layer traces every
// missing text.
TEST_F(PageBuilder, AnUnreadableUriIsTracedAsNull) {
    page->uriFailure = MakeHresult(0x8007001F);
    TraceCapture capture;
    EXPECT_EQ(Build(), MakeHresult(0x8007001F));
    // "NULL" is the text the trace layer gives for a missing string.
    EXPECT_EQ(LastUriTraced(capture.Stop()), u"NULL");
}

// A platform call that succeeds without handing out its object is refused
// before the missing object is used.
TEST_F(PageBuilder, ASuccessWithoutItsObjectEndsThePageWithEPointer) {
    struct Case {
        const char* what;
        std::function<void(PageBuilder&)> arrange;
        int failureEvent;
    } cases[] = {
        {"the part resources", [](PageBuilder& t) { t.factory->partResourcesMissing = true; },
         PageEvents::PartResourcesFailed},
        {"the part iterator", [](PageBuilder& t) { t.page->iteratorMissing = true; }, PageEvents::PartIteratorFailed},
        {"the page's stream", [](PageBuilder& t) { t.page->streamMissing = true; }, PageEvents::PartStreamFailed},
        {"a resource's stream", [](PageBuilder& t) { t.Relate<FakeImagePart>(u"/i.png")->streamMissing = true; },
         PageEvents::PartStreamFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        page = MakeFake<FakeFixedPage>();
        page->uri = u"/p";
        // The factory is remade because one case sets its partResourcesMissing switch.
        factory = MakeFake<FakeObjectModelFactory>();
        c.arrange(*this);
        TraceCapture capture;
        EXPECT_EQ(Build(), E_POINTER);
        EXPECT_EQ(TraceCapture::Numbers(capture.Stop(), PageEvents::messageGuid).back(), c.failureEvent);
    }
}

TEST_F(PageBuilder, BadPartNameEndsThePageWithInvalidArgAndTracesTheName) {
    // A part name holding ".." is refused.
    Relate<FakeFontPart>(u"/Resources/../escape.ttf");
    TraceCapture capture;
    EXPECT_EQ(Build(), E_INVALIDARG);
    const auto records = capture.Stop();
    const std::vector<int> numbers = TraceCapture::Numbers(records, PageEvents::messageGuid);
    // Event 71 ends the trail for the refused name.
    EXPECT_EQ(numbers.back(), 71);
    // The last URI traced is the refused one.
    EXPECT_EQ(LastUriTraced(records), u"/Resources/../escape.ttf");
}

}  // namespace
}  // namespace Brindle
