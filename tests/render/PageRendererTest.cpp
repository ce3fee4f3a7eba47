// The page renderer's geometry, and its work with a stand-in rasterization
// service that draws real bitmaps of the size it is asked for.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/ComError.h"
#include "render/PageRenderer.h"
#include "render/RasterEvents.h"
#include "support/FakeObjectModel.h"
#include "support/FakePipeline.h"
#include "support/ImagingHelpers.h"
#include "support/TraceCapture.h"

namespace Brindle::Testing {
namespace {

// The status that `FakeRasterizer` and `FakeCallback` return when the page is cancelled.
constexpr HRESULT printCancelled = HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED);
// The property name under which the bag holds the rasterization factory; the failure cases key
// their entries by it.
constexpr const char16_t* factoryName = u"MS_IXpsRasterizationFactory";

// Media sizes are in units of 1/96 inch: 384 by 576 at 300 dpi is 4 by 6 inches, which is 1200 by
// 1800 pixels. The target area is the whole medium, with fit mode 1 and one copy.
PageSettings Medium(float width, float height, float resolution = 300.0f) {
    PageSettings settings;
    settings.mediaWidth = width;
    settings.mediaHeight = height;
    settings.fitMode = 1;
    settings.resolution = resolution;
    settings.targetArea = PageArea{0, 0, width, height};
    settings.copies = 1;
    return settings;
}

// The bleed box sits at (x, y) with the given size, and the content box is the same size at the
// origin.
PageBoxes Bleed(float x, float y, float width, float height) {
    PageBoxes boxes{};
    boxes.pageDimensions = XPS_SIZE{width, height};
    boxes.bleedBox = XPS_RECT{x, y, width, height};
    boxes.contentBox = XPS_RECT{0, 0, width, height};
    return boxes;
}

TEST(RasterGeometryTest, FitsTheBleedBoxIntoTheMedium) {
    const struct {
        const char* name;
        PageSettings settings;
        PageBoxes boxes;
        float rasterDpi;
        std::int32_t pixelWidth, pixelHeight, originX, originY, bandRows;
    } cases[] = {
        {"4x6 page on 4x6", Medium(384, 576), Bleed(0, 0, 384, 576), 300.0f, 1200, 1800, 0, 0, 3495},
        {"A4 on 4x6, limited by the width", Medium(384, 576), Bleed(0, 0, 793.7008f, 1122.5197f), 145.14285f, 1200,
         1800, 0, 0, 3495},
        {"A4 on 6x4, limited by the height", Medium(576, 384), Bleed(0, 0, 793.7008f, 1122.5197f), 102.62626f, 1800,
         1200, 0, 0, 2330},
        {"bleed around a 4x6 page", Medium(384, 576), Bleed(-10, -10, 404, 596), 285.14853f, 1200, 1800, -30, -30,
         3495},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RasterGeometry g = ComputeRasterGeometry(c.settings, c.boxes);
        EXPECT_EQ(g.rasterDpi, c.rasterDpi);
        EXPECT_EQ(g.pixelWidth, c.pixelWidth);
        EXPECT_EQ(g.pixelHeight, c.pixelHeight);
        EXPECT_EQ(g.originX, c.originX);
        EXPECT_EQ(g.originY, c.originY);
        // The expected band rows fit 4,194,304 divided by the pixel width, rounded down: 4,194,304
        // / 1200 = 3495.25 gives 3495, and 4,194,304 / 1800 ≈ 2330.2 gives 2330.
        EXPECT_EQ(g.bandRows, c.bandRows);
    }
}

TEST(RasterGeometryTest, RefusesWhatCannotBeRasterized) {
    PageSettings fitMode2 = Medium(384, 576);
    fitMode2.fitMode = 2;
    const struct {
        const char* name;
        PageSettings settings;
        HRESULT expected;
    } cases[] = {
        {"fit mode 2", fitMode2, E_UNEXPECTED},
        {"4,194,305 pixels across", Medium(4194305.0f, 576, 96.0f), E_OUTOFMEMORY},
        {"no media width", Medium(0, 576), E_INVALIDARG},
        {"a width no int32 holds", Medium(1e30f, 576), E_OUTOFMEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ComputeRasterGeometry(c.settings, Bleed(0, 0, 384, 576));
            ADD_FAILURE() << "accepted";
        } catch (const ComError& error) {
            EXPECT_EQ(error.status, c.expected);
        }
    }
    // Exactly 4,194,304 pixels across is still accepted, with one row per band.
    EXPECT_EQ(ComputeRasterGeometry(Medium(4194304.0f, 576, 96.0f), Bleed(0, 0, 384, 576)).bandRows, 1);
}

// An A4 page of the object model.
ComPtr<FakeXpsPage> MakeA4Page() {
    ComPtr<FakeXpsPage> page = MakeFake<FakeXpsPage>();
    // 793.7008 by 1122.5197 units is A4 in 1/96-inch units.
    const PageBoxes boxes = Bleed(0, 0, 793.7008f, 1122.5197f);
    page->size = boxes.pageDimensions;
    page->bleedBox = boxes.bleedBox;
    page->contentBox = boxes.contentBox;
    return page;
}

// A real bitmap behind a counted reference, whose resolution can be refused.
class FakeBitmap : public FakeObject<IWICBitmap> {
public:
    // Every call is passed to `inner`, a real bitmap, except that `SetResolution` can be made to
    // fail first.
    explicit FakeBitmap(ComPtr<IWICBitmap> inner) : inner(std::move(inner)) {}
    ComPtr<IWICBitmap> inner;
    HRESULT resolutionStatus = S_OK;

    HRESULT GetSize(UINT* w, UINT* h) override { return inner->GetSize(w, h); }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override { return inner->GetPixelFormat(f); }
    HRESULT GetResolution(double* x, double* y) override { return inner->GetResolution(x, y); }
    HRESULT CopyPixels(const WICRect* r, UINT s, UINT n, BYTE* b) override { return inner->CopyPixels(r, s, n, b); }
    HRESULT Lock(const WICRect* r, DWORD f, IWICBitmapLock** l) override { return inner->Lock(r, f, l); }
    HRESULT SetResolution(double x, double y) override {
        return FAILED(resolutionStatus) ? resolutionStatus : inner->SetResolution(x, y);
    }
};

class FakeRasterizer : public FakeObject<IXpsRasterizer> {
public:
    HRESULT lineWidthStatus = S_OK;
    HRESULT rasterizeStatus = S_OK;
    HRESULT resolutionStatus = S_OK;
    WICRect rect{};
    INT lineWidth = 0;
    IXpsRasterizerNotificationCallback* callback = nullptr;
    ComPtr<FakeBitmap> bitmap;  // the last one handed out

    // The arguments are recorded before anything can fail. `Continue` is asked first, so a cancel
    // wins over `rasterizeStatus`, and the bitmap is made only when both allow it.
    HRESULT RasterizeRect(INT x, INT y, INT width, INT height, IXpsRasterizerNotificationCallback* notify,
                          IWICBitmap** out) override {
        *out = nullptr;
        rect = WICRect{x, y, width, height};
        callback = notify;
        if (notify && FAILED(notify->Continue())) return printCancelled;
        if (FAILED(rasterizeStatus)) return rasterizeStatus;
        // The bitmap has exactly the size asked for, so the output's decoded size checks the
        // rectangle the renderer requested.
        bitmap = MakeFake<FakeBitmap>(MakePhotoBitmap(static_cast<UINT>(width), static_cast<UINT>(height)));
        bitmap->resolutionStatus = resolutionStatus;
        *out = ComPtr<IWICBitmap>(bitmap.Get()).Detach();
        return S_OK;
    }
    HRESULT SetMinimalLineWidth(INT width) override {
        lineWidth = width;
        return lineWidthStatus;
    }
};

class FakeRasterizationFactory : public FakeObject<IXpsRasterizationFactory> {
public:
    HRESULT createStatus = S_OK;
    int creations = 0;
    float dpi = 0;
    XPSRAS_RENDERING_MODE modes[2] = {XPSRAS_RENDERING_MODE_ALIASED, XPSRAS_RENDERING_MODE_ALIASED};
    IXpsOMPage* page = nullptr;
    ComPtr<FakeRasterizer> rasterizer = MakeFake<FakeRasterizer>();

    // Each argument is recorded and `creations` counted even when creation then fails.
    HRESULT CreateRasterizer(IXpsOMPage* drawn, FLOAT at, XPSRAS_RENDERING_MODE nonText, XPSRAS_RENDERING_MODE text,
                             IXpsRasterizer** out) override {
        ++creations;
        *out = nullptr;
        page = drawn;
        dpi = at;
        modes[0] = nonText;
        modes[1] = text;
        if (FAILED(createStatus)) return createStatus;
        *out = ComPtr<IXpsRasterizer>(rasterizer.Get()).Detach();
        return S_OK;
    }
};

class FakeCallback : public FakeObject<IXpsRasterizerNotificationCallback> {
public:
    bool alive = true;
    HRESULT Continue() override { return alive ? S_OK : printCancelled; }
};

class PageRendererTest : public ::testing::Test {
public:
    ApartmentScope apartment;
    ComPtr<FakeRasterizationFactory> factory = MakeFake<FakeRasterizationFactory>();
    ComPtr<FakePropertyBag> bag = MakeFake<FakePropertyBag>();
    ComPtr<FakeWriteStream> output = MakeFake<FakeWriteStream>();
    ComPtr<FakeXpsPage> page = MakeA4Page();
    ComPtr<FakeCallback> callback = MakeFake<FakeCallback>();

    // The bag's rasterization property holds the factory, which is where `PageRenderer::Create`
    // finds it.
    PageRendererTest() { bag->rasterization = ComPtr<IUnknown>(static_cast<IXpsRasterizationFactory*>(factory.Get())); }

    PageRenderer MakeRenderer() { return PageRenderer::Create(bag.Get(), output.Get()); }

    // `callback` is passed with a reference of its own, which the renderer must release again.
    void Render(PageRenderer& renderer, const PageSettings& settings = Medium(384, 576)) {
        renderer.RenderPage(page.Get(), settings, ComPtr<IXpsRasterizerNotificationCallback>(callback.Get()));
    }

    // Only the test's own references are left.
    void ExpectEverythingReleased() {
        // A count of 1 means only the test's own reference is left, so the renderer has released
        // everything it took.
        EXPECT_EQ(factory->rasterizer->References(), 1);
        if (factory->rasterizer->bitmap) {
            EXPECT_EQ(factory->rasterizer->bitmap->References(), 1);
        }
        EXPECT_EQ(callback->References(), 1);
        EXPECT_EQ(page->References(), 1);
    }
};

TEST_F(PageRendererTest, RasterizesTheWholeMediumInOneCallAndWritesItAt300Dpi) {
    PageRenderer renderer = MakeRenderer();
    Render(renderer);
    renderer.Finish();

    EXPECT_EQ(factory->creations, 1);
    EXPECT_EQ(factory->page, page.Get());
    // This is the A4 page fitted across the 4x6 medium: 1200 × 96 / 793.7008 = 145.14285 dpi.
    EXPECT_EQ(factory->dpi, 145.14285f);
    EXPECT_EQ(factory->modes[0], XPSRAS_RENDERING_MODE_ANTIALIASED);
    EXPECT_EQ(factory->modes[1], XPSRAS_RENDERING_MODE_ANTIALIASED);
    const FakeRasterizer& rasterizer = *factory->rasterizer;
    EXPECT_EQ(rasterizer.lineWidth, 1);
    EXPECT_EQ(rasterizer.callback, callback.Get());
    EXPECT_EQ(rasterizer.rect.X, 0);
    EXPECT_EQ(rasterizer.rect.Y, 0);
    EXPECT_EQ(rasterizer.rect.Width, 1200);
    // One rectangle covers the whole medium, 1200 by 1800 pixels from the origin, so there is a
    // single call and no banding.
    EXPECT_EQ(rasterizer.rect.Height, 1800);

    double dpiX = 0, dpiY = 0;
    rasterizer.bitmap->GetResolution(&dpiX, &dpiY);
    EXPECT_EQ(dpiX, 300.0);  // the medium's resolution, not the drawing's
    EXPECT_EQ(dpiY, 300.0);
    const Bytes& out = output->bytes;
    ASSERT_GT(out.size(), 15u + 24u);
    // Skipping the 15-byte header and the 24-byte one-page trailer leaves the encoded image alone.
    const DecodedImage image = DecodeJpeg(out.data() + 15, out.size() - 15 - 24);
    ASSERT_EQ(image.status, S_OK);
    EXPECT_EQ(image.width, 1200u);
    EXPECT_EQ(image.height, 1800u);
    EXPECT_EQ(image.dpiX, 300.0);
    ExpectEverythingReleased();
}

TEST_F(PageRendererTest, StopThroughContinueAbandonsThePageAndWritesNothing) {
    PageRenderer renderer = MakeRenderer();
    callback->alive = false;
    TraceCapture capture;
    Render(renderer);
    const auto records = capture.Stop();
    EXPECT_NE(TraceCapture::Find(records, RasterEvents::messageGuid, RasterEvents::RasterizeCancelled), nullptr);
    EXPECT_TRUE(output->bytes.empty());
    renderer.Finish();
    // The cancelled page is not counted, so the job ends as an empty one.
    EXPECT_EQ(output->bytes, Bytes(8, 0));
    ExpectEverythingReleased();
}

TEST_F(PageRendererTest, AbandonedFirstPageLeavesNoTraceInTheOutput) {
    PageRenderer renderer = MakeRenderer();
    callback->alive = false;
    PageSettings first = Medium(384, 576);
    first.copies = 5;
    // The first page is cancelled while asking for 5 copies.
    Render(renderer, first);
    callback->alive = true;
    Render(renderer);  // copies 1
    renderer.Finish();
    const Bytes header{'{', '"', 'c', 'o', 'p', 'y', 'c', 'o', 'u', 'n', 't', '"', ':', '1', '}'};
    ASSERT_GT(output->bytes.size(), 15u);
    // The header shows 1 copy, so the cancelled page's 5 copies were never used.
    EXPECT_EQ(Bytes(output->bytes.begin(), output->bytes.begin() + 15), header);
    // A page count of 1 and a copy count of 1: only the page that finished is counted.
    EXPECT_EQ(Bytes(output->bytes.end() - 8, output->bytes.end()), (Bytes{1, 0, 0, 0, 1, 0, 0, 0}));
}

TEST_F(PageRendererTest, EveryFailureIsThrownAndReleasesWhatThePageHeld) {
    const struct {
        const char* name;
        void (*arrange)(PageRendererTest&);
        HRESULT expected;
        RasterEvents::Event lastEvent;
    } cases[] = {
        {"page dimensions", [](PageRendererTest& t) { t.page->dimensionsStatus = E_ACCESSDENIED; }, E_ACCESSDENIED,
         RasterEvents::PageDimensionsFailed},
        {"bleed box", [](PageRendererTest& t) { t.page->bleedStatus = E_HANDLE; }, E_HANDLE,
         RasterEvents::BleedBoxFailed},
        {"content box", [](PageRendererTest& t) { t.page->contentStatus = E_FAIL; }, E_FAIL,
         RasterEvents::ContentBoxFailed},
        {"rasterizer", [](PageRendererTest& t) { t.factory->createStatus = E_OUTOFMEMORY; }, E_OUTOFMEMORY,
         RasterEvents::RasterizerFailed},
        {"line width", [](PageRendererTest& t) { t.factory->rasterizer->lineWidthStatus = E_NOTIMPL; }, E_NOTIMPL,
         RasterEvents::MinimalLineWidthFailed},
        {"rasterization", [](PageRendererTest& t) { t.factory->rasterizer->rasterizeStatus = E_ABORT; }, E_ABORT,
         RasterEvents::RasterizeFailed},
        {"bitmap resolution", [](PageRendererTest& t) { t.factory->rasterizer->resolutionStatus = E_UNEXPECTED; },
         E_UNEXPECTED, RasterEvents::BitmapResolutionFailed},
        {"writer", [](PageRendererTest& t) { t.output->failure = STG_E_MEDIUMFULL; }, STG_E_MEDIUMFULL,
         RasterEvents::BitmapResolution},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh objects for each case keep one case's failure status out of the next; the bag is
        // pointed at the new factory again.
        factory = MakeFake<FakeRasterizationFactory>();
        bag->rasterization = ComPtr<IUnknown>(static_cast<IXpsRasterizationFactory*>(factory.Get()));
        page = MakeA4Page();
        output = MakeFake<FakeWriteStream>();
        c.arrange(*this);
        PageRenderer renderer = MakeRenderer();
        TraceCapture capture;
        try {
            Render(renderer);
            ADD_FAILURE() << "nothing thrown";
        } catch (const ComError& error) {
            EXPECT_EQ(error.status, c.expected);
        }
        const auto records = capture.Stop();
        EXPECT_EQ(TraceCapture::Numbers(records, RasterEvents::messageGuid).back(), c.lastEvent);
        ExpectEverythingReleased();
    }
}

TEST_F(PageRendererTest, RefusedGeometryCreatesNoRasterizer) {
    PageSettings fitMode2 = Medium(384, 576);
    fitMode2.fitMode = 2;
    // Each of these is refused before rendering: fit mode 2, a width one pixel too wide, and no
    // width at all.
    for (const PageSettings& settings : {fitMode2, Medium(4194305.0f, 576, 96.0f), Medium(0, 576)}) {
        PageRenderer renderer = MakeRenderer();
        EXPECT_THROW(Render(renderer, settings), ComError);
        // The geometry is refused before the factory is asked for a rasterizer.
        EXPECT_EQ(factory->creations, 0);
        renderer.Finish();
        EXPECT_EQ(output->bytes, Bytes(8, 0));
        output->bytes.clear();
    }
}

TEST_F(PageRendererTest, RenderPageTracesEveryStepInOrder) {
    PageRenderer renderer = MakeRenderer();
    TraceCapture capture;
    Render(renderer);
    const auto records = capture.Stop();
    std::vector<int> expected{14};
    for (int n = 15; n <= 17; ++n) expected.push_back(n);
    for (int n = 19; n <= 23; ++n) expected.push_back(n);
    for (int n = 25; n <= 29; ++n) expected.push_back(n);
    for (int n = 31; n <= 55; ++n) expected.push_back(n);
    for (int n : {57, 59, 60, 61, 62, 65, 66, 67, 69}) expected.push_back(n);
    EXPECT_EQ(TraceCapture::Numbers(records, RasterEvents::messageGuid), expected);
    const auto* dpi = TraceCapture::Find(records, RasterEvents::messageGuid, RasterEvents::RasterDpi);
    ASSERT_NE(dpi, nullptr);
    double traced = 0;
    // The dpi is traced as the eight bytes of a double.
    std::memcpy(&traced, dpi->arguments.at(0).data(), 8);
    // The float 145.14285f is widened to a double, so the traced value equals the float exactly
    // and not the decimal.
    EXPECT_EQ(traced, double(145.14285f));
}

TEST_F(PageRendererTest, CreateTakesTheFactoryFromThePropertyBag) {
    {
        PageRenderer renderer = MakeRenderer();
        EXPECT_EQ(factory->References(), 3);  // the test's, the bag's and the renderer's
    }
    // Only the renderer's reference went away, leaving the test's and the bag's.
    EXPECT_EQ(factory->References(), 2);

    const struct {
        const char* name;
        void (*arrange)(FakePropertyBag&);
        HRESULT expected;
        RasterEvents::Event event;
    } cases[] = {
        {"property missing", [](FakePropertyBag& b) { b.failures[factoryName] = E_INVALIDARG; }, E_INVALIDARG,
         RasterEvents::FactoryPropertyFailed},
        {"no factory",
         [](FakePropertyBag& b) { b.rasterization = ComPtr<IUnknown>(MakeFake<FakePlainObject>().Get()); },
         E_NOINTERFACE, RasterEvents::FactoryInterfaceFailed},
        {"not an interface",
         [](FakePropertyBag& b) {
             VARIANT number;
             VariantInit(&number);
             number.vt = VT_I4;
             number.lVal = 42;
             b.raw[factoryName] = number;
         },
         E_NOINTERFACE, RasterEvents::FactoryInterfaceFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bag for each case, holding the working factory until `arrange` spoils it.
        auto failing = MakeFake<FakePropertyBag>();
        failing->rasterization = ComPtr<IUnknown>(static_cast<IXpsRasterizationFactory*>(factory.Get()));
        c.arrange(*failing);
        TraceCapture capture;
        try {
            PageRenderer::Create(failing.Get(), output.Get());
            ADD_FAILURE() << "created";
        } catch (const ComError& error) {
            EXPECT_EQ(error.status, c.expected);
        }
        const auto records = capture.Stop();
        // Event 10 is traced first, then the failure, and nothing after it.
        EXPECT_EQ(TraceCapture::Numbers(records, RasterEvents::messageGuid), (std::vector<int>{10, c.event}));
    }
}

}  // namespace
}  // namespace Brindle::Testing
