// The rasterization service as the filter meets it: its argument checks,
// the rectangle it draws, wide rectangles and cancellation.

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <limits>

#include "runtime/raster/RasterizationFactory.h"
#include "support/FakeObjectModel.h"
#include "support/PageBuilders.h"

namespace Brindle::Testing {
namespace {

ComPtr<IXpsRasterizationFactory> Factory() {
    ComPtr<IXpsRasterizationFactory> factory;
    EXPECT_EQ(Runtime::Raster::MakeRasterizationFactory(&factory), S_OK);
    return factory;
}

TEST(RasterizationService, RefusesForeignPagesAndResolutionsThatAreNotPositiveAndFinite) {
    const auto factory = Factory();
    const auto page = MakeTreePage({});
    const auto foreign = MakeFake<FakeXpsPage>();
    ComPtr<IXpsRasterizer> rasterizer;
    // Each call writes into the one shared rasterizer; the second rendering mode is always
    // antialiased, so only the first mode varies between the checks below.
    const auto create = [&](IXpsOMPage* which, float dpi, XPSRAS_RENDERING_MODE mode = XPSRAS_RENDERING_MODE_ALIASED) {
        return factory->CreateRasterizer(which, dpi, mode, XPSRAS_RENDERING_MODE_ANTIALIASED, &rasterizer);
    };
    EXPECT_EQ(create(nullptr, 96), E_INVALIDARG);
    EXPECT_EQ(create(foreign.Get(), 96), E_INVALIDARG);
    // Zero, a negative value, NaN and infinity are each refused on their own.
    for (const float dpi : {0.0f, -96.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        EXPECT_EQ(create(page.Get(), dpi), E_INVALIDARG) << dpi;
    // A value outside the enumeration's named modes is refused like a bad resolution.
    EXPECT_EQ(create(page.Get(), 96, static_cast<XPSRAS_RENDERING_MODE>(7)), E_INVALIDARG);
    // None of the refused calls above may have set the out pointer.
    EXPECT_FALSE(rasterizer);
    // The same page at a positive finite resolution succeeds, so the refusals above came from the
    // arguments and not from the page.
    EXPECT_EQ(create(page.Get(), 300), S_OK);
    EXPECT_TRUE(rasterizer);
}

TEST(RasterizationService, RefusesEmptyRectanglesAndAnAbsurdSizeWithoutABitmap) {
    const auto page = MakeTreePage({Element(Filled(Rectangle(0, 0, 100, 100), Solid(0xFFFF0000)))});
    // Sizes of zero or below are argument errors; sizes that would need an impossible bitmap, such
    // as 2,000,000,000 × 3 pixels at 4 bytes each, or 24 GB, report out of memory instead.
    struct Case {
        INT width, height;
        HRESULT status;
    } cases[] = {
        {0, 10, E_INVALIDARG},
        {10, 0, E_INVALIDARG},
        {-5, 10, E_INVALIDARG},
        {10, INT_MIN, E_INVALIDARG},
        {INT_MAX, INT_MAX, E_OUTOFMEMORY},
        {2'000'000'000, 3, E_OUTOFMEMORY},
    };
    for (const Case& c : cases) {
        const Drawn drawn = Draw(page.Get(), {.width = c.width, .height = c.height});
        EXPECT_EQ(drawn.status, c.status) << c.width << " x " << c.height;
        // Neither kind of failure hands back a bitmap.
        EXPECT_FALSE(drawn.bitmap);
    }
}

TEST(RasterizationService, DrawsTheAskedRectangleScaledByTheResolutionOnWhitePaper) {
    // A red square at (10, 10)-(30, 30) in page units is (20, 20)-(60, 60)
    // in pixels at 192 dpi; the rectangle asked starts at pixel (10, 10).
    const auto page = MakeTreePage({Element(Filled(Rectangle(10, 10, 20, 20), Solid(0xFFFF0000)))});
    // At 192 dpi the square covers page pixels 20 to 59; shifted back by the asked origin of 10 it
    // covers bitmap pixels 10 to 49 both ways, which the four probes below bracket.
    const Drawn drawn = Draw(page.Get(), {.dpi = 192, .x = 10, .y = 10, .width = 70, .height = 45});
    ASSERT_EQ(drawn.status, S_OK);
    UINT width = 0, height = 0;
    GUID format{};
    drawn.bitmap->GetSize(&width, &height);
    drawn.bitmap->GetPixelFormat(&format);
    EXPECT_EQ(width, 70u);
    EXPECT_EQ(height, 45u);
    // The format has no alpha channel, so the paper under the page is opaque.
    EXPECT_TRUE(format == GUID_WICPixelFormat32bppBGR);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 9, 9, white, 0));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 10, 10, red, 0));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 49, 44, red, 0));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 50, 30, white, 0));

    // Outside the page's own area the paper is white too.
    const Drawn outside = Draw(page.Get(), {.x = -50, .y = 500, .width = 20, .height = 20});
    ASSERT_EQ(outside.status, S_OK);
    EXPECT_TRUE(PixelIs(outside.bitmap.Get(), 0, 0, white, 0));
    EXPECT_TRUE(PixelIs(outside.bitmap.Get(), 19, 19, white, 0));
}

// 40,000 pixels is wider than cairo's largest surface; the probes check both ends and pixel
// 32,767, where a single surface would already have stopped.
TEST(RasterizationService, DrawsRectanglesWiderThanCairosLargestSurface) {
    auto tree = std::vector<Xps::Element>{Element(Filled(Rectangle(0, 0, 5, 10), Solid(0xFFFF0000))),
                                          Element(Filled(Rectangle(39990, 0, 10, 10), Solid(0xFF0000FF)))};
    const auto page = MakeTreePage(std::move(tree), 40000, 10);
    const Drawn drawn = Draw(page.Get(), {.width = 40000, .height = 10});
    ASSERT_EQ(drawn.status, S_OK);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 2, 5, red, 0));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 32767, 5, white, 0));
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 39995, 5, {0, 0, 255}, 0));
}

// Counts the calls and refuses from the given one on.
class RefusingCallback final : public FakeObject<IXpsRasterizerNotificationCallback> {
public:
    explicit RefusingCallback(int refuseAt) : refuseAt(refuseAt) {}
    // With refuseAt 3, calls 1 and 2 return S_OK and call 3 refuses; refusedAt is only set on a
    // refusal.
    HRESULT Continue() override {
        if (++calls < refuseAt) return S_OK;
        refusedAt = std::chrono::steady_clock::now();
        return HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED);
    }
    int calls = 0;
    std::chrono::steady_clock::time_point refusedAt;

private:
    const int refuseAt;
};

TEST(RasterizationService, ACallbackThatRefusesEndsTheDrawingWithThePrintCancelledStatus) {
    // A slow page: many half-transparent letter-sized layers at 300 dpi.
    std::vector<Xps::Element> layers;
    for (int i = 0; i < 200; ++i) {
        // Each layer is inset by i on every side, and its colour changes with i.
        Xps::Path layer = Filled(Rectangle(i, i, 816 - 2 * i, 1056 - 2 * i), Solid(0xFF000000 | (i * 0x010203)));
        layer.opacity = 0.5;
        layers.push_back(Element(std::move(layer)));
    }
    const auto page = MakeTreePage(std::move(layers), 816, 1056);
    const auto callback = MakeFake<RefusingCallback>(3);
    // Letter size, 816 × 1056 units, is 2550 × 3300 pixels at 300 dpi.
    const Drawn drawn = Draw(page.Get(), {.dpi = 300, .width = 2550, .height = 3300, .callback = callback.Get()});
    const auto returned = std::chrono::steady_clock::now();
    EXPECT_EQ(drawn.status, HRESULT_FROM_WIN32(ERROR_PRINT_CANCELLED));
    EXPECT_FALSE(drawn.bitmap);
    // Exactly three calls means the drawing stopped asking once the callback refused.
    EXPECT_EQ(callback->calls, 3);
    // The delay between the refusal and the return is only recorded, not checked, since it depends
    // on the machine.
    RecordProperty("MillisecondsFromRefusalToReturn",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(returned - callback->refusedAt).count()));
}

TEST(RasterizationService, ACallbackThatAgreesIsAskedAndThePageIsDrawn) {
    // INT_MAX calls are never reached, so every call agrees.
    const auto callback = MakeFake<RefusingCallback>(INT_MAX);
    const Drawn drawn =
        Draw({Element(Filled(Rectangle(0, 0, 50, 50), Solid(0xFFFF0000)))}, {.callback = callback.Get()});
    ASSERT_EQ(drawn.status, S_OK);
    // The service asks the callback at least once, even for a page this small.
    EXPECT_GE(callback->calls, 1);
    EXPECT_TRUE(PixelIs(drawn.bitmap.Get(), 25, 25, red, 0));
}

}  // namespace
}  // namespace Brindle::Testing
